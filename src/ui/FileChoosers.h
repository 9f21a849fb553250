#pragma once
// The seam to the system's file and folder choosers. The main view asks through it; the real one
// keeps at most one pending chooser, tests record what was asked and answer it themselves.
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>

namespace mvx::ui
{
struct ChooserRequest
{
    juce::String title;
    juce::File initialFolder;
    juce::String patterns;
    int flags = 0;   // juce::FileBrowserComponent::FileChooserFlags
};

class FileChoosers
{
public:
    virtual ~FileChoosers() = default;
    // Replaces a chooser still open. done gets the chosen full paths, none when cancelled; it
    // may run after the asker is gone, so it must hold only weak references.
    virtual void open(const ChooserRequest& request, std::function<void(const juce::StringArray&)> done) = 0;
};

// JUCE's chooser, with the desktop's own dialog where JUCE has one.
std::unique_ptr<FileChoosers> makeSystemFileChoosers();
} // namespace mvx::ui
