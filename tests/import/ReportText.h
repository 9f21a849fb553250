/*
 * Writes a report as one line of text: pitch, levels, trim and tempo, loop, kind and gain, then
 * the onsets. Hex floats lose no bits, so two finite values differing in the last bit give
 * different text.
 */
#pragma once
// Every field of an analysis report, exactly (hex floats), so that two reports compare as text.
#include "import/Analysis.h"

#include <cstdio>
#include <string>

namespace mvx::testing
{
inline std::string exactText(const analysis::Pitch& p)
{
    char s[200];
    std::snprintf(s, sizeof s, "pitch %d %a %d %a %a", (int) p.found, p.frequency, (int) p.rootKey, (double) p.cents,
                  (double) p.confidence);
    return s;
}

inline std::string exactText(const analysis::Loop& l)
{
    char s[200];
    std::snprintf(s, sizeof s, "loop %d %d %d %d %a", (int) l.found, (int) l.start, (int) l.end, (int) l.crossfade,
                  (double) l.quality);
    return s;
}

inline std::string exactText(const analysis::Report& r)
{
    char s[512];
    std::snprintf(s, sizeof s, " | peak %a rms %a lufs %a | trim %d %d | tempo %d %a %a %a | ", (double) r.peakDb,
                  (double) r.rmsDb, (double) r.loudness, (int) r.trim.start, (int) r.trim.end, (int) r.tempo.found,
                  r.tempo.bpm, r.tempo.beats, (double) r.tempo.confidence);
    // The text must take its copy of s here, because the next snprintf overwrites the buffer.
    std::string text = exactText(r.pitch) + s + exactText(r.loop);
    std::snprintf(s, sizeof s, " | kind %d gain %a | onsets", (int) r.kind, (double) r.gainDb);
    text += s;
    // Onsets vary in number, so they are appended to the string and not to the fixed buffer.
    for (int32_t o : r.onsets)
        text += " " + std::to_string(o);
    return text;
}
} // namespace mvx::testing
