// The sample values of an SF2 preset's regions decoded into their buffers, from the file in memory
// or, for a file on disk, read straight into the buffers (a large preset's regions on a few threads).
#include "import/Sf2Import.h"
#include <algorithm>
#include <iterator>
#include <system_error>
#include <thread>
#include <sys/mman.h>

namespace mvx::importer::sf2
{
namespace
{
class Decoder
{
public:
    explicit Decoder(Import& i) : file(i.file), readFailed(i.readFailed) {}

    void fill(const Fill& f, bool use24)
    {
        const uint32_t lLen = f.key.lEnd - f.key.lStart, rLen = f.key.stereo ? f.key.rEnd - f.key.rStart : 0;
        fillChannel(f.buffer->left, f.key.lStart, lLen, f.frames, use24);
        if (f.key.stereo)
            fillChannel(f.buffer->right, f.key.rStart, rLen, f.frames, use24);
    }

    // frames values: the count decoded from start, zeros after them. A large channel has its pages
    // made in one call before it is first written, which costs a fraction of a page fault for every
    // 4 KB; where the call is not known the pages come as the values are written. (Huge pages are
    // not asked for: making one can stall the load for as long as the system takes to compact its
    // memory.)
    void fillChannel(std::vector<float>& channel, uint64_t start, uint32_t count, uint32_t frames, bool use24)
    {
        channel.reserve(frames);
#if defined(MADV_POPULATE_WRITE)
        constexpr uintptr_t kPage = 4096;
        if ((uint64_t) frames * sizeof(float) >= (1u << 20))
        {
            const auto first = (reinterpret_cast<uintptr_t>(channel.data()) + kPage - 1) & ~(kPage - 1);
            const auto last = reinterpret_cast<uintptr_t>(channel.data() + frames) & ~(kPage - 1);
            if (last > first)
                madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
        }
#endif
        if (file.samples != nullptr)
            appendFromSource(channel, start, count, use24);
        else
        {
            channel.assign(count, 0.0f);
            decode(start, count, use24, channel.data());
        }
        channel.resize(frames, 0.0f);
    }

    // The buffers of a large preset read from disk fill on a few threads (each region is its own
    // read and its own memory); everything else, and every file held in memory, in order here.
    // Every channel's memory is taken here before the threads start: taken while other threads
    // make their pages, it would make them wait for one another on the process's memory map.
    void fillBuffers(const std::vector<Fill>& fills, bool use24)
    {
        uint64_t values = 0;
        for (const auto& f : fills)
        {
            values += (uint64_t) f.frames * (f.key.stereo ? 2 : 1);
            f.buffer->left.reserve(f.frames);
            if (f.key.stereo)
                f.buffer->right.reserve(f.frames);
        }
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const size_t workers = file.samples == nullptr || values < (1u << 22) ? 1 : std::min<size_t>({ fills.size(), cores, 6 });
        std::atomic<size_t> next { 0 };
        std::atomic<bool> outOfMemory { false };
        auto work = [&] {
            for (size_t i; (i = next.fetch_add(1)) < fills.size();)
            {
                try
                {
                    fill(fills[i], use24);
                }
                catch (const std::bad_alloc&)
                {
                    outOfMemory = true;
                    next = fills.size();
                }
            }
        };
        std::vector<std::thread> threads;
        try
        {
            while (threads.size() + 1 < workers)
                threads.emplace_back(work);
        }
        catch (const std::system_error&)
        {
            // fewer threads: the ones running and this one share the regions
        }
        work();
        for (auto& t : threads)
            t.join();
        if (outOfMemory)
            throw std::bad_alloc();
    }

    // Decodes values [start, start + count) into out; bytes past the file read as 0.
    void decode(uint64_t start, uint32_t count, bool use24, float* out)
    {
        const uint64_t base = file.chunks[smpl].offset + start * 2;
        const uint64_t inFile = base >= file.size ? 0 : std::min<uint64_t>(count, (file.size - base) / 2);
        const unsigned char* p = file.data + base;
        if (!use24)
            for (uint64_t i = 0; i < inFile; ++i)
                out[i] = (float) (int16_t) (p[2 * i] | (p[2 * i + 1] << 8)) / 32768.0f;
        else
            for (uint64_t i = 0; i < inFile; ++i)
                out[i] = valueAt(start + i, true);
        for (uint64_t i = inFile; i < count; ++i)
            out[i] = 0.0f;
    }

    // Reads 16-bit values as the floats they widen to: appending through it converts as the
    // channel is written, so the channel's memory is written once and nothing is copied twice.
    struct Widened16
    {
        using iterator_category = std::random_access_iterator_tag;
        using value_type = float;
        using difference_type = std::ptrdiff_t;
        using pointer = const float*;
        using reference = float;
        const int16_t* p;
        float operator*() const noexcept { return (float) littleEndian(*p) / 32768.0f; }
        Widened16& operator++() noexcept { ++p; return *this; }
        Widened16 operator++(int) noexcept { return { p++ }; }
        Widened16& operator--() noexcept { --p; return *this; }
        Widened16& operator+=(difference_type n) noexcept { p += n; return *this; }
        Widened16 operator+(difference_type n) const noexcept { return { p + n }; }
        difference_type operator-(const Widened16& o) const noexcept { return p - o.p; }
        float operator[](difference_type n) const noexcept { return *(*this + n); }
        bool operator==(const Widened16& o) const noexcept { return p == o.p; }
        bool operator!=(const Widened16& o) const noexcept { return p != o.p; }
    };

    // The values read from disk a block at a time into a small buffer that stays in the cache,
    // then widened as they are appended to the channel (its memory reserved), so that the
    // channel's memory is written once. The range lies in smpl (readSample checked it), which the chunk walk found
    // whole in the file. A failed read leaves the channel short; the result is discarded then.
    void appendFromSource(std::vector<float>& channel, uint64_t start, uint32_t count, bool use24)
    {
        constexpr uint64_t kBlock = 32768;
        const size_t blockValues = (size_t) std::min<uint64_t>(count, kBlock);
        std::vector<int16_t> values(blockValues);
        std::vector<uint8_t> low(use24 ? blockValues : 0);
        std::vector<float> wide(use24 ? blockValues : 0);
        for (uint64_t begin = 0; begin < count;)
        {
            const uint64_t n = std::min<uint64_t>(count - begin, kBlock);
            bool ok = file.samples->readAt(file.chunks[smpl].offset + (start + begin) * 2, values.data(), n * 2);
            if (ok && use24)
                ok = file.samples->readAt(file.chunks[sm24].offset + start + begin, low.data(), n);
            if (!ok)
            {
                readFailed = true;
                return;
            }
            if (use24)
            {
                for (uint64_t i = 0; i < n; ++i)
                    wide[i] = (float) (((double) littleEndian(values[i]) * 256.0 + low[i]) / 8388608.0);
                channel.insert(channel.end(), wide.begin(), wide.begin() + (std::ptrdiff_t) n);
            }
            else
                channel.insert(channel.end(), Widened16 { values.data() }, Widened16 { values.data() + n });
            begin += n;
        }
    }

    static int16_t littleEndian(int16_t v) noexcept
    {
        if constexpr (juce::ByteOrder::isBigEndian())
            return (int16_t) juce::ByteOrder::swap((uint16_t) v);
        return v;
    }

    float valueAt(uint64_t index, bool use24) const noexcept
    {
        const int16_t v = (int16_t) file.u16(file.chunks[smpl].offset + index * 2);
        if (!use24)
            return (float) v / 32768.0f;
        const uint8_t low = file.u8(file.chunks[sm24].offset + index);
        return (float) (((double) v * 256.0 + low) / 8388608.0);
    }

private:
    const File& file;
    std::atomic<bool>& readFailed;
};
} // namespace

void fillBuffers(Import& in, const std::vector<Fill>& fills, bool use24) { Decoder(in).fillBuffers(fills, use24); }
} // namespace mvx::importer::sf2
