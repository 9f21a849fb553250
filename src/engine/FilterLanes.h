#pragma once
// The state-variable filters (types 1..6) of many voices run side by side, four or eight
// channels to a vector: one voice's recursion waits on each of its samples, the others fill
// the waits.
// Each lane does what VoiceFilter::processFilter does for its channel, operation for operation,
// so the results are the same to the bit. Audio thread; fixed capacity, no allocation.
#include "engine/Voice.h"
#include "engine/VoiceFilter.h"
#include <cstdint>

namespace mvx::dsp
{
class FilterLanes
{
public:
    static constexpr int kCapacity = 2 * kNumVoices;   // channels: every voice slot in stereo

    // Whether a filter's next run of n samples can go through the lanes: a state-variable type
    // and no drive stage to run before it.
    static bool fits(const VoiceFilter& f) noexcept
    {
        return f.type >= 1 && f.type <= 6 && !f.driveActive && !f.oversamplerReady;
    }

    void clear() noexcept { count = 0; }
    // Adds the voice's channels (left, and right for a stereo source); the buffers are filtered
    // in place by run(). False when the lanes are full, which one add per voice slot never is.
    bool add(VoiceFilter& f, float* left, float* right, bool stereo) noexcept;
    // Filters every channel added over n samples (at most 32) and leaves each filter's
    // coefficients and ramp where processFilter would.
    void run(int n) noexcept;

private:
    struct Lane
    {
        VoiceFilter* filter;
        float* x;
        float* state;
        bool writesBack;   // the voice's left channel carries its coefficients back
        bool ramped;       // the coefficients moved: g, k, k2 and ramp hold where they ended
        float g, k, k2;
        int32_t ramp;
    };
    template <int type, typename V, int G>
    void runGroupOf(const int* lanes, int used, int n) noexcept;
    template <int type>
    void runGroup(const int* lanes, int used, int n) noexcept;   // four lanes
#if defined(__x86_64__)
    // 8, 16 or 32 lanes, where the CPU has AVX: the wider groups run one to four vectors of eight
    // side by side, whose recursions fill each other's waits
    template <int type, int width>
    void runGroupAvx(const int* lanes, int used, int n) noexcept;
#endif

    Lane lanes[kCapacity] {};
    int count = 0;
};
} // namespace mvx::dsp
