// mvx-lv2-ttl: mends the parameter descriptions in the LV2 bundle's dsp.ttl after JUCE's helper has
// written it. JUCE 7.0.5's wrapper gives every choice's scale points at normalised positions (Poly 0,
// Mono 0.5, Legato 1) inside a plain range (0..2), while a host sends the plain value of the point it
// picks, and the wrapper takes what a host sends as plain. Here each choice gets its plain indices, a
// switch its 0 and 1, and every parameter the kind and unit a host can read. Usage: mvx-lv2-ttl dsp.ttl
#include "processor/model/Parameters.h"
#include <cstdio>
#include <juce_core/juce_core.h>

namespace
{
using mvx::ParamType;

// The LV2 units for the table's unit texts; "bit" has none there and is described in place.
juce::String unitLine(const juce::String& unit)
{
    static const std::pair<const char*, const char*> known[] = {
        { "dB", "units:db" }, { "Hz", "units:hz" }, { "ms", "units:ms" }, { "s", "units:s" },
        { "%", "units:pc" },  { "ct", "units:cent" }, { "st", "units:semitone12TET" },
    };
    if (unit.isEmpty())
        return {};
    for (const auto& [text, uri] : known)
        if (unit == text)
            return juce::String("\tunits:unit ") + uri;
    return "\tunits:unit [\n\t\ta units:Unit ;\n\t\trdfs:label \"" + unit + "\" ;\n\t\tunits:symbol \"" + unit
         + "\" ;\n\t\tunits:render \"%f " + unit + "\"\n\t]";
}

// The scale points of a choice or a switch: each label with the plain value the plug-in shows it for.
bool scalePoints(int index, juce::String& out, juce::String& error)
{
    const auto& row = mvx::kParamInfo[index];
    juce::StringArray labels = row.type == ParamType::toggle ? juce::StringArray { "Off", "On" } : mvx::param::choiceNames(index);
    juce::StringArray points;
    for (int v = 0; v < labels.size(); ++v)
    {
        if (mvx::param::valueToText(index, (float) v) != labels[v] || (float) v < row.min || (float) v > row.max)
        {
            error = juce::String(row.id) + ": the plug-in does not show \"" + labels[v] + "\" for " + juce::String(v);
            return false;
        }
        points.add("[\n\t\trdfs:label \"" + labels[v] + "\" ;\n\t\trdf:value " + juce::String(v) + "\n\t]");
    }
    out = "\tlv2:scalePoint " + points.joinIntoString(" , ");
    return true;
}

// What follows the range in a parameter's block.
bool describe(int index, juce::String& out, juce::String& error)
{
    const auto& row = mvx::kParamInfo[index];
    juce::StringArray lines;
    switch (row.type)
    {
        case ParamType::continuous: break;
        case ParamType::integer: lines.add("\tlv2:portProperty lv2:integer"); break;
        case ParamType::toggle: lines.add("\tlv2:portProperty lv2:integer , lv2:toggled"); break;
        case ParamType::choice: lines.add("\tlv2:portProperty lv2:integer , lv2:enumeration"); break;
    }
    if (const auto unit = unitLine(row.unit); unit.isNotEmpty())
        lines.add(unit);
    if (row.type == ParamType::toggle || row.type == ParamType::choice)
    {
        juce::String points;
        if (!scalePoints(index, points, error))
            return false;
        lines.add(points);
    }
    out = lines.isEmpty() ? juce::String() : " ;\n" + lines.joinIntoString(" ;\n");
    return true;
}

// Rewrites the block of one parameter: its header up to the maximum stays as JUCE wrote it.
bool mend(juce::String& ttl, int index, juce::String& error)
{
    const auto& row = mvx::kParamInfo[index];
    const juce::String head = juce::String("\nplug:") + row.id + "\n\ta lv2:Parameter ;\n";
    const int start = ttl.indexOf(head);
    int end = start < 0 ? -1 : ttl.indexOf(start, " .\n\n");
    const int maximum = start < 0 ? -1 : ttl.indexOf(start, "\tlv2:maximum ");
    const int next = start < 0 ? -1 : ttl.indexOf(start + 1, "\nplug:");
    if (start < 0 || end < 0 || maximum < 0 || maximum > end || (next >= 0 && next < end))
    {
        error = juce::String(row.id) + ": no parameter block with a maximum in the file";
        return false;
    }
    const auto block = ttl.substring(start, end);
    if (!block.contains("\trdfs:label \"" + juce::String(row.name) + "\" ;\n"))
    {
        error = juce::String(row.id) + ": the block's label is not \"" + row.name + "\"";
        return false;
    }
    // Hosts such as Ardour read a property's kind from its value type alone; JUCE's wrapper takes
    // any numeric atom, and reports in float whatever the type.
    const juce::String rangeKey = "\trdfs:range atom:";
    const int range = ttl.indexOf(start, rangeKey) + rangeKey.length();
    const int rangeEnd = ttl.indexOf(range, " ;\n");
    if (range < rangeKey.length() || rangeEnd < 0 || rangeEnd > maximum)
    {
        error = juce::String(row.id) + ": the block declares no value type";
        return false;
    }
    const juce::String type = row.type == ParamType::continuous ? "Float" : row.type == ParamType::toggle ? "Bool" : "Int";
    ttl = ttl.substring(0, range) + type + ttl.substring(rangeEnd);
    const int shift = type.length() - (rangeEnd - range);
    end += shift;
    int valueEnd = maximum + shift + 13;
    while (valueEnd < end && !juce::CharacterFunctions::isWhitespace(ttl[valueEnd]) && ttl[valueEnd] != ';')
        ++valueEnd;
    juce::String tail;
    if (!describe(index, tail, error))
        return false;
    ttl = ttl.substring(0, valueEnd) + tail + ttl.substring(end);
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fputs("usage: mvx-lv2-ttl <bundle>/dsp.ttl\n", stderr);
        return 2;
    }
    const juce::File file(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
    const auto original = file.loadFileAsString();
    auto ttl = original;
    for (int i = 0; i < mvx::kNumParams; ++i)
    {
        juce::String error;
        if (!mend(ttl, i, error))
        {
            std::fprintf(stderr, "mvx-lv2-ttl: %s: %s\n", file.getFullPathName().toRawUTF8(), error.toRawUTF8());
            return 1;
        }
    }
    if (ttl != original && !file.replaceWithText(ttl, false, false, "\n"))
    {
        std::fprintf(stderr, "mvx-lv2-ttl: cannot write %s\n", file.getFullPathName().toRawUTF8());
        return 1;
    }
    return 0;
}
