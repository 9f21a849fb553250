// Export with samples: a new folder holding the preset and, in "Samples", a byte copy of every sample
// file the instrument uses and a 32-bit float WAV of every sample that has audio but no file of its own.
#include "import/FileWrite.h"
#include "import/RegularFile.h"
#include "import/Sf2Loader.h"
#include "library/Sf2Reference.h"
#include "processor/Log.h"
#include "processor/PluginProcessor.h"
#include "processor/Presets.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <set>

namespace mvx
{
namespace
{
constexpr int kCopyChunkBytes = 1048576;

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

// Anything at all at the path, a dangling link included: an export never writes through one.
bool occupied(const juce::File& file)
{
    struct stat st {};
    return ::lstat(loader::nativePath(file.getFullPathName()).c_str(), &st) == 0;
}

// Never overwrites; false when the processor shuts down half-way, when the source is not a
// regular file or ends before its size, and when the copy is not on the disk whole. A target this
// call created is added to written (and only then: what was there before is never removed).
bool copyFile(const juce::File& source, const juce::File& target, const std::function<bool()>& stop,
              std::vector<juce::File>& written)
{
    auto in = loader::openRegularFile(source);
    if (in == nullptr || occupied(target))
        return false;
    const auto endedEarly = in->endedEarly();
    loader::CheckedFileOutput out(target);
    if (!out.openedOk())
        return false;
    written.push_back(target);
    juce::HeapBlock<char> buffer(kCopyChunkBytes);
    int64_t copied = 0;
    while (true)
    {
        if (stop())
            return false;
        const int n = in->read(buffer.get(), kCopyChunkBytes);
        if (n <= 0)
            break;
        if (!out.write(buffer.get(), (size_t) n))
            return false;
        copied += n;
    }
    return out.finish() && !*endedEarly && copied == in->getTotalLength();
}

bool renderWav(const SampleBuffer& audio, const juce::File& target, std::vector<juce::File>& written)
{
    loader::CheckedFileOutput file(target);
    if (!file.openedOk())
        return false;
    written.push_back(target);
    auto stream = std::make_unique<loader::BorrowedOutput>(file);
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
    writer.reset();   // writes the header's final sizes
    return file.finish() && ok;
}

// A name in the samples folder that this export has not given out and that nothing holds yet.
juce::File uniqueSampleFile(const juce::File& folder, juce::String base, const juce::String& extension,
                            std::set<juce::String>& used)
{
    base = juce::File::createLegalFileName(base);
    if (base.isEmpty())
        base = "Sample";
    auto candidate = folder.getChildFile(base + extension);
    for (int n = 2; used.count(candidate.getFileName().toLowerCase()) != 0 || occupied(candidate); ++n)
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
    if (occupied(package))
    {
        error = exists;
        return false;
    }
    if (!makeFolder(package))
    {
        error = errno == EEXIST || occupied(package) ? exists : "Could not create the folder '" + trimmed + "'.";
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

void Processor::JobBoard::runExport(const LoadRequest& request)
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
    InstrumentModel working;
    std::set<juce::String> used;
    std::vector<juce::File> written;
    int leftOut = 0;
    bool ok = true;
    juce::String error;
    const auto stopping = [this] { return shuttingDown.load(); };
    const juce::String cancelled = "Export cancelled.";

    const auto presetFile = package.getChildFile(request.name + presets::kExtension);
    // a copy or a rendering that runs out of memory fails the export like any other failure
    try
    {
        if (request.model != nullptr)
            working = *request.model;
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
            // only a regular file is copied: a FIFO or a device as a sample would block or never end
            if (!library::isSf2Reference(slot.path) && source != juce::File() && loader::regularFileSize(source) >= 0)
            {
                const auto target = uniqueSampleFile(samples, source.getFileNameWithoutExtension(), source.getFileExtension(), used);
                if (!copyFile(source, target, stopping, written))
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
            if (!renderWav(*slot.data, target, written))
            {
                error = "Could not write '" + target.getFileName() + "'.";
                ok = false;
                break;
            }
            slot.path = target.getFullPathName();
        }

        if (ok && stopping())
        {
            error = cancelled;
            ok = false;
        }
        if (ok)
        {
            // a new file only: a link, a FIFO or anything else found in its place fails the export
            // and stays as it is (a failed write removes only what it created)
            const auto document = presets::toXml(request.name, "User", request.params, working, presetFile);
            const auto text = document != nullptr ? document->toString() : juce::String();
            if (text.isEmpty() || !loader::writeNewFile(presetFile, text.toRawUTF8(), text.getNumBytesAsUTF8()))
            {
                error = "Could not write the preset file.";
                ok = false;
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        error = outOfMemoryText(request);
        ok = false;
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
