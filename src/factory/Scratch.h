#pragma once
// The large buffers of a render (a periodic tone's spectrum, a sample's double-precision frames)
// kept for the next render on the same thread while a batch of built-in samples is made: without
// them every sample faults in megabytes of fresh pages. Tables that several renders of a batch
// compute alike are kept the same way. Outside a batch nothing is kept.
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace mvx::factory
{
// While one lives on this thread, buffers handed back are kept for the next render here; the
// last one to end releases them. Lives on one thread.
class ScratchScope
{
public:
    ScratchScope() noexcept;
    ~ScratchScope();
    ScratchScope(const ScratchScope&) = delete;
    ScratchScope& operator=(const ScratchScope&) = delete;
};

namespace detail
{
// n complex zeros, in memory an earlier render on this thread gave back where there is one.
std::vector<std::complex<double>> takeSpectrum(size_t n);
// A vector given back earlier on this thread, with the size and values it had, else an empty
// one: for a caller that writes every value it keeps, so that a resize to the same length
// fills nothing.
std::vector<double> takeFrames() noexcept;
// Kept for this thread's next render inside a ScratchScope, else freed.
void giveBack(std::vector<std::complex<double>>&& spectrum) noexcept;
void giveBack(std::vector<double>&& frames) noexcept;

// The table make(frames) gives for key, kept while a ScratchScope lives on this thread so that
// the renders of a batch that need the same one (the velocity layers of a drum) make it once; a
// kept one shorter than frames is made again.
std::shared_ptr<const std::vector<double>> sharedTable(uint64_t key, size_t frames,
                                                       const std::function<std::vector<double>(size_t)>& make);
} // namespace detail
} // namespace mvx::factory
