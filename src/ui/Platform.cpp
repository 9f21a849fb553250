// The real platform seams of the editor: file choosers and the folder reveal.
#include "ui/FileChoosers.h"
#include "ui/Reveal.h"

namespace mvx::ui
{
namespace
{
class SystemFileChoosers : public FileChoosers
{
public:
    void open(const ChooserRequest& request, std::function<void(const juce::StringArray&)> done) override
    {
        pending.reset();   // its dialog goes with it
        pending = std::make_unique<juce::FileChooser>(request.title, request.initialFolder, request.patterns,
                                                      juce::FileChooser::isPlatformDialogAvailable());
        pending->launchAsync(request.flags, [done = std::move(done)](const juce::FileChooser& chooser) {
            juce::StringArray paths;
            for (auto& f : chooser.getResults())
                if (f != juce::File())
                    paths.add(f.getFullPathName());
            done(paths);
        });
    }

private:
    std::unique_ptr<juce::FileChooser> pending;
};
} // namespace

std::unique_ptr<FileChoosers> makeSystemFileChoosers()
{
    return std::make_unique<SystemFileChoosers>();
}

bool revealFolder(const juce::File& folder)
{
    juce::ChildProcess opener;
    return opener.start(juce::StringArray { "xdg-open", folder.getFullPathName() }, 0);
}
} // namespace mvx::ui
