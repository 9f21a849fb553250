#pragma once
// The key map of the map page (every zone a box over keys and velocities, moved and resized by
// dragging) and the zone list beside it. Both are fed by the refresh and edit through UiHost.
#include "processor/UiHost.h"
#include "ui/Widgets/Control.h"
#include <juce_gui_basics/juce_gui_basics.h>

namespace mvx::ui
{
// One of eight fixed colours, by the position of a zone's sample in the model's sample list.
juce::Colour zoneColour(int index);
// The colour of a zone of model: zones playing one sample share it; a zone without a slot takes 0's.
juce::Colour zoneColourIn(const InstrumentModel& model, const ZoneModel& zone);
// The zone with that id, or null (no model, no such zone).
const ZoneModel* zoneWithId(const ModelPtr& model, uint32_t id);

// The colours of a model's zones in model order, as zoneColourIn gives them: worked out in one pass
// and kept until another model comes (a paint would otherwise search the samples for every zone).
class ZoneColours
{
public:
    const std::vector<juce::Colour>& of(const ModelPtr& model);

private:
    ModelPtr madeFor;
    std::vector<juce::Colour> colours;
};

class MapView : public Control
{
public:
    enum class DragMode : int32_t { none = 0, move = 1, lowKey = 2, highKey = 3, highVelocity = 4, lowVelocity = 5 };

    MapView(UiHost& host, HelpTarget& help);
    ~MapView() override;

    // 30 px on the left for the velocity labels, 6 on the right, 4 on top, 16 below for the notes
    juce::Rectangle<float> gridArea() const;
    // The zone's box on the grid: keys loKey..hiKey across, velocities loVel..hiVel upwards.
    juce::Rectangle<float> zoneBox(const Zone& zone) const;
    // The zone a press at p would take: the selected one near its box first, else the topmost.
    const ZoneModel* zoneAt(juce::Point<float> p) const;
    // What a press at p on the zone's box would drag (p within 2 px of the box). A box at most 8 px
    // wide (or high) moves from inside and resizes from the strip just outside its edge, or from
    // inside with edgeKey (Ctrl) held by the nearer edge; larger boxes take an edge within 5 px.
    DragMode partAt(const Zone& zone, juce::Point<float> p, bool edgeKey = false) const;

    void setModel(ModelPtr newModel, uint32_t selected);

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

    UiHost& host;
    ModelPtr model;
    uint32_t selectedZone = 0;
    // written by the drop preview, which repaints
    int dropKey = -1;
    Zone dragZone;
    Zone dragOrigin;
    DragMode dragMode = DragMode::none;
    juce::Point<float> downPosition;
    bool editOpen = false;

private:
    void closeEdit();
    float keyX(int key) const;
    ZoneColours colours;
    float velocityY(int velocity) const;
};

class ZoneList : public Control
{
public:
    static constexpr float kRowHeight = 22.0f;

    ZoneList(UiHost& host, HelpTarget& help);

    void setModel(ModelPtr newModel, uint32_t selected);

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint(juce::Graphics& g) override;

    UiHost& host;
    ModelPtr model;
    uint32_t selectedZone = 0;
    // pixels the rows are scrolled up, 0 or more
    float scroll = 0.0f;
};
} // namespace mvx::ui
