#include "library/Library.h"
#include "library/LibraryFolder.h"

namespace mvx
{
Library::Library(Owner& o, library::PreviewPlayer& p) : owner(o), player(p), folder(library::libraryFolder()) {}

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
