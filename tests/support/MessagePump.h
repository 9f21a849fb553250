#pragma once
// Runs the message loop for a while, so timers, async updates and window events arrive in a test.
#include <juce_events/juce_events.h>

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
} // namespace mvx::test
