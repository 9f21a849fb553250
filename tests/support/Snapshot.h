#pragma once
// Headless pictures of components and drawing code: the image to assert pixels on, also written as a PNG
// under the build folder's "snapshots" so a person can look at it.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace mvx::test
{
inline void writePng(const juce::Image& image, const juce::String& name)
{
#ifdef MVX_BINARY_DIR
    const auto dir = juce::File(MVX_BINARY_DIR).getChildFile("snapshots");
    dir.createDirectory();
    const auto file = dir.getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream(image, out);
#else
    juce::ignoreUnused(image, name);
#endif
}

// The component as it paints itself, at scale 1.
inline juce::Image snapshot(juce::Component& c, const juce::String& name)
{
    auto image = c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
    writePng(image, name);
    return image;
}

// What draw paints on a w x h image filled with background first.
inline juce::Image drawn(int w, int h, juce::Colour background, const std::function<void(juce::Graphics&)>& draw,
                         const juce::String& name)
{
    juce::Image image(juce::Image::ARGB, w, h, true);
    {
        juce::Graphics g(image);
        g.fillAll(background);
        draw(g);
    }
    writePng(image, name);
    return image;
}

// Colour components within tol of each other (antialiasing and gradients round differently).
inline ::testing::AssertionResult near(juce::Colour actual, juce::Colour expected, int tol = 3)
{
    const auto d = [](int a, int b) { return std::abs(a - b); };
    if (d(actual.getRed(), expected.getRed()) <= tol && d(actual.getGreen(), expected.getGreen()) <= tol
        && d(actual.getBlue(), expected.getBlue()) <= tol && d(actual.getAlpha(), expected.getAlpha()) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << actual.toDisplayString(true) << ", expected "
                                         << expected.toDisplayString(true);
}

// expected drawn over background at its alpha, as the renderer blends it.
inline juce::Colour over(juce::Colour background, juce::Colour expected)
{
    return background.overlaidWith(expected);
}
} // namespace mvx::test

namespace mvx::test
{
// The component painted over an opaque background (so translucent fills have a known colour beneath),
// through createComponentSnapshot at the given scale. c must have no parent; it has none afterwards.
inline juce::Image snapshotOn(juce::Component& c, juce::Colour background, const juce::String& name, float scale = 1.0f)
{
    struct Backdrop : juce::Component
    {
        juce::Colour colour;
        void paint(juce::Graphics& g) override { g.fillAll(colour); }
    } back;
    jassert(c.getParentComponent() == nullptr);
    back.colour = background;
    back.setOpaque(true);
    back.setSize(c.getWidth(), c.getHeight());
    const auto position = c.getPosition();
    const bool wasVisible = c.isVisible();
    back.addAndMakeVisible(c);
    c.setTopLeftPosition(0, 0);
    auto image = back.createComponentSnapshot(back.getLocalBounds(), true, scale);
    back.removeChildComponent(&c);
    c.setTopLeftPosition(position);
    c.setVisible(wasVisible);
    writePng(image, name);
    return image;
}
} // namespace mvx::test
