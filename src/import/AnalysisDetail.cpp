#include "import/AnalysisDetail.h"

#include <algorithm>

namespace mvx::analysis::detail
{
double analysisRate(double sampleRate) noexcept
{
    return (std::isfinite(sampleRate) && sampleRate >= 1000.0 && sampleRate <= 1000000.0) ? sampleRate : 48000.0;
}

std::vector<float> monoCopy(const SampleBuffer& buffer, int first, int count)
{
    if (count <= 0)
        return {};
    std::vector<float> out((size_t) count, 0.0f);
    const MonoReader mono(buffer);
    const int64_t from = std::max<int64_t>(0, first);
    const int64_t to = std::min<int64_t>((int64_t) first + count, mono.frames);
    for (int64_t i = from; i < to; ++i)
        out[(size_t) (i - first)] = mono(i);
    return out;
}

Span clampRange(const SampleBuffer& buffer, Range range) noexcept
{
    const int32_t frames = buffer.usable() ? buffer.numFrames : 0;
    Span s;
    s.start = std::clamp(range.start, 0, frames);
    const int32_t e = (range.end > 0 && range.end <= frames) ? range.end : frames;
    s.end = std::max(s.start, e);
    return s;
}
} // namespace mvx::analysis::detail
