#pragma once
// Records what a component asks to repaint, without a window: JUCE hands every repaint of a component,
// and of its children, to the component's cached image first.
#include <juce_gui_basics/juce_gui_basics.h>
#include <vector>

namespace mvx::test
{
struct RepaintLog : juce::CachedComponentImage
{
    // Installs itself on c (which owns it from then on); c must be visible for repaints to count.
    static RepaintLog& on(juce::Component& c)
    {
        auto* log = new RepaintLog();
        c.setCachedComponentImage(log);
        log->clear();   // installing repaints once
        return *log;
    }

    void paint(juce::Graphics&) override {}
    bool invalidateAll() override
    {
        ++whole;
        return false;   // recorded only: nothing is painted
    }
    bool invalidate(const juce::Rectangle<int>& area) override
    {
        areas.push_back(area);
        return false;
    }
    void releaseResources() override {}
    void clear()
    {
        whole = 0;
        areas.clear();
    }

    int whole = 0;                           // repaints of the whole component
    std::vector<juce::Rectangle<int>> areas; // repaints of parts: its own, or its children's
};
} // namespace mvx::test
