#include "library/Sf2Reference.h"

namespace mvx::library
{
namespace
{
bool isNumber(const juce::String& s)
{
    return s.length() >= 1 && s.length() <= 6 && s.containsOnly("0123456789");
}
} // namespace

bool isSf2Reference(const juce::String& text)
{
    const int hash = text.lastIndexOfChar('#');
    if (hash <= 0)
        return false;
    const auto file = text.substring(0, hash);
    if (!(file.startsWithChar('~') || file.startsWithChar('/')) || !file.endsWithIgnoreCase(".sf2"))
        return false;
    const auto numbers = text.substring(hash + 1);
    const int colon = numbers.indexOfChar(':');
    if (colon < 0)
        return isNumber(numbers);
    return isNumber(numbers.substring(0, colon)) && isNumber(numbers.substring(colon + 1));
}
} // namespace mvx::library
