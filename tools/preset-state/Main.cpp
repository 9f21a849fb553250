// mvx-preset-state: writes the host-state blob the plug-in would save right after loading a factory
// preset or a set of files, for handing to a hosted plug-in (mvx-host --state-in).
#include "import/AudioReader.h"
#include "import/FileWrite.h"
#include "import/Sf2Loader.h"
#include "processor/PluginProcessor.h"
#include <chrono>
#include <cstdio>
#include <thread>
#include <juce_events/juce_events.h>

namespace
{
// Goes out through fputs as plain text, on stdout when help was asked for and on stderr otherwise.
// The forms it describes are parsed in run and loadState, so a change there needs the same change
// here.
const char* const kUsage = R"(usage:
  mvx-preset-state "<preset name>" <FILE>   write the saved state of that factory preset
  mvx-preset-state --load PATH... --out FILE [--target add|replace|key N]
                                            load files, folders, SFZ, SF2 ("font.sf2#3") or presets as
                                            a drop does, and write the state after the load
  mvx-preset-state --list                   list the factory presets
  mvx-preset-state --list FONT.sf2          list the SoundFont's presets: number, bank, program, name

The preset name is matched without regard to letter case. In "font.sf2#N", N is the preset's
number: its position in the file as --list FONT.sf2 prints it (from 0), not its MIDI program;
without "#N" the first preset loads. A load starts from the empty Init
instrument; --target add adds the zones, key N places one sample on MIDI key N, replace puts the
first file into the selected zone. The state names its samples by path: the plug-in reads them again
when it restores the state. The status message of the load is printed, and the time from the drop
to the applied result ("loaded", in ms); a failed load prints its error line instead and exits
with 1.
)";

// The joined string is a temporary that lives until the end of the statement, so the raw pointer
// stays valid while fputs reads it.
void printLine(const juce::String& s) { std::fputs((s + "\n").toRawUTF8(), stdout); }
void printError(const juce::String& s) { std::fputs(("mvx-preset-state: " + s + "\n").toRawUTF8(), stderr); }

// Wrong arguments exit with 2; work that was understood but failed exits with 1.
int usageError()
{
    std::fputs(kUsage, stderr);
    return 2;
}

// Last step of both factoryState and loadState: serialises the processor as a host would and
// writes the bytes. It prints its own error, so the callers only turn false into exit code 1.
bool writeState(mvx::Processor& processor, const juce::String& path)
{
    juce::MemoryBlock blob;
    processor.getStateInformation(blob);
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(path);
    // a device or a FIFO gets the bytes straight; a link keeps pointing at the file it names
    juce::String why = "its folder cannot be made";
    // The || stops at the first failure. If the folder cannot be made, writeOutput never runs and
    // the text set above is the reason printed; otherwise writeOutput receives the string for its
    // own reason.
    if (!file.getParentDirectory().createDirectory()
        || !mvx::loader::writeOutput(file, blob.getData(), blob.getSize(), &why))
    {
        printError("cannot write \"" + file.getFullPathName() + "\" (" + why + ").");
        return false;
    }
    printLine("state\t" + file.getFullPathName() + "\t" + juce::String((juce::int64) blob.getSize()) + " bytes");
    return true;
}

// Looks the name up in the factory list, loads that preset into a fresh processor and saves its
// state. An unknown name returns 1 before anything is written.
int factoryState(const juce::String& name, const juce::String& out)
{
    mvx::Processor processor;
    int index = -1;
    // The index < 0 test ends the search at the first hit, so if two presets shared a name the
    // lower index would win.
    for (int i = 0; i < mvx::Processor::kNumFactoryPresets && index < 0; ++i)
        if (processor.getPreset(i).name.equalsIgnoreCase(name.trim()))
            index = i;
    if (index < 0)
    {
        printError("there is no factory preset named \"" + name + "\" (--list shows them).");
        return 1;
    }
    // the preset command itself: samples rendered, the display showing the factory preset
    processor.loadPreset(index);
    // Only a warning: the state is still written and the exit code depends on the write alone.
    if (processor.getNumMissingSamples() > 0)
        printError("warning: " + juce::String(processor.getNumMissingSamples()) + " built-in samples did not render.");
    return writeState(processor, out) ? 0 : 1;
}

// After a failed load, for the error line: a "font.sf2#N" whose N is past the file's presets
// gets the numbers it has, else nothing.
juce::String presetNumberHint(const juce::StringArray& paths)
{
    juce::String hint;
    for (const auto& path : paths)
    {
        // Stays below 0 for a path without a preset number, which then gets no hint.
        int preset = -1;
        const auto file = mvx::loader::splitSf2Path(path, preset);
        // The SoundFont is read only when a number was given and the file exists; otherwise count
        // is 0 and the path is skipped. For "font.sf2#5" in a file with 3 presets, count is 3 and
        // 5 >= 3, so the hint says "has no preset 5; it has presets 0 to 2".
        const int count = preset >= 0 && file.existsAsFile() ? mvx::loader::sf2PresetNames(file).size() : 0;
        if (count > 0 && preset >= count)
            hint << " " << mvx::loader::quoted(file) << " has no preset " << preset << "; it has "
                 << (count == 1 ? juce::String("only preset 0") : "presets 0 to " + juce::String(count - 1))
                 << " (mvx-preset-state --list \"" << file.getFullPathName() << "\" lists them).";
    }
    return hint;
}

// Parses the arguments after --load, starts the load, polls until its result is applied, then
// reports and saves. The output file is written only when the load's message is not an error.
int loadState(const juce::StringArray& args)
{
    juce::StringArray paths;
    juce::String out;
    auto target = mvx::UiHost::LoadTarget::replaceInstrument;
    // -1 means no key was asked for; only "--target key N" changes it.
    int key = -1;
    bool replace = false;
    for (int i = 1; i < args.size(); ++i)
    {
        const auto& a = args[i];
        // An option that comes last without its value fails the size test and falls through to the
        // "--" branch below, which gives the usage error.
        if (a == "--out" && i + 1 < args.size())
            out = args[++i];
        else if (a == "--target" && i + 1 < args.size())
        {
            // "key" uses up a second argument, which must be digits with a value up to 127: "key
            // 60" sets key to 60, while "key 128" and "key -1" end in the usage error.
            const auto t = args[++i];
            if (t == "add")
                target = mvx::UiHost::LoadTarget::addZones;
            else if (t == "replace")
                replace = true;
            else if (t == "key" && i + 1 < args.size() && args[i + 1].containsOnly("0123456789")
                     && args[i + 1].getIntValue() <= 127)
            {
                target = mvx::UiHost::LoadTarget::addZones;
                key = args[++i].getIntValue();
            }
            else
                return usageError();
        }
        else if (a.startsWith("--"))
            return usageError();
        else if (a.startsWith("factory:"))
            paths.add(a);
        else
            // the loader takes absolute paths only; an SF2 suffix ("#3") stays part of the name
            paths.add(juce::File::getCurrentWorkingDirectory().getChildFile(a).getFullPathName());
    }
    // Checked before the processor is built, so an incomplete command line costs no set-up work.
    if (paths.isEmpty() || out.isEmpty())
        return usageError();

    mvx::Processor processor;
    if (replace)
        target = mvx::UiHost::LoadTarget::replaceZoneSample;
    // Read before loadFiles, because a changed serial is the only sign used below that this load
    // posted a message.
    const auto before = processor.getMessage().serial;
    // Started after the processor is built, so the printed time covers the load and not the
    // set-up.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    processor.loadFiles(paths, target, processor.getSelectedZone(), key);

    // no message loop runs here: the timer's apply step is called by hand
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    // The steady clock keeps the limit right even if the system time is changed during a load.
    while (processor.getLoadState().busy && std::chrono::steady_clock::now() < deadline)
    {
        // The polling step also limits the timing: a load that ends just after a check is noticed
        // about 10 ms later.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        processor.takeFinished();
    }
    // Needed even after the loop: the load may finish between the last takeFinished and the busy
    // test, or before the first pass, and its result would then not be applied.
    processor.takeFinished();
    const auto message = processor.getMessage();
    // No new message means either that the deadline passed with the load still busy, or that it
    // ended without reporting anything.
    if (message.serial == before)
    {
        printError(processor.getLoadState().busy ? "the load did not finish within 10 minutes." : "the load gave no result.");
        return 1;
    }
    if (message.isError)
    {
        // Goes to stdout with a leading "error" field, in the same tab-separated form as the
        // "message" and "loaded" lines.
        printLine("error\t" + message.text + presetNumberHint(paths));
        return 1;
    }
    printLine("message\t" + message.text);
    printLine("loaded\t" + juce::String(juce::Time::getMillisecondCounterHiRes() - start, 1) + " ms");
    // the state still plays what did load; a render of an instrument without samples is silent
    if (const int missing = processor.getNumMissingSamples(); missing > 0)
        printError("warning: " + juce::String(missing) + (missing == 1 ? " sample is" : " samples are")
                   + " missing; notes on their zones stay silent.");
    return writeState(processor, out) ? 0 : 1;
}

int listSoundFont(const juce::String& path)
{
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(path);
    if (!file.existsAsFile())
    {
        printError("there is no file \"" + file.getFullPathName() + "\".");
        return 1;
    }
    // one line per preset in file order: "%03d:%03d " (bank, program) and the name
    const auto presets = mvx::loader::sf2PresetNames(file);
    // An empty list covers both a file that is not a SoundFont and one without presets, hence the
    // wording of the error.
    if (presets.isEmpty())
    {
        printError("\"" + file.getFullPathName() + "\" is not a SoundFont 2 file with presets.");
        return 1;
    }
    printLine("#number\tbank\tprogram\tname");
    for (int i = 0; i < presets.size(); ++i)
    {
        const auto& line = presets[i];
        // The line is cut at its first space only, so spaces inside the name survive. "008:012
        // Soft Bells" at index 3 gives the columns 3, 8, 12 and "Soft Bells"; getIntValue drops
        // the leading zeros.
        const auto numbers = line.upToFirstOccurrenceOf(" ", false, false);
        printLine(juce::String(i) + "\t" + juce::String(numbers.upToFirstOccurrenceOf(":", false, false).getIntValue()) + "\t"
                  + juce::String(numbers.fromFirstOccurrenceOf(":", false, false).getIntValue()) + "\t"
                  + line.fromFirstOccurrenceOf(" ", false, false));
    }
    return 0;
}

// Picks the mode from the first argument and returns the exit code. The order matters: the options
// are tested first, and whatever is left with exactly two arguments is taken as a preset name and
// an output file.
int run(const juce::StringArray& args)
{
    if (args.isEmpty() || args[0] == "--help" || args[0] == "-h")
    {
        std::fputs(kUsage, args.isEmpty() ? stderr : stdout);
        return args.isEmpty() ? 2 : 0;
    }
    // Must outlive every processor made below: it sets up JUCE's message system here and shuts it
    // down when run returns.
    const juce::ScopedJuceInitialiser_GUI init;
    if (args[0] == "--list" && args.size() == 2)
        return listSoundFont(args[1]);
    if (args[0] == "--list")
    {
        // The names come from the static factoryPresetInfo, so listing builds no processor. An
        // index it returns false for is left out.
        for (int i = 0; i < mvx::Processor::kNumFactoryPresets; ++i)
        {
            mvx::Processor::PresetItem item;
            if (mvx::Processor::factoryPresetInfo(i, item))
                printLine(juce::String(i) + "\t" + item.name + "\t" + item.category);
        }
        return 0;
    }
    if (args[0] == "--load")
        return loadState(args);
    if (args.size() != 2)
        return usageError();
    return factoryState(args[0], args[1]);
}
} // namespace

// The program name is skipped, so args[0] in run is the first real argument.
int main(int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));
    return run(args);
}
