#pragma once
// Putting decoded audio into a sample slot: analysis and overview, then the file's own metadata.
#include "import/AnalysisRecords.h"
#include "import/AudioReader.h"
#include "import/SampleBuffer.h"
#include "processor/model/InstrumentModel.h"

namespace mvx::loader
{
// The file's root key, loop and tempo override what the analysis of that buffer found.
void applyMeta(analysis::Report& report, const SampleBuffer& buffer, const FileMeta& meta);

// The slot takes the buffer with its report and overview; a buffer without frames leaves the slot
// without data. Name, path, normalise, bpm and slices are left alone.
void attachData(SampleSlot& slot, SampleBufferPtr buffer, const FileMeta& meta);
} // namespace mvx::loader
