// mvx-host: a stand-in music host. Opens a built VST3 or LV2 bundle through JUCE's
// plug-in hosting and reports it, renders it to a WAV file, and saves and restores its state.
#include "HostParameters.h"
#include "HostedPlugin.h"
#include "NoteSource.h"
#include "OfflineRender.h"
#include "PluginState.h"
#include "import/FileWrite.h"
#include <cstdio>
#include <juce_events/juce_events.h>

namespace
{
using namespace mvx::host;

// main prints this text for help and after a usage error. It is kept by hand: the option names and
// ranges checked in parseOptions and the defaults set in RenderSettings (48000 Hz, 512 frames, 4
// s, 120 bpm, stopped) have to be changed here as well.
const char* const kUsage = R"(usage:
  mvx-host info   <plugin> [--uri URI] [--rate HZ] [--block N] [--state-in FILE] [--set ID=VALUE ...]
  mvx-host render <plugin> --out FILE.wav [--uri URI] [--rate HZ] [--block N] [--seconds S]
                  [--notes "START:NOTE:VEL:DUR,..."] [--midi FILE.mid] [--set ID=VALUE ...]
                  [--tempo BPM] [--playing] [--state-in FILE] [--state-out FILE]
  mvx-host state  <plugin> --out FILE [--in FILE] [--uri URI] [--set ID=VALUE ...]

<plugin> is a .vst3 bundle or an .lv2 bundle folder (the URI is read from the bundle,
or given with --uri). ID is a parameter as `info` lists it: its id ("volume"), its name
("Volume", letter case ignored; quote names with spaces: --set "Amp Attack=5") or its host id.
VALUE is a number in the unit of the texts `info` prints for that parameter (min text, max text,
value text), or a label the plug-in understands ("Ladder", "On", "-6 dB"). The VST3 shows the
plug-in's own units: velAmp=70 is 70 %; LV2 shows plain values: velAmp=0.7 is 70 %.
Notes: START and DUR in seconds, NOTE 0..127, VEL 1..127, MIDI channel 1.
A state FILE is what `state` saves, or the plug-in's own state blob ("VC2!" and XML, as
mvx-preset-state writes it); without one the plug-in starts with its empty instrument. A state
whose XML the plug-in would refuse (elements nested more than 64 deep, a broken text) is refused.
An output FILE that is a device or a FIFO is written straight through; one that no process reads
is refused at once. A link stays a link: the file it names gets the output.
A render whose output is silent says so on stderr; the WAV file is written all the same.
Restoring one prints how long the plug-in's setStateInformation took ("restored", in ms).
Defaults: --rate 48000 --block 512 --seconds 4 --tempo 120, transport stopped.
)";

// parseOptions fills this and run reads it. An empty string means the option was not given, and
// render starts with the defaults of RenderSettings, so run needs no defaults of its own. For the
// state command the input file lands in `in`, for the other two in `stateIn`.
struct Options
{
    juce::String command, plugin, uri, out, in, stateIn, stateOut, notes, midi;
    juce::StringArray sets;
    RenderSettings render;
};

// Results go to stdout, mostly as tab-separated fields, while warnings and errors go to stderr, so
// the output can be piped without messages mixed into it. The joined string is a temporary that
// lives until the whole statement ends, which keeps the raw pointer valid during fputs.
void printLine(const juce::String& s) { std::fputs((s + "\n").toRawUTF8(), stdout); }
void printError(const juce::String& s) { std::fputs(("mvx-host: " + s + "\n").toRawUTF8(), stderr); }

// Both ends of the range are accepted. When the result is false, out may already hold a value
// outside the range, so a caller may use it only after true.
bool parseNumber(const juce::String& text, double minimum, double maximum, double& out)
{
    const auto t = text.trim();
    // getDoubleValue yields 0 for text that is no number and stops at the first stray letter.
    // Without this test "abc" would pass as 0 for --seconds, and "48000Hz" as 48000 for --rate.
    if (t.isEmpty() || !t.containsOnly("0123456789.+-eE"))
        return false;
    out = t.getDoubleValue();
    return std::isfinite(out) && out >= minimum && out <= maximum;
}

// Returns an error sentence, empty when the command line is sound.
juce::String parseOptions(const juce::StringArray& args, Options& o)
{
    // args no longer holds the program name, so the command is args[0], the plug-in args[1], and
    // options start at index 2.
    if (args.size() < 2)
        return "a command and a plug-in are needed.";
    o.command = args[0];
    if (o.command != "info" && o.command != "render" && o.command != "state")
        return "unknown command \"" + o.command + "\".";
    o.plugin = args[1];

    // An option the command does not use is an error rather than being ignored: `info` with
    // --tempo fails, while --rate passes for every command. The lambda reads o.command, which
    // therefore has to be set before the first call.
    auto allowed = [&](const juce::String& opt) {
        static const juce::StringArray common { "--uri", "--rate", "--block", "--set" };
        if (common.contains(opt))
            return true;
        if (o.command == "info")
            return opt == "--state-in";
        if (o.command == "state")
            return opt == "--in" || opt == "--out";
        return juce::StringArray { "--out", "--seconds", "--notes", "--midi", "--tempo", "--playing", "--state-in", "--state-out" }.contains(opt);
    };

    for (int i = 2; i < args.size(); ++i)
    {
        const auto opt = args[i];
        if (!allowed(opt))
            return "\"" + opt + "\" is not an option of " + o.command + ".";
        // This switch takes no value, so it is handled before the check for a following argument
        // and may stand last on the command line.
        if (opt == "--playing")
        {
            o.render.playing = true;
            continue;
        }
        if (i + 1 >= args.size())
            return opt + " needs a value.";
        // Advancing i here consumes the value, so the loop does not take it for an option.
        // Whatever follows counts as the value, even text that begins with two dashes. Given
        // twice, an option keeps its last value, except --set, which collects.
        const auto v = args[++i];
        double number = 0.0;
        if (opt == "--uri") o.uri = v;
        else if (opt == "--out") o.out = v;
        else if (opt == "--in") o.in = v;
        else if (opt == "--state-in") o.stateIn = v;
        else if (opt == "--state-out") o.stateOut = v;
        else if (opt == "--notes") o.notes = v;
        else if (opt == "--midi") o.midi = v;
        else if (opt == "--set")
        {
            // Only the shape can be checked now, because parameters are known once the plug-in is
            // loaded; applySets looks the ID up. "=5" is refused here, while "volume=" goes on
            // with an empty value.
            if (!v.containsChar('=') || v.upToFirstOccurrenceOf("=", false, false).isEmpty())
                return "--set takes ID=VALUE, not \"" + v + "\".";
            o.sets.add(v);
        }
        else if (opt == "--rate")
        {
            if (!parseNumber(v, 8000.0, 384000.0, number))
                return "--rate must be 8000..384000 Hz.";
            o.render.sampleRateHz = number;
        }
        else if (opt == "--block")
        {
            // The comparison with floor refuses fractions: 512.5 fails, 512.0 passes. The range
            // makes the cast to int below exact.
            if (!parseNumber(v, 1.0, 8192.0, number) || number != std::floor(number))
                return "--block must be a whole number 1..8192.";
            o.render.blockSize = (int) number;
        }
        else if (opt == "--seconds")
        {
            if (!parseNumber(v, 0.0, 3600.0, number))
                return "--seconds must be 0..3600.";
            o.render.seconds = number;
        }
        else if (opt == "--tempo")
        {
            if (!parseNumber(v, 1.0, 2000.0, number))
                return "--tempo must be 1..2000 bpm.";
            o.render.bpm = number;
        }
    }
    // An empty --out value counts as missing too. info writes no file and needs none.
    if ((o.command == "render" || o.command == "state") && o.out.isEmpty())
        return o.command + " needs --out.";
    if (o.notes.isNotEmpty() && o.midi.isNotEmpty())
        return "give --notes or --midi, not both.";
    return {};
}

// A relative path is resolved against the working directory, and an absolute one is taken as it
// stands. Paths from the command line pass through here before they become a juce::File.
juce::File fileArg(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

// Returns false when the command must stop: the file cannot be read or its state is damaged. A
// file that is no state at all gives a warning and true, so the run goes on with the plug-in's
// starting state.
bool restoreState(juce::AudioPluginInstance& instance, const juce::String& path)
{
    juce::MemoryBlock blob;
    const auto file = fileArg(path);
    if (!file.existsAsFile() || !file.loadFileAsData(blob))
    {
        printError("cannot read the state file \"" + file.getFullPathName() + "\".");
        return false;
    }
    // Filled by stateKind and meaningful for a damaged state, where it completes the error
    // sentence.
    juce::String why;
    const auto kind = stateKind(instance, blob, why);
    if (kind == StateKind::damaged)
    {
        printError("the state file \"" + file.getFullPathName() + "\" is refused: " + why + ".");
        return false;
    }
    if (kind == StateKind::foreign)
    {
        printError("warning: \"" + file.getFullPathName() + "\" is not a saved state (neither what `state` saves nor the "
                   "plug-in's own); the plug-in keeps its starting state.");
        return true;
    }
    // The plug-in's own blob has to be wrapped the way the hosting format hands state over; other
    // kinds come back unchanged. This happens before the clock starts, so the time printed covers
    // setStateInformation alone, without file reading or wrapping.
    const auto hosted = hostedStateFor(instance, blob);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    instance.setStateInformation(hosted.getData(), (int) hosted.getSize());
    printLine("restored\t" + juce::String(juce::Time::getMillisecondCounterHiRes() - start, 1) + " ms");
    return true;
}

// The state is fetched before the file is touched. A failure prints its reason and returns false,
// which run turns into exit code 1.
bool saveState(juce::AudioPluginInstance& instance, const juce::String& path)
{
    juce::MemoryBlock blob;
    instance.getStateInformation(blob);
    const auto file = fileArg(path);
    // a device or a FIFO gets the bytes straight; a link keeps pointing at the file it names
    juce::String why = "its folder cannot be made";
    // The order matters for the message: if the folder cannot be made, writeOutput is not called
    // and why keeps the text set above; otherwise writeOutput supplies the reason.
    if (!file.getParentDirectory().createDirectory() || !mvx::loader::writeOutput(file, blob.getData(), blob.getSize(), &why))
    {
        printError("cannot write the state file \"" + file.getFullPathName() + "\" (" + why + ").");
        return false;
    }
    printLine("state\t" + file.getFullPathName() + "\t" + juce::String((juce::int64) blob.getSize()) + " bytes");
    return true;
}

// Applies the settings in the order given, so a later one for the same parameter wins. The first
// failure ends the run; settings before it have already reached the instance, but nothing is saved
// or rendered from it.
bool applySets(juce::AudioPluginInstance& instance, const HostedPlugin& plugin, const juce::StringArray& sets)
{
    for (const auto& s : sets)
    {
        // The split is at the first "=", so a value may contain more of them. "Amp Attack = 5"
        // gives the key "Amp Attack" and the text "5", because blanks around both parts are
        // trimmed.
        const auto key = s.upToFirstOccurrenceOf("=", false, false).trim();
        const auto text = s.fromFirstOccurrenceOf("=", false, false).trim();
        juce::String error;
        auto* p = findParameter(instance, plugin, key, error);
        if (p == nullptr)
        {
            printError(error);
            return false;
        }
        // The text is in the parameter's display unit, while setValueNotifyingHost takes the
        // normalised 0..1 value, hence the conversion. A warning does not stop the setting.
        const auto r = normalisedForText(*p, plugin, text);
        if (!r.ok)
        {
            printError(key + ": " + r.error);
            return false;
        }
        if (r.warning.isNotEmpty())
            printError("warning: " + key + ": " + r.warning);
        p->setValueNotifyingHost(r.normalised);
        // Text and number are read back from the parameter, not echoed from the command line, so
        // the line shows the value the parameter now reports.
        printLine("set\t" + key + "\t" + p->getCurrentValueAsText() + "\t" + juce::String(p->getValue(), 6));
    }
    return true;
}

juce::String channelText(const juce::AudioChannelSet& set)
{
    return set.getDescription() + "\t" + juce::String(set.size()) + (set.size() == 1 ? " channel" : " channels");
}

// Prints one record per line: a keyword, then its fields, separated by tabs. The parameter columns
// must keep the order of the "#param" heading line. run calls settle first, so that values
// restored or set are the ones reported here.
void printInfo(juce::AudioPluginInstance& instance, const HostedPlugin& plugin)
{
    const auto desc = instance.getPluginDescription();
    printLine("name\t" + instance.getName());
    printLine("format\t" + juce::String(plugin.getFormat() == Format::vst3 ? "VST3" : "LV2"));
    printLine("file\t" + plugin.getFile().getFullPathName());
    if (plugin.getFormat() == Format::lv2)
        printLine("uri\t" + plugin.getUri());
    printLine("manufacturer\t" + desc.manufacturerName);
    // JUCE's LV2 hosting leaves the version empty; the bundle declares it.
    printLine("version\t" + (desc.version.isEmpty() && plugin.getFormat() == Format::lv2 ? plugin.getLv2Info().version : desc.version));
    printLine("instrument\t" + juce::String(desc.isInstrument ? "yes" : "no"));
    printLine("latency\t" + juce::String(instance.getLatencySamples()) + " samples");
    printLine("tail\t" + juce::String(instance.getTailLengthSeconds(), 3) + " s");
    for (const bool isInput : { true, false })
    {
        const auto count = instance.getBusCount(isInput);
        printLine(juce::String(isInput ? "input-buses\t" : "output-buses\t") + juce::String(count));
        for (int b = 0; b < count; ++b)
            if (auto* bus = instance.getBus(isInput, b))
                printLine(juce::String(isInput ? "input-bus\t" : "output-bus\t") + juce::String(b) + "\t" + bus->getName() + "\t"
                          + channelText(bus->getCurrentLayout()) + "\t" + (bus->isEnabled() ? "enabled" : "disabled"));
    }
    printLine("midi-in\t" + juce::String(instance.acceptsMidi() ? "yes" : "no"));
    printLine("midi-out\t" + juce::String(instance.producesMidi() ? "yes" : "no"));
    const auto programs = instance.getNumPrograms();
    printLine("programs\t" + juce::String(programs));
    for (int i = 0; i < programs; ++i)
        printLine("program\t" + juce::String(i) + "\t" + instance.getProgramName(i)
                  + (i == instance.getCurrentProgram() ? "\tcurrent" : ""));

    const auto& params = instance.getParameters();
    printLine("parameters\t" + juce::String(params.size()));
    // id: what --set takes beside the name; the host id where the plug-in gives no string id
    const auto ids = shortParameterIds(instance, plugin);
    printLine("#param\tindex\thost id\tname\tid\tdefault\tvalue\tsteps\tmin text\tmax text\tdefault text\tvalue text");
    for (auto* p : params)
    {
        const auto hostId = hostParameterId(*p);
        const auto it = ids.find(hostId);
        // JUCE reports its default step count for a parameter without distinct steps; that count
        // is shown as "continuous" instead of as a number.
        const auto steps = p->getNumSteps() != juce::AudioProcessor::getDefaultNumParameterSteps() ? juce::String(p->getNumSteps())
                                                                                                   : juce::String("continuous");
        // Default and value are the normalised 0..1 numbers, whereas the last four columns are the
        // plug-in's texts for 0, 1, the default and the current value. Where no short id is known,
        // the host id fills its column too.
        printLine("param\t" + juce::String(p->getParameterIndex()) + "\t" + hostId + "\t" + p->getName(256) + "\t"
                  + (it != ids.end() ? it->second : hostId) + "\t" + juce::String(p->getDefaultValue(), 6) + "\t" + juce::String(p->getValue(), 6) + "\t" + steps + "\t"
                  + p->getText(0.0f, 256) + "\t" + p->getText(1.0f, 256) + "\t" + p->getText(p->getDefaultValue(), 256) + "\t"
                  + p->getCurrentValueAsText());
    }
}

// Turns a linear peak into text: 0.5 becomes "-6.02 dBFS". Zero has no logarithm and is written as
// "-inf dBFS"; the floor of -1000 keeps very small peaks from being cut off at JUCE's default
// floor of -100 dB.
juce::String dbText(float gain)
{
    return gain > 0.0f ? juce::String(juce::Decibels::gainToDecibels(gain, -1000.0f), 2) + " dBFS" : juce::String("-inf dBFS");
}

// Carries out a parsed command and returns the exit code, 0 or 1. The steps build on each other:
// load, restore state, apply settings, then report, save or render. plugin is declared before
// loaded, so the instance is destroyed first.
int run(const Options& o)
{
    HostedPlugin plugin(fileArg(o.plugin), o.uri);
    auto loaded = plugin.createInstance(o.render.sampleRateHz, o.render.blockSize);
    // Warnings are printed before the check for success, so they also show up when loading fails.
    for (const auto& w : loaded.warnings)
        printError("warning: " + w);
    if (!loaded.ok)
    {
        printError(loaded.error);
        return 1;
    }
    auto& instance = *loaded.instance;
    instance.enableAllBuses();

    const auto stateIn = o.command == "state" ? o.in : o.stateIn;
    if (stateIn.isNotEmpty() && !restoreState(instance, stateIn))
        return 1;
    // Settings come after the restored state, so --set overrides what the state file holds; the
    // other way round, the restore could overwrite them.
    if (!applySets(instance, plugin, o.sets))
        return 1;

    // info and state need this pass to see current values. A render prepares the instance and runs
    // its blocks itself.
    if (o.command != "render")
        settle(instance, o.render.sampleRateHz, o.render.blockSize);
    if (o.command == "info")
    {
        printInfo(instance, plugin);
        return 0;
    }
    if (o.command == "state")
        return saveState(instance, o.out) ? 0 : 1;

    // Without --notes or --midi the empty list counts as a valid source, and the plug-in is
    // rendered with no MIDI input.
    NoteSourceResult notes;
    notes.ok = true;
    if (o.notes.isNotEmpty())
        notes = parseNoteList(o.notes);
    else if (o.midi.isNotEmpty())
        notes = readMidiFile(fileArg(o.midi));
    if (!notes.ok)
    {
        printError(notes.error);
        return 1;
    }

    const auto out = fileArg(o.out);
    const auto r = renderToWav(instance, o.render, notes.events, out);
    if (!r.ok)
    {
        printError(r.error);
        return 1;
    }
    printLine("wrote\t" + out.getFullPathName());
    // The length comes from the frames written: 192000 frames at 48000 Hz print as 4.000 s.
    printLine("length\t" + juce::String((double) r.frames / o.render.sampleRateHz, 3) + " s\t" + juce::String(r.frames)
              + " frames\t" + juce::String(o.render.sampleRateHz, 0) + " Hz\t2 channels\t32-bit float");
    printLine("peak\t" + dbText(r.peak) + "\t" + juce::String(r.peak, 6));
    // silence: nothing above -120 dBFS
    if (r.peak < 1.0e-6f)
    {
        // The causes are tried from the plainest on: no notes, then no state loaded, then a state
        // that does not answer these notes. A silent render is a warning, so the exit code stays
        // 0.
        juce::String why;
        if (notes.events.empty())
            why = " No notes were given (--notes or --midi).";
        else if (o.stateIn.isEmpty())
            why = " Without --state-in the plug-in plays its empty starting instrument.";
        else
            why = " The instrument holds nothing that plays these notes (it is empty or its samples are missing).";
        printError("warning: the render is silent (peak " + dbText(r.peak) + ")." + why);
    }
    if (r.nonFiniteSamples > 0)
        printError("warning: the plug-in produced " + juce::String(r.nonFiniteSamples) + " non-finite samples.");
    // Saved after the render, so the file holds the state the plug-in has once the notes were
    // played. If this fails the exit code is 1, though the WAV file is already in place.
    if (o.stateOut.isNotEmpty() && !saveState(instance, o.stateOut))
        return 1;
    return 0;
}
} // namespace

// Exit codes: 0 for success or requested help, 1 when a valid command fails, 2 for a command line
// that cannot be used.
int main(int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));
    // Requested help goes to stdout; a call without arguments gets the same text on stderr and
    // counts as an error.
    if (args.isEmpty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help")
    {
        std::fputs(kUsage, args.isEmpty() ? stderr : stdout);
        return args.isEmpty() ? 2 : 0;
    }

    // Parsing comes before JUCE's GUI side is started, so a mistyped command ends without it.
    Options options;
    const auto error = parseOptions(args, options);
    if (error.isNotEmpty())
    {
        printError(error);
        std::fputs(kUsage, stderr);
        return 2;
    }

    // This thread is the message thread: plug-ins are created, restored and saved here.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // The instance lives inside run and is gone when it returns, before juceInitialiser shuts JUCE
    // down.
    return run(options);
}
