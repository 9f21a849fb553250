/*
 * Analyses samples on background workers and writes the results into the models that use them.
 * request() queues a model's pending buffers, a worker puts each finished analysis into done and
 * ready, take() empties ready, and applyAnalyses() fills copies of the current model and of those
 * kept in the undo history, A/B slots and marks. The maps are keyed by buffer address and share
 * one mutex with the queue, while the analysis itself runs outside it. Waiting buffers are held
 * weakly, so queued work keeps no unused audio in memory. completeAnalyses() bypasses the workers
 * and analyses on the calling thread.
 */
#include "processor/AnalysisFinisher.h"
#include "import/AttachData.h"
#include "processor/PluginProcessor.h"
#include <algorithm>
#include <system_error>
#if JUCE_LINUX
 #include <sys/resource.h>
 #include <sys/syscall.h>
 #include <unistd.h>
#endif

namespace mvx
{
namespace
{
template <typename Map>
void dropExpired(Map& map)
{
    for (auto it = map.begin(); it != map.end();)
        it = it->second.buffer.expired() ? map.erase(it) : std::next(it);
}

// A buffer freed and another allocated at the same address would match by key alone; comparing the
// locked pointer tells them apart.
bool isLive(const std::weak_ptr<const SampleBuffer>& weak, const SampleBufferPtr& buffer)
{
    return weak.lock() == buffer;
}
} // namespace

AnalysisFinisher::~AnalysisFinisher()
{
    {
        // stopping is set under the lock so that a worker between its test and its wait cannot
        // miss the wake-up. The join has to end before the members the workers use are destroyed.
        const std::lock_guard<std::mutex> guard(lock);
        stopping = true;
        queue.clear();
    }
    wake.notify_all();
    for (auto& t : workers)
        t.join();
}

// request() calls this while holding the lock, so new workers wait at it until the queue is ready.
void AnalysisFinisher::start()
{
    // as many as there are cores to share, at most 4; started on the first request
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned count = std::min(cores, 4u);
    try
    {
        while (workers.size() < count)
            workers.emplace_back([this] { work(); });
    }
    catch (const std::system_error&)
    {
        // fewer workers than asked for; with none the analyses wait for a later request
    }
}

void AnalysisFinisher::request(const InstrumentModel& model)
{
    bool added = false;
    {
        const std::lock_guard<std::mutex> guard(lock);
        dropExpired(done);
        for (auto it = queued.begin(); it != queued.end();)
            it = it->second.expired() ? queued.erase(it) : std::next(it);
        for (const auto& slot : model.samples)
        {
            if (!loader::analysisPending(slot))
                continue;
            const auto* key = slot.data.get();
            if (const auto d = done.find(key); d != done.end() && isLive(d->second.buffer, slot.data))
            {
                // Finished for an older model whose copy was still pending: handed out again
                // without a second analysis.
                ready[key] = d->second;
                continue;
            }
            if (const auto q = queued.find(key); q != queued.end() && isLive(q->second, slot.data))
                continue;
            queued[key] = slot.data;
            queue.push_back(slot.data);
            added = true;
        }
        if (added && workers.empty())
            start();
    }
    if (added)
        wake.notify_all();
}

AnalysisFinisher::Results AnalysisFinisher::take()
{
    const std::lock_guard<std::mutex> guard(lock);
    Results out;
    // done keeps its own entries, so emptying ready loses no finished analysis.
    out.swap(ready);
    dropExpired(out);
    return out;
}

void AnalysisFinisher::work()
{
#if JUCE_LINUX
    // below the host's own threads: of all the work around a restore, this is what can wait
    setpriority(PRIO_PROCESS, (id_t) syscall(SYS_gettid), 10);
#endif
    for (;;)
    {
        SampleBufferPtr buffer;
        int64_t frames = 0;
        {
            std::unique_lock<std::mutex> guard(lock);
            // the analysis of a long sample holds several copies of it: a few million frames at a
            // time keep that memory small beside the samples themselves
            const auto canStart = [this] {
                // Admission goes by size: with 1500000 frames running, a sample of 600000 waits
                // because 2100000 exceeds the limit, while one of 500000 may start. A sample above
                // the limit starts when nothing else runs. An expired entry passes so that it can
                // be popped.
                if (stopping || queue.empty())
                    return stopping.load();
                const auto next = queue.front().lock();
                return next == nullptr || framesRunning == 0 || framesRunning + next->numFrames <= kFramesAtOnce;
            };
            wake.wait(guard, canStart);
            if (stopping)
                return;
            // The strong reference keeps the audio alive through the analysis, even if the last
            // model drops it.
            buffer = queue.front().lock();
            queue.pop_front();
            if (buffer == nullptr)
                continue;   // no model holds it any more
            frames = buffer->numFrames;
            framesRunning += frames;
        }
        SampleSlot slot;
        slot.data = buffer;
        try
        {
            // asked to stop, it leaves the sample within a step of its analysis and keeps nothing
            if (!loader::finishAnalysis(slot, [this] { return stopping.load(std::memory_order_relaxed); }))
                slot.overview.reset();
        }
        catch (...)
        {
            // out of memory: the slot keeps playing without its analysis
            slot.overview.reset();
        }
        {
            const std::lock_guard<std::mutex> guard(lock);
            framesRunning -= frames;
            // Removed after a failure too, so a later request can queue the buffer again.
            queued.erase(buffer.get());
            if (slot.overview != nullptr)
            {
                Result r { buffer, slot.report, slot.overview };
                done[buffer.get()] = r;
                ready[buffer.get()] = std::move(r);
            }
        }
        // The frames given back may let a waiting worker start the sample at the front.
        wake.notify_all();
    }
}

// ---- the processor's side: results into its models ---------------------------------------------

bool Processor::analysisPending() const
{
    const ModelPtr model = getModel();
    if (model != nullptr)
        for (const auto& slot : model->samples)
            if (loader::analysisPending(slot))
                return true;
    return false;
}

void Processor::finishAnalyses()
{
    if (analyses == nullptr)
        return;
    const ModelPtr model = getModel();
    // A model already requested is not queued again at each call. The weak reference avoids
    // keeping an old model alive for this test.
    if (model != nullptr && model != lastAnalysisRequest.lock())
    {
        lastAnalysisRequest = model;
        analyses->request(*model);
    }
    applyAnalyses(analyses->take());
}

void Processor::completeAnalyses()
{
    const ModelPtr model = getModel();
    if (model == nullptr)
        return;
    AnalysisFinisher::Results results;
    // One analysis serves all slots that share a buffer.
    for (const auto& slot : model->samples)
        if (loader::analysisPending(slot) && results.count(slot.data.get()) == 0)
        {
            SampleSlot scratch;
            scratch.data = slot.data;
            loader::finishAnalysis(scratch);
            results[slot.data.get()] = { slot.data, scratch.report, scratch.overview };
        }
    applyAnalyses(results);
}

void Processor::applyAnalyses(const AnalysisFinisher::Results& results)
{
    if (results.empty())
        return;
    const juce::ScopedLock state(stateLock);
    // each model that holds a finished sample becomes one filled copy wherever it is kept
    std::map<const InstrumentModel*, ModelPtr> filled;
    auto fill = [&](ModelPtr& m) {
        if (m == nullptr)
            return;
        // Snapshots that share a model go on sharing its filled copy, and a model with nothing to
        // fill is remembered as itself.
        auto found = filled.find(m.get());
        if (found == filled.end())
        {
            std::shared_ptr<InstrumentModel> copy;
            for (size_t i = 0; i < m->samples.size(); ++i)
            {
                const auto& slot = m->samples[i];
                if (!loader::analysisPending(slot))
                    continue;
                const auto r = results.find(slot.data.get());
                if (r == results.end() || r->second.buffer.lock() != slot.data)
                    continue;
                // Copied at the first slot that gets a result, since published models are not
                // changed in place.
                if (copy == nullptr)
                    copy = std::make_shared<InstrumentModel>(*m);
                copy->samples[i].report = r->second.report;
                copy->samples[i].overview = r->second.overview;
            }
            found = filled.emplace(m.get(), copy != nullptr ? ModelPtr(copy) : m).first;
        }
        m = found->second;
    };
    auto fillSnapshot = [&](Snapshot& s) { fill(s.model); };
    auto fillMark = [&](Mark& mark) {
        fillSnapshot(mark.state);
        fillSnapshot(mark.display.baseline);
        for (auto& s : mark.slots)
            fillSnapshot(s);
    };

    ModelPtr current = getModel();
    const ModelPtr before = current;
    fill(current);
    {
        const juce::ScopedLock lock(historyLock);
        fillSnapshot(presetDisplay.baseline);
        for (auto& s : abSlots)
            fillSnapshot(s);
        for (auto* steps : { &history.undo, &history.redo })
            for (auto& step : *steps)
            {
                fillSnapshot(step.before);
                fillSnapshot(step.after);
                fillSnapshot(step.displayBefore.baseline);
                fillSnapshot(step.displayAfter.baseline);
                for (auto& s : step.slotsBefore)
                    fillSnapshot(s);
                for (auto& s : step.slotsAfter)
                    fillSnapshot(s);
            }
        fillMark(fullMark);
        fillMark(compoundMark);
        fillMark(gestureMark);
    }
    if (current != before)
    {
        // Marks the filled copy as requested; otherwise the next finishAnalyses() would go through
        // it again.
        lastAnalysisRequest = current;
        publishModel(current);
    }
}
} // namespace mvx
