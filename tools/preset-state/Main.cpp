// mvx-preset-state: writes the host-state blob of one factory preset, as the plug-in would save it
// right after loading that preset, for handing to a hosted plug-in (mvx-host --state-in).
#include "PresetState.h"
#include "processor/PluginProcessor.h"
#include <cstdio>
#include <juce_events/juce_events.h>

namespace
{
const char* const kUsage = R"(usage:
  mvx-preset-state "<preset name>" <FILE>   write the saved state of that factory preset
  mvx-preset-state --list                   list the factory presets

The name is matched without regard to letter case. The state holds the preset's parameters and
its instrument (built-in samples by reference), shown as that factory preset and not modified.
)";

void printLine(const juce::String& s) { std::fputs((s + "\n").toRawUTF8(), stdout); }
void printError(const juce::String& s) { std::fputs(("mvx-preset-state: " + s + "\n").toRawUTF8(), stderr); }

int run(const juce::StringArray& args)
{
    if (args.isEmpty() || args[0] == "--help" || args[0] == "-h")
    {
        std::fputs(kUsage, args.isEmpty() ? stderr : stdout);
        return args.isEmpty() ? 2 : 0;
    }
    const juce::ScopedJuceInitialiser_GUI init;
    if (args[0] == "--list")
    {
        for (int i = 0; i < mvx::Processor::kNumFactoryPresets; ++i)
        {
            mvx::Processor::PresetItem item;
            if (mvx::Processor::factoryPresetInfo(i, item))
                printLine(juce::String(i) + "\t" + item.name + "\t" + item.category);
        }
        return 0;
    }
    if (args.size() != 2)
    {
        std::fputs(kUsage, stderr);
        return 2;
    }
    int index = -1;
    for (int i = 0; i < mvx::Processor::kNumFactoryPresets && index < 0; ++i)
    {
        mvx::Processor::PresetItem item;
        if (mvx::Processor::factoryPresetInfo(i, item) && item.name.equalsIgnoreCase(args[0].trim()))
            index = i;
    }
    if (index < 0)
    {
        printError("there is no factory preset named \"" + args[0] + "\" (--list shows them).");
        return 1;
    }

    // Through the processor's own restore: samples are rendered, the display shows the factory
    // preset and the state it saves is what a host would store.
    juce::MemoryBlock blob;
    {
        mvx::Processor processor;
        const auto state = mvx::tools::presetState(index);
        processor.setStateInformation(state.getData(), (int) state.getSize());
        processor.getStateInformation(blob);
        if (processor.getNumMissingSamples() > 0)
            printError("warning: " + juce::String(processor.getNumMissingSamples()) + " built-in samples did not render.");
    }

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(args[1]);
    juce::TemporaryFile temp(file);
    if (!file.getParentDirectory().createDirectory() || !temp.getFile().replaceWithData(blob.getData(), blob.getSize())
        || !temp.overwriteTargetFileWithTemporary())
    {
        printError("cannot write \"" + file.getFullPathName() + "\".");
        return 1;
    }
    printLine("state\t" + file.getFullPathName() + "\t" + juce::String((juce::int64) blob.getSize()) + " bytes");
    return 0;
}
} // namespace

int main(int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));
    return run(args);
}
