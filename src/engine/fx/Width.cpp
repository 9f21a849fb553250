/*
 * Splits each sample into mid and side, rescales the side and rebuilds left and right in place, so
 * their sum stays unchanged. Away from unity, or until a return to it has finished, the side also
 * runs through the crossover filters; after that the stage idles and leaves the buffers alone.
 * prepare sets the filter corner and must run first.
 */
#include "engine/fx/Width.h"
#include <algorithm>

namespace mvx::fx
{
void Width::prepare(double rate)
{
    sampleRate = rate;
    const double corner = std::min(0.49 * rate, 120.0);
    crossover.setup(corner, rate);
    lowBand.setup(corner, rate);
    highBand.setup(corner, rate);
    bassStep = (float) (1.0 / (0.03 * rate));
    reset();
}

void Width::reset()
{
    rest();
    current = previous = 1.0f;
    bassBlend = 0.0f;
    idle = true;
    first = true;
}

bool Width::settled(float width) const
{
    const float w = std::clamp(width, 0.0f, 2.0f);
    if (idle)
        return !first && w == 1.0f;   // passing the signal through
    // Width 1 is excluded here because process still has to clear the filters and go idle.
    return current == w && previous == w && bassBlend == (w > 1.0f ? 1.0f : 0.0f) && w != 1.0f;
}

bool Width::quiet() const { return idle || (crossover.quiet() && lowBand.quiet() && highBand.quiet()); }

void Width::rest()
{
    crossover.clear();
    lowBand.clear();
    highBand.clear();
}

void Width::process(float* left, float* right, int n, float width, float smooth)
{
    const float w = std::clamp(width, 0.0f, 2.0f);
    if (idle && !first && w == 1.0f)
        return;
    if (first)
    {
        first = false;
        current = previous = w;
        bassBlend = w > 1.0f ? 1.0f : 0.0f;
    }
    approach(current, w, smooth);
    const float c = current;
    if (c == 1.0f && previous == 1.0f && bassBlend == 0.0f)
    {
        if (!idle)
        {
            crossover.clear();
            lowBand.clear();
            highBand.clear();
            idle = true;
        }
        return;
    }
    idle = false;
    // The blend takes 30 ms to fade the filtered path in or out, so crossing unity makes no jump.
    const float dir = c > 1.0f ? bassStep : -bassStep;
    const float inc = (c - previous) / (float) n;
    for (int i = 0; i < n; ++i)
    {
        const float wi = previous + (float) (i + 1) * inc;
        const float mid = (left[i] + right[i]) * 0.5f;
        const float side = (left[i] - right[i]) * 0.5f;
        float high, lowHigh, highHigh;
        const float low = crossover.step(side, high);
        const float lowLow = lowBand.step(low, lowHigh);
        highBand.step(high, highHigh);
        // At width 1.5 the highs get 1.5 and the bass 0.5; at 2 the bass is mono. Below 1 both get
        // wi.
        const float narrow = lowLow * std::min(wi, 2.0f - wi) + highHigh * wi;
        const float plain = side * wi;
        bassBlend = std::clamp(bassBlend + dir, 0.0f, 1.0f);
        const float s = bassBlend == 0.0f ? plain : bassBlend == 1.0f ? narrow : plain + (narrow - plain) * bassBlend;
        left[i] = mid + s;
        right[i] = mid - s;
    }
    previous = c;
}
} // namespace mvx::fx
