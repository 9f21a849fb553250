#pragma once
// Headless pictures of editor components: a snapshot is painted into an image without any
// display, written as PNG beside the build for a person to look at; tests assert a few pixels.
#include <juce_gui_basics/juce_gui_basics.h>

namespace mvx::test
{
inline juce::Image snapshot(juce::Component& component, float scale = 1.0f)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, scale);
}

// Writes build/snapshots/<name>.png and returns the file (nothing when the folder is unknown).
inline juce::File writePng(const juce::Image& image, const juce::String& name)
{
#ifdef MVX_BINARY_DIR
    const juce::File folder(MVX_BINARY_DIR "/snapshots");
    folder.createDirectory();
    const auto file = folder.getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out))
        return file;
#endif
    return {};
}

// Whether two colours match within a tolerance on every channel (antialiasing, gradients).
inline bool near(juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance
           && std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

// Pixels inside the area brighter than the threshold (0..1): "is there text or a mark here".
inline int brightPixels(const juce::Image& image, juce::Rectangle<int> area, float threshold = 0.6f)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt(x, y).getBrightness() > threshold)
                ++n;
    return n;
}
} // namespace mvx::test
