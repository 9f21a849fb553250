#include "import/PathExpansion.h"
#include "import/AudioReader.h"
#include "import/RegularFile.h"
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
        // listed by their bytes, so that names which are not UTF-8 are found again
        auto children = listFolder(folder);
        std::sort(children.begin(), children.end(), [](const FolderEntry& a, const FolderEntry& b) {
            return a.file.getFileName().compareNatural(b.file.getFileName(), false) < 0;
        });
        for (const auto& [child, isFolder] : children)
        {
            if (isFolder)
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
        if ((path.startsWithChar('/') || path.startsWithChar('~')) && isFolder(juce::File(path)))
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
