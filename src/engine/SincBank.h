#pragma once
// Windowed-sinc tables for the "High" and "Ultra" qualities. Each bank is built once per process
// when first asked for and read-only afterwards, so any thread may read it without locking.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace mvx::dsp
{
struct SincTable
{
    int32_t taps = 0;      // multiple of 4
    int32_t centre = 0;    // taps / 2 - 1: taps before the frame at or below the read position
    int32_t phases = 0;    // the table holds phases + 1 rows
    double maxRatio = 1.0; // largest playback step this level serves
    double cutoff = 1.0;   // 1 = source Nyquist
    const float* table = nullptr;
};

// Leaves new elements unwritten: the tables' builder writes every coefficient on the thread that
// builds its row, so the pages are first touched there, not zeroed by the caller in one pass.
// The storage starts on a cache line, so that the first levels' rows (whole lines long) are read
// in whole lines, with no vector load split across two.
template <typename T>
struct UnwrittenAllocator
{
    using value_type = T;
    static constexpr std::align_val_t kAlignment { 64 };
    UnwrittenAllocator() = default;
    template <typename U>
    UnwrittenAllocator(const UnwrittenAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlignment)); }
    void deallocate(T* p, size_t) noexcept { ::operator delete((void*) p, kAlignment); }
    template <typename U>
    void construct(U* p) noexcept { ::new ((void*) p) U; }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) { ::new ((void*) p) U(std::forward<Args>(args)...); }
    template <typename U>
    bool operator==(const UnwrittenAllocator<U>&) const noexcept { return true; }
    template <typename U>
    bool operator!=(const UnwrittenAllocator<U>&) const noexcept { return false; }
};

class SincBank
{
public:
    enum class Kind : int32_t { high = 0, ultra = 1 };

    // The shared bank of kind, built now if no one has (other callers wait for the one build).
    // Not on the audio thread.
    static const SincBank& get(Kind kind);
    // The shared bank once it is built, else null; never waits or builds (audio thread).
    static const SincBank* built(Kind kind) noexcept;
    // Starts building kind on a thread of its own unless it is built or being built; returns at
    // once. A build that failed (out of memory) is started again by a call a second or more after
    // it. Not on the audio thread.
    static void buildInBackground(Kind kind);

    // The largest maxTaps of the two shared banks (their top levels: 16 x 32 and 8 x 64 taps), for
    // scratch sized before either is built.
    static constexpr int32_t kMaxTaps = 512;

    // The level for playback step |step|: the first of all but the last whose maxRatio covers it.
    const SincTable& levelFor(double step) const noexcept;

    std::vector<float, UnwrittenAllocator<float>> coefficients;
    std::vector<SincTable> levels;
    int32_t maxTaps = 0;
    double beta = 0.0;

    SincBank(int taps, int phases, double beta, double cutoff, double ratioStep, double topRatio);
};

// The zeroth-order modified Bessel function of the first kind (the Kaiser window's), by its
// series; besselI0Of fills out[j] = besselI0(x[j]), in vector lanes where the processor has them
// (the same values).
double besselI0(double x) noexcept;
void besselI0Of(const double* x, double* out, int n) noexcept;

// The kernel a voice currently reads with.
struct Interp
{
    const SincTable* level = nullptr;   // null: four-point cubic
    int32_t taps = 4;
    int32_t centre = 1;
    bool exact = false;   // step exactly 1: an integer position returns the stored frame
};

// Kernel choice for quality 0 eco, 1 high, 2 ultra and playback step d. Builds the quality's bank
// when it is not built yet: on the audio thread call it only for a quality whose bank is built.
Interp chooseInterp(int quality, double step) noexcept;

namespace detail
{
// The instruction sets the tables' builder runs in (0 baseline, 1 AVX2, 2 AVX-512; the widest this
// processor has), and for tests a narrower one for what is built after the call (-1: the widest).
int widestTableSet() noexcept;
void forceTableSet(int set) noexcept;
// For tests: the next `count` background builds fail as one that runs out of memory does.
void failBackgroundBuilds(int count) noexcept;
} // namespace detail
} // namespace mvx::dsp
