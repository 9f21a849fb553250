#pragma once
// The second half of the SFZ reader: merged region opcodes into zones, choke groups from
// group/off_by, and the most common amplitude envelope as the instrument's suggestion.
#include "import/ImportTypes.h"
#include "import/SfzPreprocessor.h"
#include "import/SfzReader.h"
#include <vector>

namespace mvx::importer
{
// Fills result.samples, result.zones and result.envelope. Never fails: regions or
// settings it cannot play are dropped with a warning.
void convertRegions(const std::vector<SfzRegion>& regions, const std::vector<SfzControl>& controls, Warnings& warnings,
                    ImportResult& result);
} // namespace mvx::importer
