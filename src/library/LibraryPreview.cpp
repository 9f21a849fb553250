// Auditioning a file: decoding on the "MVX Preview" thread, the decode cache, and the hand-over to
// the processor's preview player.
#include "import/AudioReader.h"
#include "library/Library.h"
#include "library/LibraryFolder.h"
#include "library/LibraryThreads.h"
#include <cmath>

namespace mvx
{
// A request ends one of three ways: a path matching the cached one starts at once, another
// playable file is queued for the decoder thread, and anything else leaves the player fading to
// silence.
void Library::preview(const juce::String& path, float startFraction)
{
    ensureStarted(true);
    auto& s = *shared;
    // NaN, infinite and negative fractions become 0. Values of 1 or more become 0.999, so the
    // start stays inside the sample.
    const double start = std::isfinite(startFraction) && startFraction >= 0.0f ? std::min((double) startFraction, 0.999) : 0.0;
    std::unique_ptr<library::PreviewData> fromCache;
    int generation;
    {
        const std::lock_guard<std::mutex> lock(s.previewMutex);
        // Bumped on cache hits too: this turns queued and running decodes stale, so none of them
        // can take over from the sound started below.
        generation = ++s.previewGeneration;
        s.previewPath = path;
        if (s.cachedAudio != nullptr && path == s.cachedPath)
        {
            fromCache = std::make_unique<library::PreviewData>();
            fromCache->audio = s.cachedAudio;
            fromCache->tempo = s.cachedTempo;
            fromCache->start = start;
            fromCache->path = path;
        }
        else
        {
            s.previewLength = 0.0f;
            s.previewOverview.reset();
        }
    }
    if (fromCache != nullptr)
    {
        player.start(std::move(fromCache));
        return;
    }
    // This must come before the job is queued, or it could silence the very decode it asks for.
    player.start(nullptr);   // the pending one goes, the sounding one fades out
    if ((path.startsWithChar('/') || path.startsWithChar('~')) && loader::isAudioFile(juce::File(path)) && !shutDown)
    {
        {
            const std::lock_guard<std::mutex> lock(s.previewMutex);
            s.decodeJobs.push_back({ path, generation, start });
        }
        s.previewWake.notify_all();
    }
}

void Library::Shared::decoderLoop(Shared& s)
{
    std::unique_ptr<juce::AudioFormatManager> formats;
    for (;;)
    {
        DecodeJob job;
        {
            std::unique_lock<std::mutex> lock(s.previewMutex);
            // The predicate also catches jobs queued before the wait began, and spurious wakes.
            s.previewWake.wait(lock, [&s] { return s.quit.load() || !s.decodeJobs.empty(); });
            if (s.quit.load())
                return;
            job = std::move(s.decodeJobs.front());
            s.decodeJobs.pop_front();
        }
        // a decode that runs out of memory ends with nothing to play; the thread takes the next one
        s.guarded(loader::quoted(juce::File(job.path)), [&] {
            // Made with the first job and kept for later ones. Inside the guard, a throw here
            // costs one job, and the next finds the pointer still null and tries again.
            if (formats == nullptr)
                formats = loader::makeFormats();
            s.runDecode(job, *formats);
        });
    }
}

void Library::Shared::runDecode(const DecodeJob& job, juce::AudioFormatManager& formats)
{
    auto current = [this, &job] {
        const std::lock_guard<std::mutex> lock(previewMutex);
        return previewGeneration == job.generation;
    };
    // With jobs 5, 6 and 7 queued and generation 7 current, 5 and 6 end here without opening their
    // files.
    if (!current())
        return;
    if (seams.beforeDecode)
        seams.beforeDecode(job.path);
    const juce::File file(job.path);
    loader::FileMeta meta;
    juce::String error;
    // The callback turns true once a newer preview or a stop has moved the generation on.
    auto audio = loader::readAudioLimited(file, formats, meta, error, 60.0, nullptr, [&current] { return !current(); });
    if (audio == nullptr || audio->numFrames <= 0)
        return;

    auto data = std::make_unique<library::PreviewData>();
    data->audio = audio;
    data->tempo = meta.bpm;
    data->start = job.start;
    data->path = job.path;
    // Written as a negation so that a NaN tempo also falls back to the index, which counts only
    // for a readable loop whose record matches the file's size and time.
    if (!(data->tempo > 0.0))
    {
        int64_t size = 0, modified = 0;
        library::IndexRecord r;
        if (library::fileTimes(file, size, modified) && index.lookup(file.getFullPathName(), size, modified, r)
            && !r.unreadable && r.fingerprint.kind == (int) analysis::SampleKind::loop && r.fingerprint.bpm > 0.0f)
            data->tempo = r.fingerprint.bpm;
    }
    // Built before the lock is taken, so getPreviewState() need not wait for it.
    auto overview = analysis::buildOverview(*audio);

    const std::lock_guard<std::mutex> lock(previewMutex);
    if (previewGeneration != job.generation)
        return;   // also after shutdown: the player may be gone
    // 96000 frames at 48000 Hz give 2 seconds.
    previewLength = audio->sampleRate > 0.0 ? (float) (audio->numFrames / audio->sampleRate) : 0.0f;
    previewOverview = std::move(overview);
    cachedAudio = audio;
    cachedPath = job.path;
    cachedTempo = data->tempo;
    // Started with the lock still held: a stop bumps the generation under the same lock, so its
    // silence comes after this start or prevents it.
    player.start(std::move(data), false);
}

void Library::stopPreview()
{
    {
        // The bump comes first; in the other order a decode finishing in between would start
        // playing after the stop.
        const std::lock_guard<std::mutex> lock(shared->previewMutex);
        ++shared->previewGeneration;
    }
    player.start(nullptr);
}

LibraryHost::PreviewState Library::getPreviewState() const
{
    const auto& s = *shared;
    // The lock makes path, length and overview one matching set. Playing and position are separate
    // atomics and may be slightly newer.
    const std::lock_guard<std::mutex> lock(s.previewMutex);
    PreviewState state;
    state.playing = player.playing.load();
    state.position = player.position.load();
    state.path = s.previewPath;
    state.lengthSeconds = s.previewLength;
    state.overview = s.previewOverview;
    return state;
}
} // namespace mvx
