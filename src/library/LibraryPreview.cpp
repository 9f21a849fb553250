// Auditioning a file: decoding on the "MVX Preview" thread, the decode cache, and the hand-over to
// the processor's preview player.
#include "import/AudioReader.h"
#include "library/Library.h"
#include "library/LibraryFolder.h"
#include "library/LibraryThreads.h"
#include <cmath>

namespace mvx
{
void Library::preview(const juce::String& path, float startFraction)
{
    ensureStarted(true);
    const double start = std::isfinite(startFraction) && startFraction >= 0.0f ? std::min((double) startFraction, 0.999) : 0.0;
    std::unique_ptr<library::PreviewData> fromCache;
    int generation;
    {
        const std::lock_guard<std::mutex> lock(previewMutex);
        generation = ++previewGeneration;
        previewPath = path;
        if (cachedAudio != nullptr && path == cachedPath)
        {
            fromCache = std::make_unique<library::PreviewData>();
            fromCache->audio = cachedAudio;
            fromCache->tempo = cachedTempo;
            fromCache->start = start;
            fromCache->path = path;
        }
        else
        {
            previewLength = 0.0f;
            previewOverview.reset();
        }
    }
    if (fromCache != nullptr)
    {
        player.start(std::move(fromCache));
        return;
    }
    player.start(nullptr);   // the pending one goes, the sounding one fades out
    if ((path.startsWithChar('/') || path.startsWithChar('~')) && loader::isAudioFile(juce::File(path))
        && previewPool != nullptr)
        previewPool->add({ path, generation, start });
}

void Library::runDecode(const DecodeJob& job, juce::AudioFormatManager& formats)
{
    auto current = [this, &job] {
        const std::lock_guard<std::mutex> lock(previewMutex);
        return previewGeneration == job.generation;
    };
    if (!current())
        return;
    const juce::File file(job.path);
    loader::FileMeta meta;
    juce::String error;
    auto audio = loader::readAudioLimited(file, formats, meta, error, 60.0, nullptr, [&current] { return !current(); });
    if (audio == nullptr || audio->numFrames <= 0)
        return;

    auto data = std::make_unique<library::PreviewData>();
    data->audio = audio;
    data->tempo = meta.bpm;
    data->start = job.start;
    data->path = job.path;
    if (!(data->tempo > 0.0))
    {
        int64_t size = 0, modified = 0;
        library::IndexRecord r;
        if (library::fileTimes(file, size, modified) && index.lookup(file.getFullPathName(), size, modified, r)
            && !r.unreadable && r.fingerprint.kind == (int) analysis::SampleKind::loop && r.fingerprint.bpm > 0.0f)
            data->tempo = r.fingerprint.bpm;
    }
    auto overview = analysis::buildOverview(*audio);

    const std::lock_guard<std::mutex> lock(previewMutex);
    if (previewGeneration != job.generation)
        return;
    previewLength = audio->sampleRate > 0.0 ? (float) (audio->numFrames / audio->sampleRate) : 0.0f;
    previewOverview = std::move(overview);
    cachedAudio = audio;
    cachedPath = job.path;
    cachedTempo = data->tempo;
    player.start(std::move(data));
}

void Library::stopPreview()
{
    {
        const std::lock_guard<std::mutex> lock(previewMutex);
        ++previewGeneration;
    }
    player.start(nullptr);
}

LibraryHost::PreviewState Library::getPreviewState() const
{
    const std::lock_guard<std::mutex> lock(previewMutex);
    PreviewState s;
    s.playing = player.playing.load();
    s.position = player.position.load();
    s.path = previewPath;
    s.lengthSeconds = previewLength;
    s.overview = previewOverview;
    return s;
}
} // namespace mvx
