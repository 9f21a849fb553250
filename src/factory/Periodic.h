#pragma once
// Seamless-loop tones: partials are placed on integer bins of an N-bin spectrum, one inverse FFT
// gives exactly one period, and the period is tiled with a lead-in and a tail. Every partial
// completes whole cycles in N frames, so the loop (lead-in .. lead-in + N) has no seam.
#include "factory/Out.h"
#include "factory/Rng.h"
#include <juce_core/juce_core.h>
#include <complex>
#include <functional>
#include <vector>

namespace mvx::factory
{
struct PeriodicSpec
{
    int length = 32768;  // N, frames in one period (a power of two)
    int cycles = 1;      // whole cycles of the fundamental in the period; it sits on bin `cycles`
    int leadIn = 96;     // frames before the loop, faded in
    int tail = 2048;     // frames after the loop; only its second half is faded
};

struct Spec3
{
    double rate = 48000.0;
    int length = 65536;
    int cycles = 1;
    int leadIn = 96;
    int tail = 2048;
};

namespace dsp
{
// Two real channels in one complex spectrum: real parts left, imaginary parts right.
struct Periodic
{
    explicit Periodic(int n) : size(n), bins((size_t) n) {}

    // Cosine partial a*cos(2*pi*k*n/N + phase); nothing for bin <= 0, bin >= N/2 or a == 0.
    // Inline: the breath adds hundreds of thousands of them.
    void addLeft(int bin, double amplitude, double phase)
    {
        if (takes(bin, amplitude))
            addLeftValue(bin, std::polar(amplitude * 0.5, phase));
    }
    void addRight(int bin, double amplitude, double phase)
    {
        if (takes(bin, amplitude))
            addRightValue(bin, std::polar(amplitude * 0.5, phase));
    }

    // The parts of addLeft and addRight: whether the partial is added at all, and adding its
    // value c = polar(amplitude / 2, phase).
    bool takes(int bin, double amplitude) const noexcept { return bin > 0 && bin < size / 2 && amplitude != 0.0; }
    void addLeftValue(int bin, std::complex<double> c)
    {
        bins[(size_t) bin] += c;
        bins[(size_t) (size - bin)] += std::conj(c);
    }
    void addRightValue(int bin, std::complex<double> c)
    {
        const std::complex<double> i(0.0, 1.0);
        bins[(size_t) bin] += i * c;
        bins[(size_t) (size - bin)] += i * std::conj(c);
    }

    // Unscaled inverse transform in place; consumes the spectrum.
    void render(std::vector<double>& left, std::vector<double>& right);
    // The same transform left in `bins` (left real, right imaginary); scratch holds `size` doubles.
    void transform(double* scratch);

    int size;
    std::vector<std::complex<double>> bins;
};
} // namespace dsp

double nominalHz(int root) noexcept;  // 440 * 2^((root - 69) / 12)

// First-generation tables at 48000 Hz ("saw", "square", "organ", "strings", "choir", "air").
PeriodicSpec periodicSpec(const juce::String& name, int root);
// Second-generation tables ("saw2", "saw2b", "square2", "strings2", "choir2", "sub2", "air2").
Spec3 spec3(const juce::String& name, int root);

Out layoutPeriodic(const PeriodicSpec& spec, const std::vector<double>& left,
                   const std::vector<double>& right, bool stereo);

// render, then RMS normalisation to rmsTarget over the channels kept (peak limit 0.85; silence
// stays silent), then layoutPeriodic, without copies of the period; consumes the spectrum.
Out finishPeriodic(dsp::Periodic& p, const PeriodicSpec& spec, double rmsTarget, bool stereo, double rate = 48000.0);

// One partial on both channels with a spread that grows with frequency: identical below 200 Hz,
// up to `stereoPhase` apart and `balance` louder right from 1600 Hz.
void addStereo(dsp::Periodic& p, int bin, double amplitude, double phase, double stereoPhase,
               double frequency, double balance, double& energy);

// A noisy band of partials, every second bin from loHz to hiHz, each with side bins.
void addBreath(dsp::Periodic& p, const Spec3& spec, dsp::Rng& rng, double loHz, double hiHz,
               double level, const std::function<double(double)>& shape);
} // namespace mvx::factory
