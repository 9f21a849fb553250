#pragma once
// Records what a component asks to repaint, without a window: JUCE hands every repaint of a
// visible component to its cached image first. The component paints nothing while it is attached.
#include <juce_gui_basics/juce_gui_basics.h>
#include <vector>

namespace mvx::test
{
class RepaintLog : public juce::CachedComponentImage
{
public:
    // Attaches to c (made visible); c keeps the log until it is detached or c goes.
    static RepaintLog& attach(juce::Component& c)
    {
        auto* log = new RepaintLog();
        c.setVisible(true);
        c.setCachedComponentImage(log);
        log->clear();   // taking the image repaints
        return *log;
    }
    static void detach(juce::Component& c) { c.setCachedComponentImage(nullptr); }

    std::vector<juce::Rectangle<int>> areas;
    int wholeRepaints = 0;

    bool nothing() const { return areas.empty() && wholeRepaints == 0; }
    void clear()
    {
        areas.clear();
        wholeRepaints = 0;
    }

    void paint(juce::Graphics&) override {}
    bool invalidateAll() override { return ++wholeRepaints, false; }
    bool invalidate(const juce::Rectangle<int>& area) override { return areas.push_back(area), false; }
    void releaseResources() override {}
};
} // namespace mvx::test
