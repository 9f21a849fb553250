// The analysis of a spread of signals (rates, channels, pitched and not, short and long) against
// the exact results of the earlier, plainer implementation: speed work on the FFT, the pitch
// detection and the loop search must leave every field to the bit. The expectations are this
// platform's (its libm makes the signals and the filter coefficients).
#include "import/AnalysisTestSupport.h"
#include "import/ReportText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

using namespace mvx;
namespace mt = mvx::testing;

namespace
{
// A decaying tone with three partials and a little noise, quantised to 16 bits: a file of a
// dropped folder of notes.
SampleBuffer folderTone(int key, double seconds, double rate)
{
    // Equal temperament from key 69 at 440 Hz: key 36 is 33 semitones lower, 440 * 2^(-33/12),
    // about 65.41 Hz, which is the pitch the first case expects.
    const double f = 440.0 * std::pow(2.0, (key - 69) / 12.0);
    std::vector<float> x((size_t) (seconds * rate));
    // Seeding from the key gives each note its own noise, yet the same noise in every run. A
    // library random generator could differ between implementations and would break the stored
    // results.
    uint32_t state = (uint32_t) key * 2654435761u + 1;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = (double) i / rate, ph = 2.0 * M_PI * f * t;
        // Relies on unsigned arithmetic wrapping at 32 bits, which the language defines.
        state = state * 1664525u + 1013904223u;
        // The upper 23 bits divided by 2^23 lie in [0, 1), so the noise stays within 0.005 either
        // side of zero.
        const double noise = ((double) (state >> 9) / 8388608.0 - 0.5) * 0.01;
        // The envelope falls from 1.0 towards a floor of 0.2. After 2 seconds it is still at about
        // 0.61, so the tone never dies away within the buffer.
        const double v = (0.2 + 0.8 * std::exp(-t / 3.0))
                         * (0.5 * std::sin(ph) + 0.2 * std::sin(2 * ph) + 0.1 * std::sin(3 * ph));
        // Rounding to a whole number and dividing by 32768 leaves values a 16-bit file can hold
        // exactly. The scale of 32000 keeps even a clamped peak at about 0.977, short of full
        // scale.
        x[i] = (float) std::lround(std::clamp(v + noise, -1.0, 1.0) * 32000.0) / 32768.0f;
    }
    return mt::monoBuffer(std::move(x), rate);
}

// The two sides have the same partials but different phases and levels, so neither channel, nor
// their mix, is a copy of the other. The frequency is that of key 50.
SampleBuffer stereoNote()
{
    const double rate = 48000.0, f = 146.83;
    std::vector<float> l((size_t) (3.0 * rate)), r(l.size());
    for (size_t i = 0; i < l.size(); ++i)
    {
        // A linear attack of 20 ms multiplied by a decay with a time constant of 1.5 s.
        const double t = (double) i / rate, env = std::min(1.0, t / 0.02) * std::exp(-t / 1.5);
        double sl = 0.0, sr = 0.0;
        for (int h = 1; h <= 6; ++h)
        {
            sl += std::sin(2 * M_PI * f * h * t) / h;
            sr += std::sin(2 * M_PI * f * h * t + 0.4 * h) / h;
        }
        l[i] = (float) (0.4 * env * sl);
        r[i] = (float) (0.35 * env * sr);
    }
    return mt::stereoBuffer(std::move(l), std::move(r), rate);
}

// Two partials an octave apart at constant level. With nothing decaying, the loops expected for
// these cases score 0x1p+0, exactly 1. Both sines get the same length and rate, which the sum
// below depends on.
SampleBuffer sustained(double hz, double seconds, double rate)
{
    auto x = mt::sine(hz, seconds, rate, 0.5);
    const auto second = mt::sine(2.0 * hz, seconds, rate, 0.15, 0.3);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] += second[i];
    return mt::monoBuffer(std::move(x), rate);
}

// `tau` is in seconds: 0.1 brings the level down to 1/e after 4800 frames. With the 1.0e9 of the
// steady case the factor rounds to 1.0f over the whole buffer, so the same function also makes
// noise that does not decay.
SampleBuffer decayingNoise(double seconds, double tau)
{
    auto x = mt::noise(seconds, 48000.0, 0.8, 11);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] *= (float) std::exp(-(double) i / (tau * 48000.0));
    return mt::monoBuffer(std::move(x));
}

// Puts all results into one string, so a single comparison covers them. The parts after "whole"
// come from direct calls because the report can leave a result out: for the noise hit it gives no
// loop, while the direct search returns 6299 to 13763.
std::string describe(const SampleBuffer& b)
{
    const auto report = analysis::analyse(b);
    const auto overview = analysis::buildOverview(b);
    // The overview is too long to store as text, so it is reduced to one 64-bit hash. A mismatch
    // shows that some point changed but not which. The order of the four arrays and of their
    // values is part of the result.
    uint64_t h = 1469598103934665603ull;
    for (const auto* v : { &overview->min0, &overview->max0, &overview->min1, &overview->max1 })
        for (float f : *v)
        {
            uint32_t bits;
            // Hashes the bit pattern, not the value, so even 0.0 and -0.0 count as different.
            // memcpy is the well-defined way to read those bits.
            std::memcpy(&bits, &f, sizeof bits);
            h = (h ^ bits) * 1099511628211ull;
        }
    // The label takes 12 characters, the hash 16 and the terminator one: 29 of the 40.
    char s[40];
    // The padding to 16 digits matters: the hash expected for silence begins with a zero.
    std::snprintf(s, sizeof s, " | overview %016llx", (unsigned long long) h);
    // the pitch of the whole buffer and a loop search over the audible range, whatever the kind
    return mt::exactText(report) + s + " | whole " + mt::exactText(analysis::detectPitch(b, {})) + " trim "
           + mt::exactText(analysis::findLoop(b, report.trim));
}

struct Case
{
    const char* name;
    // A plain function pointer, which the lambdas below convert to because they capture nothing.
    // Each buffer is thus made when its case runs and not held for the whole table.
    SampleBuffer (*make)();
    const char* expected;
};
} // namespace

// Hexadecimal floats are compared because they show each bit and lose nothing in the text. Some
// can be checked by hand: clicks 0.5 s apart for 4 s expect tempo 0x1.ep+6, which is 120, and
// 0x1p+3, which is 8 beats, with onsets 24000 frames apart.
TEST(AnalysisReference, EveryFieldIsTheEarlierImplementationsToTheBit)
{
    // Adjacent literals join into one string per case, so spaces and separators have to match
    // describe() and exactText() exactly. Changing either text format means new expectations for
    // all cases, as does an intended change to the analysis.
    const Case cases[] = {
        { "folder tone, low key, 44.1 kHz", [] { return folderTone(36, 2.0, 44100.0); },
          "pitch 1 0x1.05a026550d807p+6 36 0x1.100936p-13 0x1.ffdeecp-1 | "
          "peak -0x1.0a7b78p+2 rms -0x1.4f30b2p+3 lufs -0x1.767a72p+3 | "
          "trim 0 88200 | "
          "tempo 0 0x0p+0 0x0p+0 0x0p+0 | "
          "loop 1 29668 39108 2360 0x1.29efdcp-1 | "
          "kind 1 gain -0x1.930b1cp+2 | "
          "onsets 0 3337 5359 8056 10079 12776 14125 16147 18170 21541 22890 24912 26936 28958 31655 33003 35700 37723 39746 41768 44466 45814 48511 50534 52556 54580 56602 59299 61322 63344 65367 67390 69413 71435 74133 76156 78178 80200 82898 84246 86269 | "
          "overview 8aca29892d92513b | "
          "whole pitch 1 0x1.05a026550d807p+6 36 0x1.100936p-13 0x1.ffdeecp-1 trim loop 1 29668 39108 2360 0x1.29efdcp-1" },
        { "folder tone, high key, 44.1 kHz", [] { return folderTone(83, 2.0, 44100.0); },
          "pitch 1 0x1.ede22a9cb0922p+9 83 0x1.28b82ap-11 0x1.fd37c8p-1 | "
          "peak -0x1.0aa58ep+2 rms -0x1.4f1a62p+3 lufs -0x1.0c054ep+3 | "
          "trim 0 88200 | "
          "tempo 0 0x0p+0 0x0p+0 0x0p+0 | "
          "loop 1 32369 41209 2210 0x1.27390ap-1 | "
          "kind 1 gain -0x1.33fab2p+3 | "
          "onsets 0 | "
          "overview 4d740cf5d7d90d3b | "
          "whole pitch 1 0x1.ede22a9cb0922p+9 83 0x1.28b82ap-11 0x1.fd37c8p-1 trim loop 1 32369 41209 2210 0x1.27390ap-1" },
        { "stereo note, 48 kHz", stereoNote,
          "pitch 1 0x1.25a86054e9b2ep+7 50 -0x1.5461ap-5 0x1.fffb46p-1 | "
          "peak -0x1.f061e2p+1 rms -0x1.fe80dp+3 lufs -0x1.2322a2p+3 | "
          "trim 0 144000 | "
          "tempo 0 0x0p+0 0x0p+0 0x0p+0 | "
          "loop 1 48373 58180 2451 0x1.4187ccp-1 | "
          "kind 1 gain -0x1.1cdd5ep+3 | "
          "onsets 0 | "
          "overview b077d57d7a7c8e96 | "
          "whole pitch 1 0x1.25a86054e9b2ep+7 50 -0x1.5461ap-5 0x1.fffb46p-1 trim loop 1 48373 58180 2451 0x1.4187ccp-1" },
        { "sustained tone, 96 kHz", [] { return sustained(220.0, 4.0, 96000.0); },
          "pitch 1 0x1.b7fffffad438p+7 57 -0x1.458942p-20 0x1.fffa5ep-1 | "
          "peak -0x1.1fbac2p+2 rms -0x1.150328p+3 lufs -0x1.31fc7ep+3 | "
          "trim 0 384000 | "
          "tempo 0 0x0p+0 0x0p+0 0x0p+0 | "
          "loop 1 20069 375269 0 0x1p+0 | "
          "kind 1 gain -0x1.0e0382p+3 | "
          "onsets 0 2413 382922 | "
          "overview 38d01aa70710d043 | "
          "whole pitch 1 0x1.b7fffffad438p+7 57 -0x1.458942p-20 0x1.fffa5ep-1 trim loop 1 20069 375269 0 0x1p+0" },
        { "bass, 22.05 kHz", [] { return sustained(55.0, 3.0, 22050.0); },
          "pitch 1 0x1.b7ffff1d6f345p+5 33 -0x1.bdb9a2p-15 0x1.ffff98p-1 | "
          "peak -0x1.1fbacep+2 rms -0x1.150328p+3 lufs -0x1.8cc0dap+3 | "
          "trim 0 66150 | "
          "tempo 0 0x0p+0 0x0p+0 0x0p+0 | "
          "loop 1 17637 61737 0 0x1p+0 | "
          "kind 1 gain -0x1.667e4cp+2 | "
          "onsets 0 | "
          "overview fbde4986e5ced9a6 | "
          "whole pitch 1 0x1.b7ffff1d6f345p+5 33 -0x1.bdb9a2p-15 0x1.ffff98p-1 trim loop 1 17637 61737 0 0x1p+0" },
        { "long tone, 16 s", [] { return sustained(330.0, 16.0, 48000.0); },
          "pitch 1 0x1.49ffffdb19438p+8 64 0x1.f47a2ep+0 0x1.ffb1aep-1 | "
          "peak -0x1.1fbaf2p+2 rms -0x1.150328p+3 lufs -0x1.2c8324p+3 | "
          "trim 0 768000 | "
          "tempo 0 0x0p+0 0x0p+0 0x0p+0 | "
          "loop 1 28945 307345 0 0x1p+0 | "
          "kind 1 gain -0x1.137cdcp+3 | "
          "onsets 0 766623 | "
          "overview 39064ce6d6c55153 | "
          "whole pitch 1 0x1.49ffffdb19438p+8 64 0x1.f47a2ep+0 0x1.ffb1aep-1 trim loop 1 28945 307345 0 0x1p+0" },
        { "noise hit", [] { return decayingNoise(1.2, 0.1); },
          "pitch 0 0x0p+0 60 0x0p+0 0x0p+0 | "
          "peak -0x1.17a86ap+1 rms -0x1.48d432p+4 lufs -0x1.94640ep+3 | "
          "trim 0 33240 | "
          "tempo 0 0x0p+0 0x0p+0 0x0p+0 | "
          "loop 0 0 0 0 0x0p+0 | "
          "kind 0 gain -0x1.e85796p+1 | "
          "onsets 0 4849 | "
          "overview c63807bc209ca53a | "
          "whole pitch 0 0x0p+0 60 0x0p+0 0x0p+0 trim loop 1 6299 13763 1866 0x0p+0" },
        { "steady noise", [] { return decayingNoise(3.0, 1.0e9); },
          "pitch 0 0x0p+0 60 0x0p+0 0x0p+0 | "
          "peak -0x1.f032d8p+0 rms -0x1.acb038p+2 lufs -0x1.bf7f9ap+1 | "
          "trim 0 144000 | "
          "tempo 0 0x0p+0 0x0p+0 0x0p+0 | "
          "loop 0 0 0 0 0x0p+0 | "
          "kind 3 gain -0x1.d0201ap+3 | "
          "onsets 0 1373 | "
          "overview 3ffc5f7eb520ee97 | "
          "whole pitch 0 0x0p+0 60 0x0p+0 0x0p+0 trim loop 1 76197 143853 16914 0x1.e6c57p-13" },
        { "clicks on the beat", [] { return mt::monoBuffer(mt::clickTrain(4.0, 0.0, 0.5)); },
          "pitch 0 0x0p+0 60 0x0p+0 0x0p+0 | "
          "peak -0x1.2e702cp+1 rms -0x1.27e322p+5 lufs -0x1.09608cp+5 | "
          "trim 0 168097 | "
          "tempo 1 0x1.ep+6 0x1p+3 0x1p+0 | "
          "loop 0 0 0 0 0x0p+0 | "
          "kind 3 gain 0x1.5ce058p+0 | "
          "onsets 0 24000 48000 72000 96000 120000 144000 168000 | "
          "overview 8c9a5a970636229b | "
          "whole pitch 0 0x0p+0 60 0x0p+0 0x0p+0 trim loop 1 24001 144001 0 0x1p+0" },
        { "short click", [] { return mt::monoBuffer(mt::clickTrain(0.1, 0.01, 1.0)); },
          "pitch 1 0x1.790a7119a8aa3p+11 102 0x1.0548b2p+5 0x1.38459cp-1 | "
          "peak -0x1.2e702cp+1 rms -0x1.dff076p+4 lufs -0x1.b26cb8p+4 | "
          "trim 433 577 | "
          "tempo 0 0x0p+0 0x0p+0 0x0p+0 | "
          "loop 0 0 0 0 0x0p+0 | "
          "kind 0 gain -0x1.d18fd4p+1 | "
          "onsets 480 | "
          "overview eefcdfeaad912ba4 | "
          "whole pitch 1 0x1.790a7119a8aa3p+11 102 0x1.0548b2p+5 0x1.38459cp-1 trim loop 0 0 0 0 0x0p+0" },
        { "silence", [] { return mt::monoBuffer(std::vector<float>(48000, 0.0f)); },
          "pitch 0 0x0p+0 60 0x0p+0 0x0p+0 | "
          "peak -0x1.ep+6 rms -0x1.ep+6 lufs -0x1.ep+6 | "
          "trim 0 48000 | "
          "tempo 0 0x0p+0 0x0p+0 0x0p+0 | "
          "loop 0 0 0 0 0x0p+0 | "
          "kind 0 gain 0x0p+0 | "
          "onsets | "
          "overview 06987b28a3ed1323 | "
          "whole pitch 0 0x0p+0 60 0x0p+0 0x0p+0 trim loop 0 0 0 0 0x0p+0" },
    };
    // EXPECT_EQ lets the remaining cases run after a failure, so one run shows which signals are
    // affected. It prints both full strings, and the name identifies the case.
    for (const auto& c : cases)
        EXPECT_EQ(describe(c.make()), c.expected) << c.name;
}
