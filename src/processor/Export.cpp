// Export with samples: a new folder holding the preset and, in "Samples", a byte copy of every sample
// file the instrument uses and a 32-bit float WAV of every sample that has audio but no file of its own.
#include "import/Sf2Loader.h"
#include "library/Sf2Reference.h"
#include "processor/Log.h"
#include "processor/PluginProcessor.h"
#include "processor/Presets.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <sys/stat.h>
#include <algorithm>
#include <set>

namespace mvx
{
namespace
{
constexpr int kCopyChunkBytes = 1048576;
constexpr int kOutputBufferBytes = 32768;

bool makeFolder(const juce::File& folder)
{
    return ::mkdir(folder.getFullPathName().toRawUTF8(), 0755) == 0;
}

// Removes the export's folders again where they are empty: nothing that was there before goes.
void removeEmptyFolders(const juce::File& package)
{
    package.getChildFile("Samples").deleteFile();
    package.deleteFile();
}

// Never overwrites; false when the processor shuts down half-way.
bool copyFile(const juce::File& source, const juce::File& target, const std::function<bool()>& stop)
{
    juce::FileInputStream in(source);
    if (!in.openedOk() || target.exists())
        return false;
    juce::FileOutputStream out(target, kOutputBufferBytes);
    if (!out.openedOk())
        return false;
    juce::HeapBlock<char> buffer(kCopyChunkBytes);
    int64_t copied = 0;
    while (true)
    {
        if (stop())
            return false;
        const int n = in.read(buffer.get(), kCopyChunkBytes);
        if (n <= 0)
            break;
        if (!out.write(buffer.get(), (size_t) n))
            return false;
        copied += n;
    }
    out.flush();
    return out.getStatus().wasOk() && copied >= source.getSize();
}

bool renderWav(const SampleBuffer& audio, const juce::File& target)
{
    auto stream = std::make_unique<juce::FileOutputStream>(target, kOutputBufferBytes);
    if (!stream->openedOk())
        return false;
    const int channels = audio.numChannels == 2 ? 2 : 1;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), audio.sampleRate, (unsigned int) channels, 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();   // the writer owns it now
    // never past what a channel holds
    int64_t frames = std::min<int64_t>(audio.numFrames, (int64_t) audio.left.size());
    if (channels == 2)
        frames = std::min<int64_t>(frames, (int64_t) audio.right.size());
    const float* data[2] = { audio.left.data(), channels == 2 ? audio.right.data() : nullptr };
    const bool ok = frames <= 0 || writer->writeFromFloatArrays(data, channels, (int) frames);
    writer.reset();   // closes the file
    return ok;
}

// A name in the samples folder that this export has not given out and that nothing holds yet.
juce::File uniqueSampleFile(const juce::File& folder, juce::String base, const juce::String& extension,
                            std::set<juce::String>& used)
{
    base = juce::File::createLegalFileName(base);
    if (base.isEmpty())
        base = "Sample";
    auto candidate = folder.getChildFile(base + extension);
    for (int n = 2; used.count(candidate.getFileName().toLowerCase()) != 0 || candidate.exists(); ++n)
        candidate = folder.getChildFile(base + " " + juce::String(n) + extension);
    used.insert(candidate.getFileName().toLowerCase());
    return candidate;
}
} // namespace

bool Processor::exportPresetWithSamples(const juce::File& folder, const juce::String& name, juce::String& error)
{
    error.clear();
    if (!presets::isValidName(name))
    {
        error = "Please use a name without path characters.";
        return false;
    }
    const auto trimmed = name.trim();
    const auto path = folder.getFullPathName();
    if (path.isEmpty() || !(path.startsWithChar('/') || path.startsWithChar('~')) || !folder.isDirectory())
    {
        error = "The target folder does not exist.";
        return false;
    }
    const auto package = folder.getChildFile(trimmed);
    const juce::String exists = "A folder named '" + trimmed + "' already exists there.";
    if (package.exists())
    {
        error = exists;
        return false;
    }
    if (!makeFolder(package))
    {
        error = package.exists() ? exists : "Could not create the folder '" + trimmed + "'.";
        return false;
    }
    if (!makeFolder(package.getChildFile("Samples")))
    {
        package.deleteFile();
        error = "Could not create the folder '" + trimmed + "'.";
        return false;
    }

    const auto snapshot = capture();
    LoadRequest request;
    request.kind = (int32_t) JobKind::exportWithSamples;
    request.folder = package.getFullPathName();
    request.name = trimmed;
    request.model = snapshot.model;
    request.params = snapshot.params;
    request.ticket = jobTicket.load();
    {
        // an export still queued at shut-down never runs: its folders are removed then
        std::lock_guard<std::mutex> lock(jobStatusLock);
        unstartedExports.push_back(request.folder);
    }
    setMessage("Exporting '" + trimmed + "' with its samples...", false);
    startJob(std::move(request));
    return true;
}

void Processor::runExport(const LoadRequest& request)
{
    {
        std::lock_guard<std::mutex> lock(jobStatusLock);
        unstartedExports.erase(std::remove(unstartedExports.begin(), unstartedExports.end(), request.folder),
                               unstartedExports.end());
    }
    auto outcome = std::make_unique<LoadOutcome>();
    outcome->request = request;
    const juce::File package(request.folder);
    const auto samples = package.getChildFile("Samples");
    InstrumentModel working = request.model != nullptr ? *request.model : InstrumentModel();
    std::set<juce::String> used;
    std::vector<juce::File> written;
    int leftOut = 0;
    bool ok = true;
    juce::String error;
    const auto stopping = [this] { return shuttingDown.load(); };
    const juce::String cancelled = "Export cancelled.";

    const int count = (int) working.samples.size();
    for (int i = 0; i < count && ok; ++i)
    {
        if (stopping())
        {
            error = cancelled;
            ok = false;
            break;
        }
        jobProgress.exchange(std::min(1.0f, (float) i / (float) std::max(1, count)));
        {
            std::lock_guard<std::mutex> lock(jobStatusLock);
            jobStatusText = "Exporting " + juce::String(i + 1) + " of " + juce::String(count);
        }
        auto& slot = working.samples[(size_t) i];
        if (slot.path.startsWith("factory:"))
            continue;   // a built-in sample is its path
        int preset = -1;
        const auto source = loader::splitSf2Path(slot.path, preset);
        if (!library::isSf2Reference(slot.path) && source != juce::File() && source.existsAsFile())
        {
            const auto target = uniqueSampleFile(samples, source.getFileNameWithoutExtension(), source.getFileExtension(), used);
            written.push_back(target);
            if (!copyFile(source, target, stopping))
            {
                error = stopping() ? cancelled : "Could not copy '" + source.getFileName() + "'.";
                ok = false;
                break;
            }
            slot.path = target.getFullPathName();
            continue;
        }
        if (slot.data == nullptr)
        {
            ++leftOut;   // kept in the preset under its old path
            continue;
        }
        const auto target = uniqueSampleFile(samples, slot.name, ".wav", used);
        written.push_back(target);
        if (!renderWav(*slot.data, target))
        {
            error = "Could not write '" + target.getFileName() + "'.";
            ok = false;
            break;
        }
        slot.path = target.getFullPathName();
    }

    const auto presetFile = package.getChildFile(request.name + presets::kExtension);
    if (ok && stopping())
    {
        error = cancelled;
        ok = false;
    }
    if (ok)
    {
        written.push_back(presetFile);
        const auto document = presets::toXml(request.name, "User", request.params, working, presetFile);
        if (document == nullptr || !document->writeTo(presetFile))
        {
            error = "Could not write the preset file.";
            ok = false;
        }
    }

    if (ok)
    {
        outcome->exportMessage = "Exported '" + request.name + "' with its samples"
                               + (leftOut == 0 ? juce::String(".")
                                               : "; " + juce::String(leftOut)
                                                     + (leftOut == 1 ? " missing sample was" : " missing samples were")
                                                     + " left out.");
        log::write("Preset exported: " + presetFile.getFullPathName());
    }
    else
    {
        for (auto& file : written)
            file.deleteFile();
        removeEmptyFolders(package);
        outcome->exportMessage = "Export failed: " + error;
        log::write("Export failed: " + package.getFullPathName() + ": " + error);
    }
    outcome->exportOk = ok;
    handOver(std::move(outcome));
}

void Processor::removeUnstartedExports()
{
    std::vector<juce::String> folders;
    {
        std::lock_guard<std::mutex> lock(jobStatusLock);
        folders.swap(unstartedExports);
    }
    for (auto& folder : folders)
        removeEmptyFolders(juce::File(folder));
}
} // namespace mvx
