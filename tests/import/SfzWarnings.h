#pragma once
// The warnings of an SFZ import as plain strings, for comparing whole lists.
#include "import/ImportTypes.h"
#include <string>
#include <vector>

namespace mvx::test
{
inline std::vector<std::string> warningsOf(const importer::ImportResult& r)
{
    std::vector<std::string> out;
    for (const auto& w : r.warnings)
        out.push_back(w.toStdString());
    return out;
}
} // namespace mvx::test
