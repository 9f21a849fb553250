#pragma once
// Coarse questions about a snapshot: "is there text or a mark in this area".
#include <juce_graphics/juce_graphics.h>

namespace mvx::test
{
// Pixels inside the area brighter than the threshold (0..1).
inline int brightPixels(const juce::Image& image, juce::Rectangle<int> area, float threshold = 0.6f)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt(x, y).getBrightness() > threshold)
                ++n;
    return n;
}

// Pixels inside the area darker than the threshold (0..1): dark text on light keys and panels.
inline int darkPixels(const juce::Image& image, juce::Rectangle<int> area, float threshold = 0.5f)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt(x, y).getBrightness() < threshold)
                ++n;
    return n;
}
} // namespace mvx::test
