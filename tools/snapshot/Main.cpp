// mvx-snapshot: paints the editor headless with a given sound, one PNG per page and one with the
// browser open, so every page can be looked at after a change without a display.
#include "processor/PluginProcessor.h"
#include "ui/PluginEditor.h"
#include <juce_events/juce_events.h>
#include <cstdio>
#include <memory>

namespace
{
const char* const kUsage = R"(usage:
  mvx-snapshot STATE_OR_PRESET OUT_FOLDER

STATE_OR_PRESET is a saved host state (as mvx-preset-state writes it), a .mvxpreset, .sfz,
.sf2 ("font.sf2#N": preset number N, its position in the file as mvx-preset-state --list
FONT.sf2 prints it) or audio file to load, or the name of a factory preset (letter case
ignored); "Init" or "" shows the empty instrument. Writes sample.png, map.png, mod.png, fx.png
and browser.png. A load that fails is reported and exits with 1.
)";

// Errors and warnings stay on stderr, so that a normal run's stdout holds just the paths of the
// PNGs written.
void printError(const juce::String& s) { std::fputs(("mvx-snapshot: " + s + "\n").toRawUTF8(), stderr); }

// Lets background loads finish and be applied, as the processor's timer would.
void settle(mvx::Processor& p)
{
    // Gives up after 3000 waits of 10 ms, about 30 seconds, and carries on with whatever has been
    // applied by then.
    for (int i = 0; i < 3000 && p.getLoadState().busy; ++i)
    {
        juce::Thread::sleep(10);
        p.takeFinished();
    }
    // Picks up a result that became ready after the last pass, or before the loop ran at all.
    p.takeFinished();
}

// The load's status line on stderr; false when it failed.
bool reportLoad(mvx::Processor& p, int32_t before)
{
    const auto message = p.getMessage();
    // An unchanged serial means the load posted no message, which counts as success.
    if (message.serial == before)
        return true;
    if (message.isError)
    {
        printError(message.text);
        return false;
    }
    // Missing samples do not fail the run; the pages are still painted.
    if (p.getNumMissingSamples() > 0)
        printError("warning: " + message.text);
    return true;
}

// Tries the argument as the empty instrument, then as a file, then as a factory preset name, so an
// existing file wins over a preset of the same name. Returns false only after an error was
// printed.
bool loadSound(mvx::Processor& p, const juce::String& what)
{
    if (what.isEmpty() || what.equalsIgnoreCase("Init"))
        return true;
    const juce::File file = juce::File::isAbsolutePath(what) ? juce::File(what)
                                                             : juce::File::getCurrentWorkingDirectory().getChildFile(what);
    // "font.sf2#N": the file without its preset number
    const juce::File sf2 = what.containsChar('#') ? juce::File(file.getFullPathName().upToLastOccurrenceOf("#", false, false))
                                                  : juce::File();
    // The second half handles "font.sf2#3": no file has that whole name, but the part before the
    // last # is an existing .sf2. A real file with # in its name is caught by the first half.
    if (file.existsAsFile() || (!file.exists() && sf2.existsAsFile() && sf2.hasFileExtension("sf2")))
    {
        juce::MemoryBlock blob;
        // A non-empty file of a type the processor does not support is taken to be a saved host
        // state. An empty or unreadable one goes on to the loader below.
        if (file.existsAsFile() && file.loadFileAsData(blob) && blob.getSize() > 0 && !p.isSupportedFile(file.getFullPathName()))
        {
            p.setStateInformation(blob.getData(), (int) blob.getSize());
            return true;
        }
        const auto before = p.getMessage().serial;
        // The full path still carries any "#N" suffix, which the loader needs to choose the
        // preset.
        p.loadFiles(juce::StringArray(file.getFullPathName()), mvx::UiHost::LoadTarget::replaceInstrument, 0, -1);
        settle(p);
        return reportLoad(p, before);
    }
    for (int i = 0; i < p.getNumPresets(); ++i)
        if (p.getPreset(i).name.equalsIgnoreCase(what))
        {
            p.loadPreset(i);
            settle(p);
            return true;
        }
    printError("no such file or factory preset: " + what);
    return false;
}

// Paints the editor as it stands into one PNG and prints its path. The caller selects the page
// first.
bool write(mvx::Editor& editor, const juce::File& folder, const juce::String& name)
{
    auto& content = editor.getFrame().getContent();
    // No message loop runs here, so the content is brought up to date by hand before it is
    // painted.
    content.refreshNow();
    const auto image = editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
    const auto file = folder.getChildFile(name + ".png");
    // FileOutputStream opens an existing file at its end, so without this the new image would be
    // appended to the old one.
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (!out.openedOk() || !juce::PNGImageFormat().writeImageToStream(image, out))
    {
        printError("cannot write " + file.getFullPathName());
        return false;
    }
    std::fputs((file.getFullPathName() + "\n").toRawUTF8(), stdout);
    return true;
}

int run(const juce::StringArray& args)
{
    if (args.size() != 2)
    {
        std::fputs(kUsage, args.isEmpty() ? stderr : stdout);
        // Only a lone help option counts as success; any other wrong number of arguments exits
        // with 2.
        return args.size() == 1 && (args[0] == "--help" || args[0] == "-h") ? 0 : 2;
    }
    const juce::ScopedJuceInitialiser_GUI init;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile(args[1]);
    // Done before the sound is loaded, so an unusable folder fails early.
    if (!folder.createDirectory())
    {
        printError("cannot create " + folder.getFullPathName());
        return 1;
    }
    mvx::Processor p;
    if (!loadSound(p, args[0]))
        return 1;
    // The scale is set and the browser closed before the editor is created, so that the page
    // images start from a fixed layout.
    p.setUiScale(1.0f);
    if (auto* library = p.getLibrary())
        library->setBrowserOpen(false);

    bool ok = true;
    {
        // The caller owns the editor. The inner scope destroys it before releaseResources and
        // before the processor it belongs to.
        std::unique_ptr<juce::AudioProcessorEditor> base(p.createEditor());
        auto& editor = *static_cast<mvx::Editor*>(base.get());
        auto& content = editor.getFrame().getContent();
        struct Page
        {
            const char* name;
            int upper, lower;
        };
        // Each row differs from "sample" in one selector: "map" changes the upper page, "mod" and
        // "fx" the lower one.
        const Page pages[] = { { "sample", 0, 0 }, { "map", 1, 0 }, { "mod", 0, 1 }, { "fx", 0, 2 } };
        for (auto& page : pages)
        {
            content.selectUpperPage(page.upper);
            content.selectLowerPage(page.lower);
            // write comes first in the && so that it still runs after an earlier page has failed;
            // ok then stays false to the end.
            ok = write(editor, folder, page.name) && ok;
        }
        // Back to the pages of sample.png, so the browser image does not show the fx page left by
        // the loop.
        content.selectUpperPage(0);
        content.selectLowerPage(0);
        // An editor without a browser gives no browser.png, and that is not an error.
        if (editor.getFrame().hasBrowser())
        {
            editor.getFrame().setBrowserOpen(true);
            ok = write(editor, folder, "browser") && ok;
            editor.getFrame().setBrowserOpen(false);
        }
    }
    p.releaseResources();
    return ok ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));
    return run(args);
}
