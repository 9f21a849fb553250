#pragma once
// Drum synthesis tools shared by both drum kits and the effect sounds: a biquad section, a pitch
// sweep, a damped sinusoid, a filtered noise burst, a dense metallic cloud and the second kit's
// finishing chain. Everything at 48000 Hz in double precision.
#include "factory/Partials.h"
#include "processor/model/ExactMath.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace mvx::factory
{
namespace dsp
{
// Second-order section, direct form I, coefficients divided by a0.
struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    // Audio-EQ-cookbook designs at 48000 Hz. The frequency is kept within 10 Hz .. 23520 Hz so
    // that every design is stable whatever a recipe computes.
    static Biquad highPass(double hz, double q);
    static Biquad lowPass(double hz, double q);
    static Biquad bandPass(double hz, double q);  // 0 dB peak gain
    static Biquad peak(double hz, double q, double gainDb);

    double process(double x) noexcept
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

double stableHz(double hz) noexcept;

// Whether a freqAt gives a block's frequencies at once: block(first frame, count, hz).
template <typename F, typename = void>
struct GivesBlocks : std::false_type
{
};
template <typename F>
struct GivesBlocks<F, std::void_t<decltype(std::declval<const F&>().block(size_t {}, size_t {}, (double*) nullptr))>>
    : std::true_type
{
};

// A sine whose frequency follows freqAt(t seconds); frames at or above 21600 Hz add nothing but
// advance the phase. Stops once the amplitude is below 1e-7 of its start. A block's phases and
// levels are found first and their sines taken at once (the same values as one by one); a freqAt
// with block(first, count, hz) gives the block's frequencies at once too.
template <typename FreqFn>
void addSweep(std::vector<double>& buffer, double amplitude, FreqFn freqAt, double decay)
{
    const double r = decay > 0.0 ? exact::exp(-1.0 / (48000.0 * decay)) : 1.0;
    const double stop = std::abs(amplitude) * 1e-7;
    double phi = 0.0, a = amplitude;
    constexpr size_t kBlock = 256;
    double phases[kBlock], levels[kBlock], sines[kBlock], hz[kBlock];
    bool audible[kBlock];
    for (size_t start = 0; start < buffer.size(); start += kBlock)
    {
        const size_t count = std::min(kBlock, buffer.size() - start);
        if constexpr (GivesBlocks<FreqFn>::value)
            freqAt.block(start, count, hz);
        size_t m = 0;
        bool stopped = false;
        while (m < count && !stopped)
        {
            const size_t i = start + m;
            double f;
            if constexpr (GivesBlocks<FreqFn>::value)
                f = hz[m];
            else if constexpr (std::is_invocable_v<const FreqFn&, double, size_t>)
                f = freqAt((double) i / 48000.0, i);   // the frame too, for a table by frame
            else
                f = freqAt((double) i / 48000.0);
            phases[m] = phi;
            levels[m] = a;
            audible[m] = f < 21600.0;
            ++m;
            a *= r;
            stopped = std::abs(a) < stop;
            phi += 2.0 * M_PI * f / 48000.0;
            if (phi > 2.0 * M_PI)
                phi -= 2.0 * M_PI;
        }
        exact::sin(phases, sines, m);
        for (size_t t = 0; t < m; ++t)
            if (audible[t])
                buffer[start + t] += levels[t] * sines[t];
        if (stopped)
            break;
    }
}

void addDamped(std::vector<double>& buffer, double frequency, double amplitude, double decay, double phase,
               size_t start = 0);

// e^(-time / seconds) at time = frame / 48000 s for the frames first .. first + count - 1, taken
// together (the same values as one by one).
void decayCurve(size_t first, size_t count, double seconds, double* out) noexcept;

// decayCurve for frames 0 .. frames - 1 (at least), shared by the renders of a batch on this
// thread.
std::shared_ptr<const std::vector<double>> fallCurve(double seconds, size_t frames);

// A pitch falling from base + depth to base Hz as e^(-time / t): read from a shared curve where
// sweep gave it one, else taken a block at a time.
struct Fall
{
    double base, depth, t;
    std::shared_ptr<const std::vector<double>> curve = {};
    void block(size_t first, size_t count, double* hz) const noexcept
    {
        if (curve != nullptr)
            std::copy(curve->begin() + (ptrdiff_t) first, curve->begin() + (ptrdiff_t) (first + count), hz);
        else
            decayCurve(first, count, t, hz);
        for (size_t k = 0; k < count; ++k)
            hz[k] = base + depth * hz[k];
    }
};

// addSweep along the fall, its curve shared with the other renders of the batch that fall alike
// (the drums' velocity layers); a sound without such partners gives addSweep the Fall itself.
void sweep(std::vector<double>& x, double amplitude, Fall fall, double decay);
} // namespace dsp

void addNoise(std::vector<double>& buffer, uint64_t key, double amplitude, double decay, double attackMs,
              std::vector<dsp::Biquad> filters, size_t start = 0);

std::vector<double> dense(uint64_t key, int count, double lowHz, double decay, double seconds, double noiseLevel,
                          double noiseHighPassHz, double partialLevel);

// High-pass, 12-frame fade-in, trim 576 frames after the last frame above -78 dB, fade-out,
// normalise the peak to level.
std::vector<double> finishDrum3(std::vector<double> samples, double level, double highPassHz);

// Shared by the finishing chains: the whole buffer through one section from zero state.
void filterInPlace(std::vector<double>& x, dsp::Biquad section);
} // namespace mvx::factory
