#pragma once
// The index record the library benchmarks fill their indexes with: values spread over every kind,
// key, tempo and level, so that each sort and filter has work to do.
#include "library/LibraryIndex.h"

namespace mvx::bench
{
inline library::IndexRecord spreadRecord(int i)
{
    library::IndexRecord r;
    r.size = 10000 + i;
    r.modified = 1700000000000 + i * 1000LL;
    r.indexedAt = 1700000000000 + i;
    r.lengthSeconds = 0.1f + (float) (i % 300) * 0.1f;
    r.fingerprint.kind = i % 4;
    r.fingerprint.seconds = r.lengthSeconds;
    r.fingerprint.rootKey = i % 3 == 0 ? -1 : 24 + i % 80;
    r.fingerprint.bpm = i % 4 == 2 ? 80.0f + (float) (i % 100) : 0.0f;
    r.fingerprint.loudness = -6.0f - (float) (i % 30);
    r.fingerprint.attackMs = (float) (i % 50);
    r.fingerprint.decayMs = (float) (i % 2000);
    for (size_t b = 0; b < 8; ++b)
        r.fingerprint.bands[b] = -3.0f * (float) b - (float) (i % 7);
    return r;
}
} // namespace mvx::bench
