#pragma once
// The circular delay line shared by the mod FX, the delay and the reverb, with a 16-tap
// windowed-sinc fractional read. Samples older than what was written since the last clear or
// forget read as silence, so forgetting (O(1)) reads exactly like clearing.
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

    void allocate(int samples);   // not on the audio thread
    void clear();
    void forget() noexcept { filled = 0; }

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
    float readSinc(float delay) const noexcept;
};
} // namespace mvx::fx
