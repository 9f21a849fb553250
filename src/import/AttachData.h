#pragma once
// Putting decoded audio into a sample slot: analysis and overview, then the file's own metadata.
#include "import/AnalysisRecords.h"
#include "import/AudioReader.h"
#include "import/SampleBuffer.h"
#include "processor/model/InstrumentModel.h"
#include <functional>

namespace mvx::loader
{
// The file's root key, loop and tempo override what the analysis of that buffer found.
void applyMeta(analysis::Report& report, const SampleBuffer& buffer, const FileMeta& meta);

// The slot takes the buffer with its report and overview; a buffer without frames leaves the slot
// without data. Name, path, normalise, bpm and slices are left alone.
void attachData(SampleSlot& slot, SampleBufferPtr buffer, const FileMeta& meta);

// The slot takes the buffer as attachData does but without analysing it, so that it plays at once:
// no overview and a default report until finishAnalysis gives what attachData would have given.
// meta is kept with the buffer (process-wide, for as long as the buffer lives) for that step.
void attachAudio(SampleSlot& slot, SampleBufferPtr buffer, const FileMeta& meta);

// A slot with audio from attachAudio whose analysis has not been made yet.
bool analysisPending(const SampleSlot& slot);

// The report (with the metadata attachAudio kept) and overview of the slot's buffer, as attachData
// makes them. Any thread; the slot is the caller's own.
void finishAnalysis(SampleSlot& slot);

// The same with stop asked as analysis::analyse asks it: false, and the slot as it was, once stop
// said true.
bool finishAnalysis(SampleSlot& slot, const std::function<bool()>& stop);
} // namespace mvx::loader
