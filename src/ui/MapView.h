#pragma once
// The map of zones over keys and velocity, on the map page. So far the grid it draws in and the
// key a file drag would drop on.
#include <juce_gui_basics/juce_gui_basics.h>

namespace mvx::ui
{
class MapView : public juce::Component
{
public:
    // 30 px on the left for the velocity labels, 6 on the right, 4 on top, 16 below for the notes
    juce::Rectangle<float> gridArea() const
    {
        const float gw = std::max(std::max((float) getWidth() - 30.0f, 0.0f) - 6.0f, 0.0f);
        const float gh = std::max(std::max((float) getHeight() - 16.0f, 0.0f) - 4.0f, 0.0f);
        return { 30.0f, 4.0f, gw, gh };
    }

    int dropKey = -1;
};
} // namespace mvx::ui
