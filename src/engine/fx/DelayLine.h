#pragma once
// The circular delay line shared by the mod FX, the delay and the reverb, with a 16-tap
// windowed-sinc fractional read. Samples older than what was written since the last clear or
// forget read as silence, so forgetting (O(1)) reads exactly like clearing.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mvx::fx
{
// 257 rows of 16 taps (row r for the fraction r / 256), one per process.
struct SincTable
{
    float rows[257][16];

    static const SincTable& get();
    static void make(SincTable& t);
};

struct DelayLine
{
    std::vector<float> buffer;   // size + 16: the last 16 repeat the first 16
    int32_t size = 0;
    int32_t writePos = 0;
    int32_t filled = 0;
    int32_t quietRun = 0;   // how many of the newest writes were at most the quiet level, up to size
    const SincTable* sinc = nullptr;   // the shared table, fetched once by allocate

    void allocate(int samples);   // not on the audio thread
    void clear();
    void forget() noexcept { filled = 0; }

    // The quiet count after n writes whose values were not looked at.
    void noteLoud() noexcept { quietRun = 0; }
    // The quiet count after the last n writes, by looking at them.
    void noteWrites(int n, float level) noexcept
    {
        n = std::min(n, size);
        int p = writePos;
        for (int age = 1; age <= n; ++age)
        {
            if (--p < 0)
                p += size;
            if (!(std::abs(buffer[(size_t) p]) <= level))
            {
                quietRun = age - 1;
                return;
            }
        }
        quietRun = std::min(size, quietRun + n);
    }
    // Every sample a read can reach is at most the level the writes were looked at with.
    bool quiet() const noexcept { return quietRun >= filled; }

    void write(float x) noexcept
    {
        buffer[(size_t) writePos] = x;
        if (writePos < 16)
            buffer[(size_t) (writePos + size)] = x;
        if (++writePos == size)
            writePos = 0;
        if (filled < size)
            ++filled;
    }

    // The sample written `age` samples ago (1 = the newest); 0 when not written since the clear.
    float read(int age) const noexcept
    {
        if (age > filled || age < 1)
            return 0.0f;
        int p = writePos - age;
        if (p < 0)
            p += size;
        return buffer[(size_t) p];
    }

    // The signal `delay` samples ago, by the shared sinc table; limited to 8 .. size - 10.
    float readSinc(float delay) const noexcept
    {
        const float d = std::min(std::max(delay, 8.0f), (float) (size - 10));
        const int i = (int) d;
        const float f = d - (float) i;
        const int p = std::min((int) (256.0f * f), 255);
        const float t = 256.0f * f - (float) p;
        const float* ra = sinc->rows[p];
        const float* rb = sinc->rows[p + 1];
        // A + (B - A) t with A, B the two rows' sums, folded into one row; four partial sums
        float h[16];
        for (int k = 0; k < 16; ++k)
            h[k] = ra[k] + (rb[k] - ra[k]) * t;
        float acc[4] = {};
        if (i + 8 <= filled)
        {
            // tap k is the sample i + 8 - k samples ago: tap 0 is the oldest, the run goes forwards
            int start = writePos - (i + 8);
            if (start < 0)
                start += size;
            const float* run = buffer.data() + start;
            for (int k = 0; k < 16; k += 4)
                for (int j = 0; j < 4; ++j)
                    acc[j] += h[k + j] * run[k + j];
        }
        else
        {
            for (int k = 0; k < 16; k += 4)
                for (int j = 0; j < 4; ++j)
                    acc[j] += h[k + j] * read(i + 8 - k - j);
        }
        return (acc[0] + acc[1]) + (acc[2] + acc[3]);
    }
};
} // namespace mvx::fx
