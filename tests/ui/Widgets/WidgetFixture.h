#pragma once
// Parameter widgets on the real processor: its parameter tree, its undo history, and what the host sees.
#include "processor/ServicesTestAccess.h"
#include "support/HelpRecorder.h"
#include "support/MouseEvents.h"
#include "support/ScopedEnv.h"
#include "ui/Look.h"
#include "ui/Widgets/Control.h"
#include <gtest/gtest.h>
#include <functional>
#include <memory>

namespace mvx::test
{
// Counts what a host would see of one parameter: gesture starts and ends, and value changes.
struct HostLog : juce::AudioProcessorParameter::Listener
{
    explicit HostLog(juce::RangedAudioParameter& p) : param(p) { param.addListener(this); }
    ~HostLog() override { param.removeListener(this); }
    void parameterValueChanged(int, float) override { ++changes; }
    void parameterGestureChanged(int, bool starting) override { ++(starting ? begins : ends); }

    juce::RangedAudioParameter& param;
    int begins = 0, ends = 0, changes = 0;
};

class WidgetTest : public ::testing::Test
{
protected:
    void TearDown() override { ui::OpenEdits::closeWithin(nullptr); }

    juce::AudioProcessorValueTreeState& tree() { return p.getParameterTree(); }
    juce::RangedAudioParameter& param(const char* id) { return *tree().getParameter(id); }
    float value(const char* id) { return param(id).convertFrom0to1(param(id).getValue()); }
    float normalised(const char* id) { return param(id).getValue(); }
    // As host automation does: no gesture, so no undo step.
    void automate(const char* id, float v) { param(id).setValueNotifyingHost(param(id).convertTo0to1(v)); }
    HostLog& log(const char* id)
    {
        logs.push_back(std::make_unique<HostLog>(param(id)));
        return *logs.back();
    }
    size_t undoSteps() const { return a.undoSize(); }
    // Loads the factory presets in list order until fits() holds; its name, or "" when none fits.
    juce::String loadFactoryPresetWhere(const std::function<bool()>& fits)
    {
        for (int i = 0; i < p.getNumPresets(); ++i)
            if (p.getPreset(i).isFactory)
            {
                p.loadPreset(i);
                if (fits())
                    return p.getPreset(i).name;
            }
        return {};
    }

    static juce::MouseWheelDetails wheel(float dy, float dx = 0.0f, bool reversed = false, bool smooth = false)
    {
        juce::MouseWheelDetails d;
        d.deltaX = dx;
        d.deltaY = dy;
        d.isReversed = reversed;
        d.isSmooth = smooth;
        d.isInertial = false;
        return d;
    }

    IsolatedFolders isolated { "mvx-widgets" };
    Processor p;
    ServicesTestAccess a { p };
    HelpRecorder help;
    std::vector<std::unique_ptr<HostLog>> logs;
};
} // namespace mvx::test
