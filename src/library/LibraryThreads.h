#pragma once
// The library's two threads (private to the library's sources). Both are stopped by asking and
// waiting, never by force.
#include "import/AudioReader.h"
#include "library/Library.h"
#include <deque>

namespace mvx
{
namespace library::detail
{
// A folder's audio files (hidden ones left out) in natural name order; a missing folder gives none.
juce::Array<juce::File> audioFilesIn(const juce::File& folder);
} // namespace library::detail

class Library::WorkerThread : public juce::Thread
{
public:
    explicit WorkerThread(Library& l) : juce::Thread("MVX Library"), library(l) {}
    void run() override { library.workerLoop(); }

    // the library has set quit and woken the loop
    bool finish(int timeoutMs) { return waitForThreadToExit(timeoutMs); }

private:
    Library& library;
};

class Library::PreviewThread : public juce::Thread
{
public:
    explicit PreviewThread(Library& l) : juce::Thread("MVX Preview"), library(l) {}

    void add(DecodeJob job)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            jobs.push_back(std::move(job));
        }
        wake.notify_all();
    }

    // drops the waiting jobs; the running one sees its generation go stale
    bool finish(int timeoutMs)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            jobs.clear();
            exiting = true;
        }
        wake.notify_all();
        return waitForThreadToExit(timeoutMs);
    }

    void run() override
    {
        std::unique_ptr<juce::AudioFormatManager> formats;
        for (;;)
        {
            DecodeJob job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return exiting || !jobs.empty(); });
                if (exiting)
                    return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            if (formats == nullptr)
                formats = loader::makeFormats();
            library.runDecode(job, *formats);
        }
    }

private:
    Library& library;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<DecodeJob> jobs;
    bool exiting = false;
};
} // namespace mvx
