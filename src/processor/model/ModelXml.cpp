/*
 * Turns an instrument model into XML attributes and back, reading leniently: missing values get
 * defaults and oversized integers saturate. Audio, its overview and its report are not written, so
 * fromXml returns slots without audio, plus one SampleRef each with the paths by which it can be
 * found. Reading ends in sanitise, which settles what single attributes cannot, such as duplicate
 * ids, zones without a slot and the order of region bounds.
 */
#include "processor/model/ModelXml.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace mvx::model
{
namespace
{
constexpr int kMaxNameChars = 200;
constexpr int kMaxSlots = 512;
constexpr int kMaxSlicePositions = 512;

// Leading white space, an optional sign, then digits up to the first other character, as
// atoll reads them, but saturating instead of overflowing.
int64_t readInt64(const juce::String& text)
{
    auto p = text.getCharPointer();
    while (!p.isEmpty() && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }
    // accumulate towards the sign so that INT64_MIN is reachable
    int64_t value = 0;
    bool saturated = false;
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        const int digit = (int) (*p - '0');
        if (saturated)
            continue;
        if (negative)
        {
            // Tests before multiplying, since the overflow itself would be undefined. Division
            // truncates towards zero, which makes the bound exact: after -922337203685477580 the
            // digit 8 still fits and gives INT64_MIN, while 9 saturates. Once saturated, the
            // remaining digits are only skipped.
            if (value < (std::numeric_limits<int64_t>::min() + digit) / 10)
            {
                value = std::numeric_limits<int64_t>::min();
                saturated = true;
            }
            else
                value = value * 10 - digit;
        }
        else
        {
            if (value > (std::numeric_limits<int64_t>::max() - digit) / 10)
            {
                value = std::numeric_limits<int64_t>::max();
                saturated = true;
            }
            else
                value = value * 10 + digit;
        }
    }
    // Text without leading digits gives 0, and "12.7" gives 12.
    return value;
}

// Saturates rather than wraps: "3000000000" reads as 2147483647, not as a negative number.
int32_t readInt(const juce::String& text)
{
    return (int32_t) std::clamp<int64_t>(readInt64(text), std::numeric_limits<int32_t>::min(),
                                         std::numeric_limits<int32_t>::max());
}

// Ids are unsigned 32-bit: below 1 reads as 0 (none), above the range as the largest id.
uint32_t readId(const juce::String& text)
{
    const auto v = readInt64(text);
    return v < 1 ? 0u : (uint32_t) std::min<int64_t>(v, 0xFFFFFFFFll);
}

// The default stands in only for a missing attribute. One that is present but unreadable gives 0,
// so hiKey="x" is 0 while no hiKey is 127.
int32_t intAttr(const juce::XmlElement& e, const char* name, int32_t absent)
{
    return e.hasAttribute(name) ? readInt(e.getStringAttribute(name)) : absent;
}

double decimalAttr(const juce::XmlElement& e, const char* name, double absent)
{
    if (!e.hasAttribute(name))
        return absent;
    const double v = decimalValue(e.getStringAttribute(name));
    return std::isfinite(v) ? v : absent;
}

juce::String slicesText(const std::vector<int32_t>& slices)
{
    juce::String text;
    for (size_t i = 0; i < slices.size(); ++i)
    {
        if (i > 0)
            text << " ";
        text << juce::String(slices[i]);
    }
    return text;
}

std::vector<int32_t> readSlices(const juce::String& text)
{
    std::vector<int32_t> slices;
    for (auto& piece : juce::StringArray::fromTokens(text, " ", ""))
    {
        if ((int) slices.size() >= kMaxSlicePositions)
            break;
        // Repeated spaces produce empty pieces, which containsOnly alone would accept. Signs and
        // decimal points disqualify a piece, so "0 -5 12.5 900" reads as 0 and 900.
        if (piece.isNotEmpty() && piece.containsOnly("0123456789"))
            slices.push_back(readInt(piece));
    }
    return slices;
}

// The same rule as clampBpm in InstrumentModel.cpp; keep the two equal, or a tempo could change
// between reading and sanitising.
void clampTempo(double& bpm)
{
    bpm = (std::isfinite(bpm) && bpm > 0.0) ? std::clamp(bpm, 20.0, 999.0) : 0.0;
}
} // namespace

// folder is the base for the "rel" paths; with an empty File they are left out. The root element
// owns the children that e points to.
std::unique_ptr<juce::XmlElement> toXml(const InstrumentModel& model, const juce::File& folder)
{
    auto root = std::make_unique<juce::XmlElement>("Model");
    root->setAttribute("name", model.name);
    root->setAttribute("mode", juce::String(model.mode));
    root->setAttribute("sliceBaseKey", juce::String(model.sliceBaseKey));

    const bool withRel = folder != juce::File();
    for (auto& slot : model.samples)
    {
        auto* e = root->createNewChildElement("Sample");
        // ids are written unsigned so that ids of 2^31 and more read back as themselves
        e->setAttribute("id", juce::String(slot.id));
        e->setAttribute("name", slot.name);
        e->setAttribute("path", slot.path);
        if (withRel && !slot.path.startsWith("factory:"))
        {
            juce::String file, suffix;
            // The preset suffix is no part of the file name, so it is split off before the path is
            // made relative and added back after. From folder /a/b, "/a/c/x.sf2#3" gives
            // "../c/x.sf2#3".
            splitSf2Suffix(slot.path, file, suffix);
            if (file.startsWithChar('~') || file.startsWithChar('/'))
                e->setAttribute("rel", juce::File(file).getRelativePathFrom(folder).replaceCharacter('\\', '/') + suffix);
        }
        e->setAttribute("normalise", slot.normalise ? "1" : "0");
        e->setAttribute("bpm", doubleText(slot.bpm));
        e->setAttribute("slices", slicesText(slot.slices));
        e->setAttribute("sliceSensitivity", floatText(slot.sliceSensitivity));
        e->setAttribute("sliceGrid", juce::String(slot.sliceGrid));
    }

    for (auto& zm : model.zones)
    {
        const auto& z = zm.zone;
        auto* e = root->createNewChildElement("Zone");
        e->setAttribute("id", juce::String(z.id));
        e->setAttribute("sample", juce::String(zm.sample));
        e->setAttribute("loKey", juce::String(z.loKey));
        e->setAttribute("hiKey", juce::String(z.hiKey));
        e->setAttribute("rootKey", juce::String(z.rootKey));
        e->setAttribute("loVel", juce::String(z.loVel));
        e->setAttribute("hiVel", juce::String(z.hiVel));
        e->setAttribute("tune", floatText(z.tune));
        e->setAttribute("gain", floatText(z.gain));
        e->setAttribute("pan", floatText(z.pan));
        e->setAttribute("start", juce::String(z.start));
        // An open end of a zone whose audio was not loaded is written as 0x7FFFFFFF; clampZone
        // cuts it to the sample once the length is known.
        e->setAttribute("end", juce::String(z.end));
        e->setAttribute("fadeIn", juce::String(z.fadeIn));
        e->setAttribute("fadeOut", juce::String(z.fadeOut));
        e->setAttribute("loopMode", juce::String(z.loopMode));
        e->setAttribute("loopStart", juce::String(z.loopStart));
        e->setAttribute("loopEnd", juce::String(z.loopEnd));
        e->setAttribute("loopXfade", juce::String(z.loopXfade));
        e->setAttribute("reverse", z.reverse ? "1" : "0");
        e->setAttribute("trigger", juce::String(z.trigger));
        e->setAttribute("keyTrack", z.keyTrack ? "1" : "0");
        e->setAttribute("seqLength", juce::String(z.seqLength));
        e->setAttribute("seqPosition", juce::String(z.seqPosition));
        e->setAttribute("chokeGroup", juce::String(z.chokeGroup));
        e->setAttribute("bpm", doubleText(z.bpm));
    }
    return root;
}

void fromXml(const juce::XmlElement& element, InstrumentModel& model, std::vector<SampleRef>& refs)
{
    // A wrong tag leaves model and refs as they were; past this point both are replaced.
    if (!element.getTagName().equalsIgnoreCase("Model"))
        return;

    model = InstrumentModel();
    refs.clear();
    model.name = element.getStringAttribute("name").substring(0, kMaxNameChars);
    model.mode = readInt(element.getStringAttribute("mode")) > 0 ? (int32_t) PlayMode::slice
                                                                  : (int32_t) PlayMode::classic;
    model.sliceBaseKey = std::clamp(intAttr(element, "sliceBaseKey", 36), 0, 127);

    // Samples and zones are read in separate passes, so their order in the document does not
    // matter and each has its own limit.
    for (auto* e : element.getChildIterator())
    {
        if (!e->getTagName().equalsIgnoreCase("Sample"))
            continue;
        if ((int) model.samples.size() >= kMaxSlots)
            break;
        SampleSlot slot;
        slot.id = readId(e->getStringAttribute("id"));
        slot.name = e->getStringAttribute("name").substring(0, kMaxNameChars);
        slot.path = e->getStringAttribute("path");
        slot.normalise = readInt(e->getStringAttribute("normalise")) != 0;
        slot.bpm = decimalAttr(*e, "bpm", 0.0);
        clampTempo(slot.bpm);
        slot.slices = readSlices(e->getStringAttribute("slices"));
        slot.sliceSensitivity = (float) std::clamp(decimalAttr(*e, "sliceSensitivity", 0.5), 0.0, 1.0);
        const auto grid = readInt(e->getStringAttribute("sliceGrid"));
        // A grid outside 4 to 64 is turned off, not moved to the nearest limit.
        slot.sliceGrid = grid >= 4 && grid <= 64 ? grid : 0;

        // Entry i belongs to model.samples[i], and sanitise keeps that order. The id is the one
        // read here, though, and sanitise may give the slot another, so match by position. The
        // slot is moved from on the next line.
        refs.push_back({ slot.id, slot.path, e->getStringAttribute("rel") });
        model.samples.push_back(std::move(slot));
    }

    for (auto* e : element.getChildIterator())
    {
        if (!e->getTagName().equalsIgnoreCase("Zone"))
            continue;
        if ((int) model.zones.size() >= kMaxZones)
            break;
        ZoneModel zm;
        zm.sample = readId(e->getStringAttribute("sample"));
        auto& z = zm.zone;
        z.id = readId(e->getStringAttribute("id"));
        z.loKey = intAttr(*e, "loKey", 0);
        z.hiKey = intAttr(*e, "hiKey", 127);
        z.rootKey = intAttr(*e, "rootKey", 60);
        z.loVel = intAttr(*e, "loVel", 1);
        z.hiVel = intAttr(*e, "hiVel", 127);
        z.tune = (float) decimalAttr(*e, "tune", 0.0);
        z.gain = (float) decimalAttr(*e, "gain", 0.0);
        z.pan = (float) decimalAttr(*e, "pan", 0.0);
        z.start = intAttr(*e, "start", 0);
        z.end = intAttr(*e, "end", 0);
        z.fadeIn = intAttr(*e, "fadeIn", 0);
        z.fadeOut = intAttr(*e, "fadeOut", 0);
        // An unknown mode goes to the nearest one, so 7 becomes pingPong; clampZone by itself
        // would turn it off.
        z.loopMode = std::clamp(intAttr(*e, "loopMode", 0), 0, 2);
        z.loopStart = intAttr(*e, "loopStart", 0);
        z.loopEnd = intAttr(*e, "loopEnd", 0);
        z.loopXfade = intAttr(*e, "loopXfade", 0);
        z.reverse = intAttr(*e, "reverse", 0) != 0;
        z.trigger = intAttr(*e, "trigger", 0) > 0 ? 1 : 0;
        z.keyTrack = intAttr(*e, "keyTrack", 1) != 0;
        z.seqLength = intAttr(*e, "seqLength", 1);
        z.seqPosition = intAttr(*e, "seqPosition", 0);
        z.chokeGroup = intAttr(*e, "chokeGroup", 0);
        z.bpm = decimalAttr(*e, "bpm", 0.0);
        model.zones.push_back(std::move(zm));
    }

    // No slot has audio yet, so regions are only put in order here. They are held to the real
    // length when clampZone runs again with the audio attached.
    sanitise(model);
}

// Looks at direct children only and ignores case. The result belongs to parent, and is null when
// none matches.
const juce::XmlElement* firstChild(const juce::XmlElement& parent, const char* tag)
{
    for (auto* c : parent.getChildIterator())
        if (c->getTagName().equalsIgnoreCase(tag))
            return c;
    return nullptr;
}

// Reads a decimal number, first shortening an exponent with more than nine significant digits to
// one that fits a 32-bit int. The replacement is still far outside the range of a double, so a
// nonzero number of ordinary length overflows or vanishes as before. decimalAttr then swaps an
// infinite result for its default.
double decimalValue(const juce::String& text)
{
    auto p = text.getCharPointer();
    p.incrementToEndOfWhitespace();
    auto q = p;
    if (*q == '+' || *q == '-')
        ++q;
    while (q.isDigit() || *q == '.')
        ++q;
    if (*q != 'e' && *q != 'E')
        return text.getDoubleValue();
    ++q;
    if (*q == '+' || *q == '-')
        ++q;
    // Taken after the sign, so that the sign is kept, and before leading zeros, which do not
    // count: "1e0000000000005" has one digit and passes unchanged, while "1e-12345678901" has
    // eleven and becomes "1e-999999999".
    const auto exponentStart = q;
    while (*q == '0')
        ++q;
    int count = 0;
    auto end = q;
    while (end.isDigit())
    {
        ++end;
        ++count;
    }
    if (count <= 9)
        return text.getDoubleValue();
    return (juce::String(p, exponentStart) + "999999999" + juce::String(end)).getDoubleValue();
}
} // namespace mvx::model
