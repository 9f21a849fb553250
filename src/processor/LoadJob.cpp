// The load job: the paths of one drop into one outcome, on the loader thread. It changes nothing of
// the processor's model; the outcome is applied on the message thread (ApplyJobs.cpp).
#include "import/AudioImport.h"
#include "import/AudioReader.h"
#include "import/PathExpansion.h"
#include "import/Sf2Loader.h"
#include "import/SfzImport.h"
#include "library/Sf2Reference.h"
#include "processor/PluginProcessor.h"
#include <algorithm>

namespace mvx
{
namespace
{
// Looks only at the first character, so an empty string, a relative path and a "factory:" name all
// fail. runLoad asks this before it builds a juce::File from a dropped path, since that
// constructor expects an absolute one.
bool namesFile(const juce::String& path)
{
    return path.startsWithChar('/') || path.startsWithChar('~');
}

// ".sf3" too, so that the loader can say why it does not play
bool isSf2Source(const juce::String& path)
{
    return library::isSf2Reference(path) || juce::File::createFileWithoutCheckingPath(path).hasFileExtension(".sf2;.sf3");
}
} // namespace

// Apart from a request already stale on entry, each path through here fills one outcome and ends
// in handOver. An exception leaves through runPosted, which reports it in an outcome of its own.
void Processor::JobBoard::runLoad(const LoadRequest& request)
{
    if (jobCancelled(request))
        return;
    // Both callbacks hold request by reference, so they are good only while this call runs.
    const loader::CancelFn cancel = [this, &request] { return jobCancelled(request); };
    const loader::ProgressFn progress = [this, &request](float fraction, const juce::String& text) {
        jobProgressed(request, fraction, text);
    };

    auto outcome = std::make_unique<LoadOutcome>();
    outcome->request = request;
    // A reference into the outcome: assigning an importer's result to bundle below fills the
    // outcome itself.
    auto& bundle = outcome->bundle;

    const auto* presetPath = std::find_if(request.paths.begin(), request.paths.end(), [](const juce::String& p) {
        return namesFile(p) && juce::File(p).hasFileExtension(".mvxpreset");
    });
    if (presetPath != request.paths.end())
    {
        // a preset wins over everything else in the drop
        const juce::File file(*presetPath);
        outcome->isPreset = true;
        outcome->presetFile = file.getFullPathName();
        progress(0.1f, "Loading " + file.getFileName());
        if (presets::readFile(file, outcome->contents))
        {
            resolveContents(outcome->contents, file);
            bundle.ok = true;
        }
        else
            bundle.error = "Could not read the preset '" + file.getFileName() + "'.";
    }
    else
    {
        // The first .sfz and the first SF2 source win and later ones are ignored, while audio
        // files are all kept in expanded order.
        juce::String sfz, sf2;
        juce::StringArray audio;
        for (const auto& path : loader::expandPaths(request.paths))
        {
            const auto file = juce::File::createFileWithoutCheckingPath(path);
            if (file.hasFileExtension(".sfz"))
            {
                if (sfz.isEmpty())
                    sfz = path;
            }
            else if (isSf2Source(path))
            {
                if (sf2.isEmpty())
                    sf2 = path;
            }
            else if (loader::isAudioFile(file))
                audio.add(path);
        }

        const auto formats = loader::makeFormats();
        // The order of these tests is the priority. A zone replacement takes the first audio file
        // even beside an .sfz; otherwise .sfz beats SF2, and SF2 beats loose audio. With a.wav,
        // b.sfz and c.sfz, a plain load imports b.sfz alone.
        if (request.target == (int32_t) LoadTarget::replaceZoneSample && !audio.isEmpty())
            bundle = loader::importAudio(juce::StringArray(audio[0]), *formats, cancel, progress);
        else if (sfz.isNotEmpty())
            bundle = loader::importSfz(juce::File(sfz), *formats, cancel, progress);
        else if (sf2.isNotEmpty())
        {
            // A negative preset number, such as this starting value, becomes preset 0 in the call
            // below.
            int preset = -1;
            const auto file = loader::splitSf2Path(sf2, preset);
            bundle = loader::importSf2(file, std::max(preset, 0), cancel, progress);
        }
        else if (!audio.isEmpty())
            bundle = loader::importAudio(audio, *formats, cancel, progress);
        else
            bundle.error = "No supported files found.";
    }

    // No cancel check is needed after the import: handOver drops an outcome whose ticket is no
    // longer current.
    handOver(std::move(outcome));
}
} // namespace mvx
