#pragma once
// The upper area's sample page: the waveform view of the current zone and two rows of controls
// that edit that zone, its sample and the play mode through the processor. The map page is its
// own file.
#include "ui/MapPage.h"
#include "ui/WaveformView.h"
#include "ui/Widgets/PlainButton.h"
#include "ui/Widgets/SegmentBar.h"
#include "ui/Widgets/ValueField.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <map>
#include <memory>

namespace mvx::ui
{
class SamplePage : public juce::Component
{
public:
    SamplePage(UiHost& host, HelpTarget& help);
    ~SamplePage() override;

    // From the refresh: fills every control without running a handler, so it never edits.
    void setModel(ModelPtr model, uint32_t zoneId);
    // Copies the current zone, applies change and sends the copy; nothing without a zone.
    void editZone(const std::function<void(Zone&)>& change);
    void beginEdit();
    void endEdit();
    // A sensitivity chosen during a drag goes out at most once per refresh tick.
    void applyPendingSensitivity();

    void resized() override;
    void layoutRows();
    void paint(juce::Graphics& g) override;

    // Null when none: slice mode gives the first zone, else the zone with zoneId or the first.
    const ZoneModel* currentZone() const;
    const SampleSlot* currentSample() const;

    std::function<void()> onBrowse;
    std::function<void()> onLocate;
    UiHost& host;
    HelpTarget& help;
    WaveformView wave;
    ModelPtr model;
    uint32_t zoneId = 0;
    std::map<juce::String, std::unique_ptr<ValueField>> fields;
    std::map<juce::String, std::unique_ptr<PlainButton>> buttons;
    std::map<juce::String, std::unique_ptr<SegmentBar>> segments;
    ValueField* sensitivityField = nullptr;
    bool editing = false;
    double pendingSensitivity = -1.0;
    double appliedSensitivity = -1.0;
    uint32_t sensitivitySample = 0;
    bool sliceMode = false;
    bool noZone = true;
    juce::Rectangle<int> gridCaptionArea;
    juce::Rectangle<int> sliceCountArea;
    int sliceCount = 0;
    double frameRange = 0.0;   // frames and rate the frame fields were last set up for (0: as built)
    double frameRate = 0.0;

private:
    SegmentBar& segs(const juce::String& id, const juce::String& title, const juce::String& tooltip,
                     const juce::StringArray& names, juce::Colour accent);
    ValueField& field(const juce::String& id, const juce::String& label, const juce::String& tooltip,
                      const ValueField::Spec& spec, juce::Colour accent);
    PlainButton& button(const juce::String& id, const juce::String& label, const juce::String& tooltip, juce::Colour accent);
    void setActive(Control& c, bool on);
    void sensitivityChanged(double v);

    JUCE_DECLARE_NON_COPYABLE(SamplePage)
};

} // namespace mvx::ui
