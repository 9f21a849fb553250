/*
 * Paints levels that others store in the meters' public fields, mapping decibels to bar lengths.
 * There is no timer, smoothing or peak logic here, and writing a field repaints nothing, so the
 * writer has to trigger the repaint as well.
 */
#include "ui/Widgets/Meters.h"
#include "ui/Look.h"
#include <algorithm>

namespace mvx::ui
{
OutputMeter::OutputMeter(HelpTarget& h, const juce::String& title, const juce::String& tooltip) : Control(h, title, tooltip) {}

void OutputMeter::paint(juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    g.setColour(col::panelDeep);
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, 5.0f);
    g.setColour(col::border.withAlpha((juce::uint8) 0xcc));
    g.drawRoundedRectangle(boxOf(*this), 5.0f, 1.0f);

    const float B = std::max(std::max(w - 12.0f, 0.0f) - 12.0f, 0.0f);
    // The bars keep 7 px above and below and 3 px between them: h = 40 gives (26 - 3) / 2 = 11.5
    // each.
    const float H = (std::max(h - 14.0f, 0.0f) - 3.0f) / 2.0f;
    const auto bar = [&](float y, float level, float peak) {
        g.setColour(col::border);
        g.fillRoundedRectangle(6.0f, y, B, H, 1.5f);
        // Linear in decibels from -60 to 0: -15 dB fills 0.75 of the bar, and the initial -70 is
        // clamped to an empty one.
        const float f = juce::jlimit(0.0f, 1.0f, (level + 60.0f) / 60.0f);
        if (f * B > 0.0f)
        {
            // The level picks one colour for the whole bar, not for the section above a threshold.
            g.setColour(level > -0.5f ? col::warn : level > -6.0f ? col::caution : col::output);
            g.fillRoundedRectangle(6.0f, y, f * B, H, 1.5f);
        }
        if (peak > -60.0f)
        {
            g.setColour(col::text.withAlpha((juce::uint8) 0xcc));
            g.fillRect(6.0f + juce::jlimit(0.0f, 1.0f, (peak + 60.0f) / 60.0f) * B - 1.0f, y, 1.5f, H);
        }
    };
    bar(7.0f, levelLeft, peakLeft);
    bar(7.0f + H + 3.0f, levelRight, peakRight);

    const juce::Point<float> lamp(w - 9.0f, h / 2.0f);
    if (limit > 0.0f)
    {
        g.setColour(col::caution.withAlpha((juce::uint8) 0x59));
        g.fillEllipse(lamp.x - 6.0f, lamp.y - 6.0f, 12.0f, 12.0f);
        g.setColour(col::caution);
    }
    else
    {
        g.setColour(col::dim);
    }
    g.fillEllipse(lamp.x - 3.0f, lamp.y - 3.0f, 6.0f, 6.0f);
}

ReductionMeter::ReductionMeter(HelpTarget& h, const juce::String& title, const juce::String& tooltip, juce::Colour colour)
    : Control(h, title, tooltip)
{
    accent = colour;
}

void ReductionMeter::paint(juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight(), r = reductionDb;
    drawCaption(g, "GR", { 0.0f, 0.0f, 22.0f, h }, col::label, 8.5f, juce::Justification::centredLeft, 0.12f);

    // The 72 px are 24 for the caption, 4 of gap and 44 for the reading: w = 200 gives a track of
    // 128 and text from x = 156.
    const float T = w - 72.0f;
    g.setColour(col::border);
    g.fillRoundedRectangle(24.0f, h / 2.0f - 3.0f, T, 6.0f, 2.0f);
    // 9 dB fills half the track; the fill is anchored at the right end and grows leftwards.
    const float length = juce::jlimit(0.0f, 1.0f, r / 18.0f) * T;
    if (length > 0.5f)
    {
        g.setColour(accent);
        g.fillRoundedRectangle(24.0f + T - length, h / 2.0f - 3.0f, length, 6.0f, 2.0f);
    }

    g.setColour(r > 0.05f ? col::text : col::label);
    g.setFont(font(10.5f, Weight::demiBold, 0.0f));
    const float x = 24.0f + T + 4.0f;
    // Reductions under 0.05 would round to zero, so they print a plain "0.0" without a minus sign;
    // 3.24 prints "-3.2 dB".
    g.drawText((r < 0.05f ? juce::String("0.0") : juce::String(-r, 1)) + " dB",
               juce::Rectangle<float>(x, 0.0f, std::max(w - x, 0.0f), h), juce::Justification::centredRight, false);
}
} // namespace mvx::ui
