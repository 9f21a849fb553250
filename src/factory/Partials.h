#pragma once
// Struck and plucked tones as sums of exponentially decaying sine partials.
#include "factory/Out.h"
#include <cstdint>
#include <vector>

namespace mvx::factory
{
struct Partial
{
    double freq = 0.0;   // Hz
    double amp = 0.0;    // linear start amplitude
    double decay = 0.0;  // time constant in seconds; <= 0 means no decay
};

struct Partial3
{
    double freq = 0.0;
    double amp = 0.0;
    double decay = 0.0;
    double phase = 0.0;  // amp * e^(-t/decay) * sin(2*pi*freq*t + phase)
};

// Adds the partials into buffer (length unchanged); each stops once it has fallen to 1e-7.
void addPartials(std::vector<double>& buffer, double rate, std::vector<Partial3> partials);

// First-generation chain: rate chosen from the content, DC removed, attack shaped, tail trimmed
// and faded, peak normalised. Mono.
Out decaying(const std::vector<Partial>& partials, double seconds, double attackMs, double tailSeconds,
             double peak);

// Second-generation chain: random start phases above 1 kHz, a frequency ceiling, its own
// high-pass and loudness normalisation of the first 0.3 s. Mono.
Out decaying2(const std::vector<Partial>& partials, double seconds, double attackMs, double tailSeconds,
              double level, double highPassHz, uint64_t seed, double ceilingHz);

namespace detail
{
int rateFor(double highestHz) noexcept;
// Cookbook high-pass (Q 0.7071) over the whole buffer at any rate, zero initial state.
void highPassInPlace(std::vector<double>& x, double rate, double cutoffHz);
// Attack, tail trim (-72 dB) and tail fade shared by both chains.
void shapeAttackAndTail(std::vector<double>& x, double rate, double attackMs, double tailSeconds);

// The finishing steps every generator shares, each along sin² where it fades.
double peakOf(const std::vector<double>& x);
void fadeIn(std::vector<double>& x, int frames);
// Keeps `tail` frames after the last sample above threshold and fades the end over min(size, tail).
void cutTail(std::vector<double>& x, double threshold, size_t tail);
// Scales so the largest magnitude is `level` (silence stays silent).
void scaleToPeak(std::vector<double>& x, double level);
} // namespace detail
} // namespace mvx::factory
