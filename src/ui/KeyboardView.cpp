#include "ui/KeyboardView.h"
#include "ui/Look.h"

namespace mvx::ui
{
int whiteIndex(int pitchClass)
{
    static const int table[12] = { 0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6 };
    return table[((pitchClass % 12) + 12) % 12];
}

bool isBlackKey(int key)
{
    return ((0x54a >> (((key % 12) + 12) % 12)) & 1) != 0;
}

KeyboardView::KeyboardView()
{
    setTitle("Keyboard");
}

juce::Rectangle<float> KeyboardView::keyRect(int key) const
{
    if (key < lowestKey || key >= lowestKey + 85 || key > 127)
        return {};
    const float ww = whiteWidth(), kh = keyHeight();
    const int p = 7 * (key / 12 - lowestKey / 12) + whiteIndex(key % 12) - whiteIndex(lowestKey % 12);
    if (!isBlackKey(key))
        return { 24.0f + (float) p * ww, 10.0f, ww, kh };
    const float bw = 0.62f * ww;
    return { 24.0f + (float) (p + 1) * ww - bw / 2.0f, 10.0f, bw, 0.6f * kh };
}

int KeyboardView::keyAt(juce::Point<float> p) const
{
    const float ww = whiteWidth(), kh = keyHeight();
    if (p.x < 24.0f || p.x >= 24.0f + 50.0f * ww || p.y < 10.0f || p.y >= 10.0f + kh)
        return -1;
    const int last = std::min(127, lowestKey + 84);
    for (int pass = 0; pass < 2; ++pass)
        for (int k = lowestKey; k <= last; ++k)
            if (isBlackKey(k) == (pass == 0) && keyRect(k).contains(p))
                return k;
    return -1;
}

void KeyboardView::paint(juce::Graphics& g)
{
    const int last = std::min(127, lowestKey + 84);
    for (int pass = 0; pass < 2; ++pass)
        for (int k = lowestKey; k <= last; ++k)
            if (isBlackKey(k) == (pass == 1))
            {
                const auto r = keyRect(k);
                g.setColour(k == dropKey ? col::sample : juce::Colour(pass == 0 ? 0xffd9dee6 : 0xff1a1f28));
                g.fillRoundedRectangle(r.reduced(pass == 0 ? 0.5f : 0.0f, 0.0f), 2.5f);
            }
}
} // namespace mvx::ui
