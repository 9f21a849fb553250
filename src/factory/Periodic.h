#pragma once
// Seamless-loop tones: partials are placed on integer bins of an N-bin spectrum, one inverse FFT
// gives exactly one period, and the period is tiled with a lead-in and a tail. Every partial
// completes whole cycles in N frames, so the loop (lead-in .. lead-in + N) has no seam.
#include "factory/Out.h"
#include "factory/Rng.h"
#include "factory/Scratch.h"
#include "processor/model/ExactMath.h"
#include <juce_core/juce_core.h>
#include <cmath>
#include <complex>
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
    explicit Periodic(int n) : size(n), bins(detail::takeSpectrum((size_t) n)) {}
    ~Periodic() { detail::giveBack(std::move(bins)); }
    Periodic(const Periodic&) = delete;
    Periodic& operator=(const Periodic&) = delete;

    // Cosine partial a*cos(2*pi*k*n/N + phase); nothing for bin <= 0, bin >= N/2 or a == 0.
    // Inline: a tone adds thousands of them.
    void addLeft(int bin, double amplitude, double phase)
    {
        if (takes(bin, amplitude))
            addLeftValue(bin, exact::polar(amplitude * 0.5, phase));
    }
    void addRight(int bin, double amplitude, double phase)
    {
        if (takes(bin, amplitude))
            addRightValue(bin, exact::polar(amplitude * 0.5, phase));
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
        // i times c and i times conj(c), spelled out as the complex multiply computes them for
        // finite values, without its NaN recovery branch
        const double a = c.real(), b = c.imag();
        bins[(size_t) bin] += std::complex<double>(0.0 * a - 1.0 * b, 0.0 * b + 1.0 * a);
        bins[(size_t) (size - bin)] += std::complex<double>(0.0 * a - 1.0 * -b, 0.0 * -b + 1.0 * a);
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

namespace detail
{
// How far addStereo spreads a partial of this frequency, 0..1.
double spreadAt(double frequency);
} // namespace detail

// A noisy band of partials, every second bin from loHz to hiHz, each with side bins, each bin
// at level * shape(its frequency). A template: the band asks for tens of thousands of shapes.
template <typename Shape>
void addBreath(dsp::Periodic& p, const Spec3& spec, dsp::Rng& rng, double loHz, double hiHz, double level,
               const Shape& shape)
{
    const int n = spec.length;
    const int kLo = (int) (loHz * n / spec.rate);
    const int kHi = (int) (hiHz * n / spec.rate);
    if (kLo >= kHi)
        return;
    const double g = level * 1.41421356;
    // Each bin's ten partials (five spread bins, two channels) have their sines taken back to
    // back before any is added; the additions keep the order of adding them one by one (left,
    // then right, bin by bin), so the spectrum is the same to the bit. addStereo without
    // balance, whose weights sqrt(1 -+ l * 0) are exactly 1.
    for (int k = kLo; k < kHi; k += 2)
    {
        const double f = k * spec.rate / n;
        const double s = shape(f);
        const double a = s * g * (0.5 + 0.5 * rng.unit());
        const double phi = rng.next() * M_PI;
        const double psi = rng.next() * (M_PI / 2.0);
        const double l = detail::spreadAt(f);   // the side bins spread as their centre does
        const double shift = psi * l;
        const int spreadBins[5] = { k, k + 3, k - 3, k + 7, k - 7 };
        const double spreadAmps[5] = { a, 0.3 * a, 0.3 * a, 0.18 * a, 0.18 * a };
        const double spreadPhases[5] = { phi, phi + 1.1, phi - 1.1, phi + 2.3, phi - 2.3 };
        double phases[10], sine[10], cosine[10];
        for (int i = 0; i < 5; ++i)
        {
            phases[2 * i] = spreadPhases[i];   // left
            phases[2 * i + 1] = spreadPhases[i] + shift;   // right
        }
        exact::sincos(phases, sine, cosine, 10);
        for (int i = 0; i < 5; ++i)
            if (p.takes(spreadBins[i], spreadAmps[i]))
            {
                const double rho = spreadAmps[i] * 0.5;   // std::polar's products
                p.addLeftValue(spreadBins[i], { rho * cosine[2 * i], rho * sine[2 * i] });
                p.addRightValue(spreadBins[i], { rho * cosine[2 * i + 1], rho * sine[2 * i + 1] });
            }
    }
}
} // namespace mvx::factory
