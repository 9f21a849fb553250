// Writes the table of built-in sample analyses that the build compiles in (import/BuiltInAnalyses.h):
// every built-in sample rendered by the factory and analysed by the analysis, as a restore would.
// Run by the build: mvx-factory-analyses <output.cpp> [threads]. The file is rewritten only when
// its text changes, so an unchanged analysis compiles nothing again.
#include "../tests/factory/FactoryTestSupport.h"
#include "factory/Factory.h"
#include "import/Analysis.h"
#include "import/BuiltInAnalyses.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::string number(double v)
{
    if (std::isnan(v))
        return "__builtin_nan(\"\")";
    if (std::isinf(v))
        return v < 0 ? "-__builtin_inf()" : "__builtin_inf()";
    char s[64];
    std::snprintf(s, sizeof s, "%a", v);
    return s;
}

std::string flag(bool b) { return b ? "true" : "false"; }

// The onsets array (named o<index>) and the record of one sample; empty when it has no audio.
std::pair<std::string, std::string> describe(const std::string& id, size_t index)
{
    const auto buffer = mvx::factory::makeSample(id);
    if (buffer == nullptr || buffer->numFrames < 1)
        return {};
    const auto r = mvx::analysis::analyse(*buffer);
    std::string onsets;
    if (!r.onsets.empty())
    {
        onsets = "const int32_t o" + std::to_string(index) + "[] = {";
        for (size_t i = 0; i < r.onsets.size(); ++i)
            onsets += (i == 0 ? " " : ", ") + std::to_string(r.onsets[i]);
        onsets += " };\n";
    }
    char digest[32];
    std::snprintf(digest, sizeof digest, "0x%016llxull", (unsigned long long) mvx::loader::audioDigest(*buffer));
    std::ostringstream s;
    s << "    { \"" << id << "\", " << number(buffer->sampleRate) << ", " << buffer->numFrames << ", "
      << buffer->numChannels << ", " << digest << ",\n      " << flag(r.pitch.found) << ", " << number(r.pitch.frequency)
      << ", " << r.pitch.rootKey << ", " << number(r.pitch.cents) << ", " << number(r.pitch.confidence) << ", "
      << number(r.peakDb) << ", " << number(r.rmsDb) << ", " << number(r.loudness) << ",\n      " << r.trim.start
      << ", " << r.trim.end << ", " << flag(r.tempo.found) << ", " << number(r.tempo.bpm) << ", "
      << number(r.tempo.beats) << ", " << number(r.tempo.confidence) << ", "
      << (r.onsets.empty() ? std::string("nullptr") : "o" + std::to_string(index)) << ", " << r.onsets.size()
      << ",\n      " << flag(r.loop.found) << ", " << r.loop.start << ", " << r.loop.end << ", " << r.loop.crossfade
      << ", " << number(r.loop.quality) << ", " << r.kind << ", " << number(r.gainDb) << " },\n";
    return { onsets, s.str() };
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: mvx-factory-analyses <output.cpp> [threads]\n");
        return 2;
    }
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2]))
                                 : (int) std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::string> ids;
    for (const auto& id : factorytest::allIds())
        ids.push_back(id.toStdString());
    std::sort(ids.begin(), ids.end());   // the lookup's order (strcmp)
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

    std::vector<std::pair<std::string, std::string>> parts(ids.size());
    std::atomic<size_t> next { 0 };
    auto work = [&] {
        const mvx::factory::ScratchScope reuse;   // renders as a restore makes them
        for (size_t i; (i = next.fetch_add(1)) < ids.size();)
            parts[i] = describe(ids[i], i);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (auto& t : pool)
        t.join();

    std::string text = "// Made by mvx-factory-analyses from the built-in samples' renders and analyses; do not edit.\n"
                       "#include \"import/BuiltInAnalyses.h\"\n\nnamespace mvx::loader::detail\n{\nnamespace\n{\n";
    for (const auto& p : parts)
        text += p.first;
    text += "} // namespace\n\nconst StoredAnalysis kStoredAnalyses[] = {\n";
    int count = 0;
    for (const auto& p : parts)
        if (!p.second.empty())
        {
            text += p.second;
            ++count;
        }
    text += "};\nconst int kNumStoredAnalyses = " + std::to_string(count) + ";\n} // namespace mvx::loader::detail\n";

    const std::string path = argv[1];
    {
        std::ifstream old(path, std::ios::binary);
        std::stringstream existing;
        existing << old.rdbuf();
        if (old && existing.str() == text)
            return 0;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
    {
        std::fprintf(stderr, "could not write %s\n", path.c_str());
        return 1;
    }
    std::fprintf(stderr, "%d built-in analyses written\n", count);
    return 0;
}
