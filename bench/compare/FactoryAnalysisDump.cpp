// Renders every built-in sample and writes one line per ID: a digest of its audio, its whole
// analysis report, its overview's digest, and for more coverage the pitch of the whole buffer
// and a loop search over the audible range whatever the kind. Values are written exactly (hex
// floats), so that the output of two builds compares with diff.
// Run: build/bench/mvx_factory_analysis_dump [threads [id part]] > dump.txt (an id part such as
// "epiano2-60" keeps only the IDs that contain it). With --files <folder or .sf2 file> [threads]
// it does the same for every audio file below the folder (other rates and lengths than the
// built-in samples), or for the samples of the SoundFont's first presets.
#include "../tests/factory/FactoryTestSupport.h"
#include "factory/Factory.h"
#include "import/Analysis.h"
#include "import/AudioReader.h"
#include "import/Sf2Reader.h"
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
uint64_t fnv(uint64_t h, const void* data, size_t bytes)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

uint64_t fnv(uint64_t h, const std::vector<float>& v) { return fnv(h, v.data(), v.size() * sizeof(float)); }

std::string pitchText(const mvx::analysis::Pitch& p)
{
    char s[200];
    std::snprintf(s, sizeof s, "pitch %d %a %d %a %a", (int) p.found, p.frequency, (int) p.rootKey, (double) p.cents,
                  (double) p.confidence);
    return s;
}

std::string loopText(const mvx::analysis::Loop& l)
{
    char s[200];
    std::snprintf(s, sizeof s, "loop %d %d %d %d %a", (int) l.found, (int) l.start, (int) l.end, (int) l.crossfade,
                  (double) l.quality);
    return s;
}

std::string describe(const std::string& name, const mvx::SampleBufferPtr& buffer)
{
    std::string line = name;
    if (buffer == nullptr)
        return line + " none\n";
    uint64_t audio = 1469598103934665603ull;
    audio = fnv(fnv(audio, buffer->left), buffer->right);
    char s[400];
    std::snprintf(s, sizeof s, " rate %a frames %d ch %d audio %016llx ", buffer->sampleRate, (int) buffer->numFrames,
                  (int) buffer->numChannels, (unsigned long long) audio);
    line += s;

    const auto r = mvx::analysis::analyse(*buffer);
    std::snprintf(s, sizeof s, " | peak %a rms %a lufs %a trim %d %d tempo %d %a %a %a kind %d gain %a | ",
                  (double) r.peakDb, (double) r.rmsDb, (double) r.loudness, (int) r.trim.start, (int) r.trim.end,
                  (int) r.tempo.found, r.tempo.bpm, r.tempo.beats, (double) r.tempo.confidence, (int) r.kind,
                  (double) r.gainDb);
    line += pitchText(r.pitch) + s + loopText(r.loop) + " | onsets";
    for (int32_t o : r.onsets)
        line += " " + std::to_string(o);

    const auto overview = mvx::analysis::buildOverview(*buffer);
    uint64_t ov = 1469598103934665603ull;
    ov = fnv(fnv(fnv(fnv(ov, overview->min0), overview->max0), overview->min1), overview->max1);
    std::snprintf(s, sizeof s, " | overview %d %016llx", (int) overview->framesPerPoint, (unsigned long long) ov);
    line += s;

    line += " | whole " + pitchText(mvx::analysis::detectPitch(*buffer, {})) + " trim "
            + loopText(mvx::analysis::findLoop(*buffer, r.trim)) + "\n";
    return line;
}
} // namespace

// The buffers to describe with --files: audio files below a folder, or the samples of the first
// presets of a SoundFont.
std::vector<std::pair<std::string, mvx::SampleBufferPtr>> fileBuffers(const juce::File& source)
{
    std::vector<std::pair<std::string, mvx::SampleBufferPtr>> out;
    if (source.hasFileExtension("sf2"))
    {
        juce::MemoryBlock bytes;
        if (! source.loadFileAsData(bytes))
            return out;
        for (int preset = 0; preset < 12; ++preset)
        {
            const auto result = mvx::importer::parseSf2((const unsigned char*) bytes.getData(), bytes.getSize(), preset);
            for (size_t i = 0; i < result.samples.size(); ++i)
                out.push_back({ "sf2 " + std::to_string(preset) + ":" + std::to_string(i), result.samples[i].data });
        }
        return out;
    }
    auto formats = mvx::loader::makeFormats();
    auto files = source.findChildFiles(juce::File::findFiles, true);
    files.sort();
    for (const auto& f : files)
        if (mvx::loader::isAudioFile(f))
        {
            mvx::loader::FileMeta meta;
            juce::String error;
            out.push_back({ f.getRelativePathFrom(source).replaceCharacter(' ', '_').toStdString(),
                            mvx::loader::readAudioLimited(f, *formats, meta, error) });
        }
    return out;
}

// Describes items 0..count-1 on a few threads and prints the lines in item order.
template <typename Describe>
void printAll(size_t count, int threads, Describe describeItem)
{
    std::vector<std::string> lines(count);
    std::atomic<size_t> next { 0 };
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < count;)
            lines[i] = describeItem(i);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (auto& t : pool)
        t.join();
    for (const auto& l : lines)
        std::fputs(l.c_str(), stdout);
    std::fprintf(stderr, "%zu described\n", count);
}

int main(int argc, char** argv)
{
    if (argc > 2 && std::string(argv[1]) == "--files")
    {
        const auto buffers = fileBuffers(juce::File(argv[2]));
        printAll(buffers.size(), argc > 3 ? std::max(1, std::atoi(argv[3])) : 4,
                 [&](size_t i) { return describe(buffers[i].first, buffers[i].second); });
        return 0;
    }

    std::vector<juce::String> ids;
    for (const auto& id : factorytest::allIds())
        ids.push_back(id);
    if (argc > 2)
        ids.erase(std::remove_if(ids.begin(), ids.end(), [&](const juce::String& id) { return ! id.contains(argv[2]); }),
                  ids.end());
    printAll(ids.size(), argc > 1 ? std::max(1, std::atoi(argv[1])) : 4,
             [&](size_t i) { return describe(ids[i].toStdString(), mvx::factory::makeSample(ids[i])); });
    return 0;
}
