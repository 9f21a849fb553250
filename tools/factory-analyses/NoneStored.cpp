// The generator's own table: empty, so that everything it writes comes from live analysis.
#include "import/BuiltInAnalyses.h"

namespace mvx::loader::detail
{
const StoredAnalysis kStoredAnalyses[1] = {};
const int kNumStoredAnalyses = 0;
} // namespace mvx::loader::detail
