/*
 * Produces the basic waveforms and textures at 48 kHz in two ways. The test wave, the sub tone and
 * the riser are written sample by sample into the left channel and faded at the end, while the
 * saw, square, organ, ensembles and air place partials on the bins of a periodic table that
 * finishPeriodic turns into the result. Random values come from fixed or root-based seeds, so
 * equal arguments repeat the same draws, and adding, removing or reordering a draw changes all
 * that follow it in that stream.
 */
#include "factory/Waves.h"
#include "factory/Periodic.h"
#include "factory/Rng.h"
#include "processor/model/ExactMath.h"
#include <algorithm>
#include <cmath>

namespace mvx::factory
{
namespace
{
constexpr double kTwoOverPi = 0.6366197723675814;
constexpr double kFourOverPi = 1.2732395447351628;
constexpr double kEightOverPiSq = 0.8105694691387022;

// a * sin(w*n) added from n = 0 by the two-term recurrence.
void addSine(std::vector<double>& x, double w, double a)
{
    // Uses sin(w(n+1)) = 2 cos(w) sin(wn) - sin(w(n-1)), so a partial costs two trigonometric
    // calls and not one per sample. With w = pi/2 and a = 1 it starts from 0 and -1 and yields 0,
    // 1, 0, -1.
    const double k = 2.0 * exact::cos(w);
    double y0 = 0.0, ym1 = a * exact::sin(-w);
    for (double& v : x)
    {
        // Adds to what is there, so repeated calls stack partials; the buffer must start at zero.
        v += y0;
        const double y1 = k * y0 - ym1;
        ym1 = y0;
        y0 = y1;
    }
}

void fadeOutLast(std::vector<double>& x, int frames)
{
    // Walks back from the end: the last sample gets 0 and the one frames / 2 before it gets 0.5. A
    // buffer shorter than frames is scaled throughout, without reaching full gain.
    for (int i = 0; i < frames && i < (int) x.size(); ++i)
    {
        const double s = exact::sin(i * (M_PI / 2.0) / frames);
        x[x.size() - 1 - (size_t) i] *= s * s;
    }
}

// Gain that is 1 up to start, 0.5 halfway and 0 from start + width. A width of 0 makes a hard
// edge, as both early returns come before the division.
double taper(double f, double start, double width)
{
    if (f < start)
        return 1.0;
    if (f >= start + width)
        return 0.0;
    return 0.5 + 0.5 * exact::cos((f - start) * M_PI / width);
}
} // namespace

Out testWave(const juce::String& shape)
{
    Out out;
    out.left.assign(96000, 0.0);
    const double f1 = 261.62231484450143;
    for (int k = 1; k <= 76; ++k)
    {
        const double fk = k * f1;
        if (fk >= 21600.0)
            continue;
        double a = 0.0;
        // Signs alternate, +1, -1/2, +1/3, so the wave is a ramp that rises through zero at the
        // first sample.
        if (shape == "saw")
            a = (k % 2 == 1 ? kTwoOverPi : -kTwoOverPi) / k;
        else if (shape == "square")
            a = k % 2 == 1 ? kFourOverPi / k : 0.0;
        else if (shape == "triangle")
            a = k % 2 == 1 ? ((k - 1) % 4 == 0 ? 1.0 : -1.0) * kEightOverPiSq / ((double) k * k) : 0.0;
        else
            a = k == 1 ? 1.0 : 0.0;
        if (a == 0.0)
            continue;
        // Halving the amplitudes brings these unit-height shapes to about half of full scale.
        addSine(out.left, 2.0 * M_PI * fk / 48000.0, a / 2.0);
    }
    // 2400 frames are 50 ms, which avoids a click at the end.
    fadeOutLast(out.left, 2400);
    return out;
}

Out subTone()
{
    Out out;
    out.left.assign(96000, 0.0);
    // Eight cycles take exactly 5871 frames, which puts the fundamental near 65.4 Hz.
    const double f = 384000.0 / 5871.0;
    const double amps[] = { 0.6, 0.15, 0.05 };
    for (int k = 1; k <= 3; ++k)
        addSine(out.left, 2.0 * M_PI * k * f / 48000.0, amps[k - 1]);
    fadeOutLast(out.left, 2400);
    return out;
}

Out periodicWave(const juce::String& name, int root)
{
    const PeriodicSpec spec = periodicSpec(name, root);
    const int c = spec.cycles, n = spec.length;
    // cycles whole periods in length samples give the fundamental; both come from the spec, so the
    // pitch fits the table exactly.
    const double f0 = c * 48000.0 / n;
    const bool square = name == "square";
    dsp::Periodic p(n);
    for (int k = 1; k * f0 < 18000.0; ++k)
    {
        if (square && k % 2 == 0)
            continue;
        const double fk = k * f0;
        // The loop ends at the same 18000 Hz where this fade reaches 0, so no partial is cut off
        // at an audible level.
        const double t = taper(fk, 14400.0, 3600.0);
        const double amp = t * (square ? kFourOverPi : kTwoOverPi) / k;
        const double phase = (square || k % 2 == 1) ? -M_PI / 2.0 : M_PI / 2.0;
        // Harmonic k makes k * c cycles in the table, a whole number, which lets it repeat without
        // a seam.
        p.addLeft(k * c, amp, phase);
    }
    return finishPeriodic(p, spec, square ? 0.22 : 0.2, false);
}

Out drawbarOrgan(int root)
{
    // Ratios count from half the played pitch: 2 is the fundamental, 1 the octave below and 3 the
    // fifth above.
    static const double kRatio[] = { 1, 2, 3, 4, 6, 8, 10, 12, 16 };
    static const double kLevel[] = { 0.55, 1.0, 0.45, 0.6, 0.28, 0.35, 0.1, 0.16, 0.2 };
    const PeriodicSpec spec = periodicSpec("organ", root);
    const int n = spec.length;
    auto rng = dsp::Rng::fromState((uint64_t) root * 0x538454127B096493ull + 0x3DD252C857945458ull);
    dsp::Periodic p(n);
    for (int d = 0; d < 9; ++d)
    {
        // With cycles = 10 the bins are 5, 10, 15, 20, 30 and so on. The division is an integer
        // one, so cycles has to be even for ratio 2 to land on the fundamental.
        const int b = (int) ((spec.cycles / 2) * kRatio[d]);
        const double fd = b * 48000.0 / n;
        // Above 4000 Hz the levels fall gently: a drawbar at 8000 Hz keeps about 0.62 of its
        // level.
        const double sf = fd > 4000.0 ? exact::pow(4000.0 / fd, 0.7) : 1.0;
        const double u = rng.next();  // drawn even when the drawbar is skipped
        // Drawbars below 25 Hz are left out on the lowest roots.
        if (fd < 25.0)
            continue;
        const double t = taper(fd, 12800.0, 3200.0);
        p.addLeft(b, sf * kLevel[d] * t, u * M_PI);
    }
    return finishPeriodic(p, spec, 0.2, false);
}

Out ensemble(const juce::String& name, int root)
{
    const bool choir = name == "choir";
    const PeriodicSpec spec = periodicSpec(name, root);
    const int n = spec.length, c = spec.cycles;
    // Detuning in bins at the fundamental, at least 1 so that the three voices do not coincide.
    // For the strings c = 400 gives 2, while c = 50 rounds to 0 and is raised to 1. c must be
    // greater than this for the flat voice to keep a positive bin.
    const int spread = std::max(1, (int) std::round(c * (choir ? 0.0042 : 0.0055)));
    const double fmax = choir ? 9000.0 : 14000.0;
    const double power = choir ? 1.1 : 1.0;
    const uint64_t seedBase = 131ull * (uint64_t) root + (choir ? 5 : 9);
    const int offsets[] = { -spread, 0, spread };
    const double gains[] = { 0.8, 1.0, 0.8 };

    auto shape = [choir](double fk) {
        if (! choir)
        {
            // Guards the logarithms against 0 Hz, where the factor fk / (fk + 120) makes the
            // result 0.
            const double fc = std::max(fk, 1.0);
            const double a = 2.0 * exact::log2(fc / 480.0);
            const double b = exact::log2(fc / 2900.0) / 0.4;
            return fk / (fk + 120.0) / std::sqrt(exact::pow(fk / 2600.0, 4.0) + 1.0)
                   * (1.0 + 0.5 * exact::exp(-a * a) + 0.35 * exact::exp(-b * b));
        }
        auto res = [fk](double centre, double width) {
            const double d = (fk - centre) / width;
            // 1 at the centre and 0.5 one width away; the widths here stay fixed whatever the
            // pitch.
            return 1.0 / (d * d + 1.0);
        };
        return fk / (fk + 90.0)
               * (res(720, 90) + 0.55 * res(1200, 110) + 0.22 * res(2600, 160) + 0.14 * res(3350, 200) + 0.015);
    };

    dsp::Periodic p(n);
    for (int ch = 0; ch < 2; ++ch)
    {
        // Each channel has its own seed, so partials of equal level get different phases left and
        // right, which makes the sound wide.
        dsp::Rng rng(seedBase + 17ull * (uint64_t) ch);
        auto add = [&](int bin, double amp, double phase) {
            if (ch == 0)
                p.addLeft(bin, amp, phase);
            else
                p.addRight(bin, amp, phase);
        };
        for (int v = 0; v < 3; ++v)
        {
            // The whole voice is shifted, so its partials at k * b1 remain exact harmonics and
            // drift from the centre voice by k * spread bins.
            const int b1 = c + offsets[v];
            const double f1 = b1 * 48000.0 / n;
            if (f1 >= fmax)
                continue;
            for (int k = 1; k * f1 < fmax; ++k)
            {
                const double fk = k * f1;
                const double t = fk <= 0.8 * fmax ? 1.0 : 0.5 + 0.5 * exact::cos((fk - 0.8 * fmax) * M_PI / (0.2 * fmax));
                const double u = rng.next();
                add(k * b1, gains[v] * shape(fk) * t / exact::pow((double) k, power), u * M_PI);
            }
        }
        if (choir)
        {
            // Breath noise fills each bin from 250 Hz up to, but not including, the 7000 Hz bin,
            // at levels that follow the vowel's formants.
            const int lo = (int) std::floor(n * 250.0 / 48000.0);
            const int hi = (int) std::floor(n * 7000.0 / 48000.0);
            for (int l = lo; l < hi; ++l)
            {
                const double fl = l * 48000.0 / n;
                auto res = [fl](double centre, double width) {
                    const double d = (fl - centre) / width;
                    return 1.0 / (d * d + 1.0);
                };
                const double breath = (res(720, 90) + 0.015 + 0.55 * res(1200, 110) + 0.22 * res(2600, 160)
                                       + 0.14 * res(3350, 200))
                                      * fl / (fl + 90.0) * 0.0045;
                // Separate declarations fix the order of the draws; two calls inside one argument
                // list could be evaluated either way round.
                const double u1 = rng.next(), u2 = rng.next();
                // The level varies at random: u1 = -1 gives 0.5 and u1 = 1 gives 1.0, before the
                // tilt that halves the level from 1000 to 4000 Hz.
                add(l, (0.5 + 0.25 * (u1 + 1.0)) * std::sqrt(1000.0 / fl) * breath, u2 * M_PI);
            }
        }
    }
    return finishPeriodic(p, spec, 0.16, true);
}

Out airTexture()
{
    const PeriodicSpec spec = periodicSpec("air", 60);
    const int n = spec.length;
    const int lo = (int) std::floor(n * 120.0 / 48000.0);
    const int hi = (int) std::floor(n * 14000.0 / 48000.0);
    dsp::Periodic p(n);
    for (int ch = 0; ch < 2; ++ch)
    {
        // Separate random streams leave left and right unrelated in both level and phase.
        auto rng = dsp::Rng::fromState(0xF9DB8267231C326Aull + (uint64_t) ch * 0x9E3779B97F4A7C15ull);
        for (int k = lo; k < hi; ++k)
        {
            const double fk = k * 48000.0 / n;
            const double fc = std::max(fk, 1.0);
            const double a = exact::log2(fc / 900.0) / 0.6;
            const double b = 2.0 * exact::log2(fc / 2900.0);
            const double g1 = 0.9 * exact::exp(-a * a);
            const double g2 = 0.7 * exact::exp(-b * b);
            const double t = taper(fk, 11200.0, 2800.0);
            const double u1 = rng.next(), u2 = rng.next();
            // Every bin gets a random level and phase under a smooth curve: a slope that is 1 at
            // 400 Hz and 0.5 at 1600 Hz, raised around 900 and 2900 Hz.
            const double amp = (0.6 + 0.2 * (u1 + 1.0)) * (1.0 + g1 + g2) * std::sqrt(400.0 / fk) * t;
            if (ch == 0)
                p.addLeft(k, amp, u2 * M_PI);
            else
                p.addRight(k, amp, u2 * M_PI);
        }
    }
    return finishPeriodic(p, spec, 0.12, true);
}

Out riser()
{
    constexpr int kFrames = 192000;
    Out out;
    out.left.assign(kFrames, 0.0);
    auto& x = out.left;
    auto rng = dsp::Rng::fromState(0x2A1B1CCBC30462B9ull);
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0, phi = 0;
    for (int n = 0; n < kFrames; ++n)
    {
        const double t = (double) n / kFrames;
        // Climbs five octaves over the four seconds, from 250 Hz towards 8000 Hz.
        const double fc = 250.0 * exact::pow(2.0, 5.0 * t);
        // Coefficients are renewed every 64 frames to save work. Frame 0 qualifies, so the
        // starting values above are replaced before the first sample is filtered.
        if (n % 64 == 0)
        {
            const double w = 2.0 * M_PI * std::min(fc, 23520.0) / 48000.0;
            const double alpha = exact::sin(w) / 5.0;
            // A band-pass with unit gain at its centre and a Q of 2.5, each coefficient divided by
            // 1 + alpha.
            b0 = alpha / (1.0 + alpha);
            b1 = 0.0;
            b2 = -alpha / (1.0 + alpha);
            a1 = -2.0 * exact::cos(w) / (1.0 + alpha);
            a2 = (1.0 - alpha) / (1.0 + alpha);
        }
        const double in = rng.next();
        const double y = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // The older value must be moved first, or both delays would hold the same sample.
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = y;
        const double tone = exact::sin(phi);
        // The phase is accumulated because the pitch keeps moving; this tone runs an octave below
        // the filter's centre.
        phi += 2.0 * M_PI * (fc / 2.0) / 48000.0;
        // The swell grows with the square of time: 0.06 at the start, about 0.3 halfway and close
        // to 1 at the end.
        x[(size_t) n] = (0.06 + 0.94 * t * t) * (1.6 * y + 0.25 * tone);
    }
    {
        double px1 = 0, px2 = 0, py1 = 0, py2 = 0;
        for (double& v : x)
        {
            // A high-pass whose three input weights sum to zero, so any constant offset dies away.
            const double y = 0.9983352901150762 * v - 1.9966705802301523 * px1 + 0.9983352901150762 * px2
                             + 1.9966678090222958 * py1 - 0.9966733514380087 * py2;
            px2 = px1;
            // Keeps the unfiltered input before v is overwritten in place.
            px1 = v;
            py2 = py1;
            py1 = y;
            v = y;
        }
    }
    // A 10 ms fade-in that starts from exactly 0.
    for (int i = 0; i < 480; ++i)
    {
        const double s = exact::sin(i * (M_PI / 2.0) / 480.0);
        x[(size_t) i] *= s * s;
    }
    fadeOutLast(x, 4800);
    // The peak is taken after filtering and both fades, so the finished sound peaks at 0.8; the
    // test below keeps silence from dividing by zero.
    double m = 0.0;
    for (double v : x)
        m = std::max(m, std::abs(v));
    if (m > 0.0)
        for (double& v : x)
            v *= 0.8 / m;
    return out;
}
} // namespace mvx::factory
