#include "import/PathExpansion.h"
#include "import/AudioReader.h"
#include "import/Sf2Loader.h"
#include <algorithm>
#include <functional>

namespace mvx::loader
{
juce::StringArray expandPaths(const juce::StringArray& paths)
{
    juce::StringArray out;
    // Depth is capped at 2, so a link that points back up cannot loop.
    std::function<void(const juce::File&, int)> walk = [&](const juce::File& folder, int depth) {
        auto children = folder.findChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false, "*");
        std::sort(children.begin(), children.end(), [](const juce::File& a, const juce::File& b) {
            return a.getFileName().compareNatural(b.getFileName(), false) < 0;
        });
        for (const auto& child : children)
        {
            if (child.isDirectory())
            {
                if (depth < 2)
                    walk(child, depth + 1);
            }
            else if (isAudioFile(child) || child.hasFileExtension(".sfz") || child.hasFileExtension(".sf2"))
                out.add(child.getFullPathName());
        }
    };

    for (const auto& path : paths)
    {
        if ((path.startsWithChar('/') || path.startsWithChar('~')) && juce::File(path).isDirectory())
        {
            walk(juce::File(path), 1);
            continue;
        }
        int preset = -1;
        if (splitSf2Path(path, preset) != juce::File())
            out.add(path);
    }
    return out;
}
} // namespace mvx::loader
