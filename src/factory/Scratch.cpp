/*
 * Recycles large render buffers through one thread-local store, so no locking is needed. A render
 * takes a vector out, which leaves the store empty in that place, and gives it back when finished.
 * The count of open ScratchScopes decides whether a returned buffer or a new table is kept, and
 * the outermost scope empties the store as it ends.
 */
#include "factory/Scratch.h"
#include <map>
#include <utility>

namespace mvx::factory
{
namespace
{
// A stereo period tone holds two frame vectors at once, and a finished sample hands both back.
constexpr size_t kFrameSpares = 2;

struct Spares
{
    int scopes = 0;
    std::vector<std::complex<double>> spectrum;
    std::vector<double> frames[kFrameSpares];
    size_t frameCount = 0;
    std::map<uint64_t, std::shared_ptr<const std::vector<double>>> tables;
};

Spares& spares() noexcept
{
    thread_local Spares s;
    return s;
}
} // namespace

ScratchScope::ScratchScope() noexcept
{
    ++spares().scopes;
}

ScratchScope::~ScratchScope()
{
    Spares& s = spares();
    if (--s.scopes > 0)
        return;
    // Swapping with a temporary frees the memory, where clear() would keep the capacity.
    std::vector<std::complex<double>>().swap(s.spectrum);
    for (auto& f : s.frames)
        std::vector<double>().swap(f);
    s.frameCount = 0;
    s.tables.clear();
}

namespace detail
{
std::vector<std::complex<double>> takeSpectrum(size_t n)
{
    std::vector<std::complex<double>> v;
    v.swap(spares().spectrum);
    // assign() zeroes old contents too, and reuses the memory when the capacity suffices.
    v.assign(n, {});
    return v;
}

std::vector<double> takeFrames() noexcept
{
    Spares& s = spares();
    std::vector<double> v;
    if (s.frameCount > 0)
        v.swap(s.frames[--s.frameCount]);
    return v;
}

void giveBack(std::vector<std::complex<double>>&& spectrum) noexcept
{
    Spares& s = spares();
    // One spectrum is kept, the larger of the two; the swap leaves the smaller in the argument, to
    // be freed below.
    if (s.scopes > 0 && spectrum.capacity() > s.spectrum.capacity())
        s.spectrum.swap(spectrum);
    std::vector<std::complex<double>>().swap(spectrum);
}

void giveBack(std::vector<double>&& frames) noexcept
{
    Spares& s = spares();
    if (s.scopes > 0 && s.frameCount < kFrameSpares && frames.capacity() > 0)
        s.frames[s.frameCount++].swap(frames);
    std::vector<double>().swap(frames);
}
std::shared_ptr<const std::vector<double>> sharedTable(uint64_t key, size_t frames,
                                                       const std::function<std::vector<double>(size_t)>& make)
{
    Spares& s = spares();
    if (s.scopes > 0)
        if (auto found = s.tables.find(key); found != s.tables.end() && found->second->size() >= frames)
            return found->second;
    // A table made again replaces the shorter one, while renders still holding the old pointer
    // keep it alive.
    auto table = std::make_shared<const std::vector<double>>(make(frames));
    if (s.scopes > 0)
        s.tables[key] = table;
    return table;
}
} // namespace detail
} // namespace mvx::factory
