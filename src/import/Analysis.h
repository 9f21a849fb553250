#pragma once
// Sample analysis: pure functions over a const buffer, safe to run on any thread at once.
// Frames are buffer positions; a Range end of 0 or less (or past the buffer) means the buffer's end.
#include "import/AnalysisRecords.h"
#include "import/SampleBuffer.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mvx::analysis
{
using OverviewPtr = std::shared_ptr<const Overview>;

// Audible part: first to last frame within -60 dB of the peak, widened by 1 ms onto zero crossings.
Range findTrim(const SampleBuffer& buffer);

// Never empty; without points for a buffer that is not usable.
OverviewPtr buildOverview(const SampleBuffer& buffer);

// Nearest rising crossing within maxDistance frames, or a falling one when it is four times closer.
int snapToZeroCrossing(const SampleBuffer& buffer, int frame, int maxDistance);

Pitch detectPitch(const SampleBuffer& buffer, Range range);

// Onset frames, ascending; sensitivity 0..1 (higher finds more).
std::vector<int32_t> detectOnsets(const SampleBuffer& buffer, Range range, float sensitivity);

Loop findLoop(const SampleBuffer& buffer, Range range);

Report analyse(const SampleBuffer& buffer);

// The same report, with stop asked between the steps and within the ones that read the whole
// sample, so that a worker asked to end leaves a long sample at once; nothing once stop said true
// (a stop that said true must say so from then on).
std::optional<Report> analyse(const SampleBuffer& buffer, const std::function<bool()>& stop);

// A small fixed summary for similarity ordering; field order is the index file's order.
struct Fingerprint
{
    static constexpr float kEqualShareDb = -9.0309f;   // 10 log10(1/8)

    int32_t kind = 0;
    float seconds = 0.0f;
    int32_t rootKey = -1;
    float bpm = 0.0f;
    float loudness = -120.0f;
    float attackMs = 0.0f;
    float decayMs = 0.0f;
    std::array<float, 8> bands { kEqualShareDb, kEqualShareDb, kEqualShareDb, kEqualShareDb,
                                 kEqualShareDb, kEqualShareDb, kEqualShareDb, kEqualShareDb };
};

Fingerprint fingerprint(const SampleBuffer& buffer, const Report& report);
} // namespace mvx::analysis
