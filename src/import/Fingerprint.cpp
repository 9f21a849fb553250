// The sample fingerprint: report fields, envelope timing and octave-band shares of the first 30 s.
#include "import/AnalysisDetail.h"

#include <algorithm>

namespace mvx::analysis
{
namespace detail
{
// Neighbouring bands share an edge, and the span is half-open, so a bin on it counts once. At 48
// kHz band 0 runs from 44.2 to 88.4 Hz, bins 4 to 7, and band 1 starts at 8. DC and the Nyquist
// bin stay out. At low rates a high band can have first beyond end, which callers must read as
// empty.
BinSpan octaveBandBins(int band, double rate) noexcept
{
    constexpr int kSize = 4096;
    const double centre = 62.5 * exact::pow(2.0, band);
    BinSpan s;
    s.first = std::max(1, (int) std::ceil(centre / std::sqrt(2.0) * kSize / rate));
    s.end = std::min(kSize / 2, (int) std::ceil(centre * std::sqrt(2.0) * kSize / rate));
    return s;
}
} // namespace detail

Fingerprint fingerprint(const SampleBuffer& buffer, const Report& report)
{
    using namespace detail;
    Fingerprint fp;
    fp.kind = (report.kind >= 0 && report.kind <= 3) ? report.kind : 0;
    fp.rootKey = report.pitch.found ? std::clamp(report.pitch.rootKey, 0, 127) : -1;
    fp.bpm = (report.tempo.found && std::isfinite(report.tempo.bpm) && report.tempo.bpm > 0.0) ? (float) report.tempo.bpm : 0.0f;
    fp.loudness = std::isfinite(report.loudness) ? std::clamp(report.loudness, -120.0f, 24.0f) : -120.0f;

    // Without usable audio the fields copied from the report still go back.
    if (buffer.numFrames < 1 || (int64_t) buffer.left.size() < buffer.numFrames)
        return fp;
    const double rate = analysisRate(buffer);
    const int32_t frames = buffer.numFrames;

    const int32_t start = std::clamp(report.trim.start, 0, frames);
    // An end outside 1..frames means the whole buffer; an end before start gives length 0.
    const int32_t end = (report.trim.end >= 1 && report.trim.end <= frames) ? report.trim.end : frames;
    const int32_t length = std::max(end, start) - start;
    fp.seconds = (float) (length / rate);
    // Only the analysis is capped at 30 s; seconds already holds the full trimmed length.
    const int32_t m = (int32_t) std::min<double>(length, std::floor(30.0 * rate));
    if (m < 1)
        return fp;

    const bool stereo = buffer.numChannels == 2 && (int64_t) buffer.right.size() >= frames;
    std::vector<float> x((size_t) m);
    for (int32_t i = 0; i < m; ++i)
    {
        const float l = sanitise(buffer.left[(size_t) (start + i)]);
        x[(size_t) i] = stereo ? (l + sanitise(buffer.right[(size_t) (start + i)])) * 0.5f : l;
    }

    // 1 ms peak envelope, smoothed over three blocks.
    const int32_t h = std::max<int32_t>(1, (int32_t) std::round(0.001 * rate));
    const int32_t count = (m + h - 1) / h;
    std::vector<float> e((size_t) count, 0.0f), s((size_t) count, 0.0f);
    for (int32_t j = 0; j < count; ++j)
        for (int32_t i = j * h; i < std::min((j + 1) * h, m); ++i)
            e[(size_t) j] = std::max(e[(size_t) j], std::abs(x[(size_t) i]));
    // A maximum of neighbours, not a mean, so a block between two peaks of a low note makes no
    // false dip.
    for (int32_t j = 0; j < count; ++j)
        s[(size_t) j] = std::max({ j > 0 ? e[(size_t) j - 1] : 0.0f, e[(size_t) j], j + 1 < count ? e[(size_t) j + 1] : 0.0f });
    const int32_t p = (int32_t) (std::max_element(s.begin(), s.end()) - s.begin());
    const float P = s[(size_t) p];
    if (P > 0.000001f)
    {
        // Both scans start at block 0 and stop at the peak, so b is never below a. With a = 2, b =
        // 7 and 48-frame blocks at 48 kHz the attack is 5 ms.
        int32_t a = 0, b = 0;
        while (a < p && s[(size_t) a] < 0.1f * P)
            ++a;
        while (b < p && s[(size_t) b] < 0.9f * P)
            ++b;
        fp.attackMs = (float) ((b - a) * (double) h * 1000.0 / rate);
        int32_t d = p;
        // A sound that never falls to a tenth of its peak gets the time to the end of the analysed
        // part.
        while (d < count && s[(size_t) d] > 0.1f * P)
            ++d;
        fp.decayMs = (float) ((d - p) * (double) h * 1000.0 / rate);
    }

    constexpr int kSize = 4096;
    const int windows = std::min((m + kSize - 1) / kSize, 24);
    std::vector<float> window((size_t) kSize), frame((size_t) kSize), power((size_t) kSize / 2 + 1);
    for (int i = 0; i < kSize; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * exact::cos(2.0 * M_PI * i / kSize));
    std::array<double, 8> sums {};
    RealPowerFft fft(kSize);
    for (int w = 0; w < windows; ++w)
    {
        // Spreads the windows evenly from first frame to last: m = 10000 gives offsets 0, 2952 and
        // 5904. A single window would divide by zero.
        const int32_t offset = windows == 1 ? 0 : (int32_t) (((int64_t) w * std::max(0, m - kSize)) / (windows - 1));
        // Short only when m is below kSize; the zero fill pads the rest.
        const int32_t take = std::min(kSize, m - offset);
        std::fill(frame.begin(), frame.end(), 0.0f);
        for (int32_t i = 0; i < take; ++i)
            frame[(size_t) i] = x[(size_t) (offset + i)] * window[(size_t) i];
        fft.power(frame.data(), power.data());
        for (int k = 0; k < 8; ++k)
        {
            const BinSpan bins = octaveBandBins(k, rate);
            for (int bin = bins.first; bin < bins.end; ++bin)
                sums[(size_t) k] += power[(size_t) bin];
        }
    }
    double total = 0.0;
    for (double v : sums)
        total += v;
    // Shares are relative to the eight bands' sum, so level cancels out: half the power gives
    // about -3 dB, an empty band -60.
    if (total > 1.0e-20)
        for (int k = 0; k < 8; ++k)
            fp.bands[(size_t) k] = (float) std::max(-60.0, 10.0 * exact::log10(std::max(1.0e-12, sums[(size_t) k] / total)));
    return fp;
}
} // namespace mvx::analysis
