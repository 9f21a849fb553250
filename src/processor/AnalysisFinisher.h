#pragma once
// Finishes the analysis of samples that were made playable before it (restored states, presets,
// SF2 loads) on worker threads of its own, off the message and the audio thread. The processor
// hands it each model it publishes and takes the results on its timer.
#include "import/AnalysisRecords.h"
#include "processor/model/InstrumentModel.h"
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace mvx
{
class AnalysisFinisher
{
public:
    AnalysisFinisher() = default;
    // Stops the workers; analyses not yet begun are dropped, running ones stop within a step.
    ~AnalysisFinisher();

    struct Result
    {
        std::weak_ptr<const SampleBuffer> buffer;
        analysis::Report report;
        std::shared_ptr<const analysis::Overview> overview;
    };
    using Results = std::map<const SampleBuffer*, Result>;

    // Queues the buffers of the model's pending slots that are neither queued nor finished; those
    // finished before (a model made from an older copy) come back at the next take().
    void request(const InstrumentModel& model);

    // The analyses finished for requested buffers since the last call.
    Results take();

private:
    void work();
    void start();

    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::weak_ptr<const SampleBuffer>> queue;
    std::map<const SampleBuffer*, std::weak_ptr<const SampleBuffer>> queued;   // queued or running
    Results done;    // every finished analysis whose buffer lives
    Results ready;   // finished and not yet taken
    std::vector<std::thread> workers;
    int64_t framesRunning = 0;   // frames of the analyses running now
    std::atomic<bool> stopping { false };   // written under lock, read by running analyses without it
    static constexpr int64_t kFramesAtOnce = 2000000;
};
} // namespace mvx
