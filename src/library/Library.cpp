#include "library/Library.h"
#include <cstdlib>

namespace mvx
{
juce::File Library::settingsFolder()
{
    const juce::String env = juce::String::fromUTF8(std::getenv("MVX_SETTINGS_DIR") != nullptr ? std::getenv("MVX_SETTINGS_DIR") : "");
    if (env.startsWithChar('~') || env.startsWithChar('/'))
        return juce::File(env);
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory)
        .getChildFile("Library")
        .getChildFile("Application Support")
        .getChildFile("Quellin")
        .getChildFile("MorvessaPro");
}

Library::Library(Owner& o, library::PreviewPlayer& p) : owner(o), player(p), folder(settingsFolder()) {}

Library::~Library() { shutdown(); }

void Library::shutdown()
{
    if (shutDown)
        return;
    shutDown = true;
    stopTimer();
    // the worker, the preview pool and the settings and index files exist only once started
    started = false;
    player.collect();
}
} // namespace mvx
