#pragma once
// Runs the message loop for a while, so timers, async updates and window events arrive in a test.
#include <juce_events/juce_events.h>
#include <functional>

namespace juce
{
// JUCE's own step of the Linux message loop (what runDispatchLoop repeats).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace mvx::test
{
inline void pumpMessages(int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    do
    {
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    } while (juce::Time::getMillisecondCounter() < end);
}

// Runs the message loop until done() holds or milliseconds have passed; true when it held. For waits on
// what a window shows, which a loaded machine can take long to get to.
inline bool pumpUntil(const std::function<bool()>& done, int milliseconds = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        pumpMessages(10);
    }
    return true;
}
} // namespace mvx::test
