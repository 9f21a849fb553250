#include "engine/SincBank.h"
#include "processor/model/CpuFeatures.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <system_error>
#include <thread>

namespace mvx::dsp
{
double besselI0(double x) noexcept
{
    const double q = x * x / 4.0;
    double sum = 1.0, term = 1.0;
    for (int k = 1; k <= 200; ++k)
    {
        term *= q / ((double) k * (double) k);
        sum += term;
        if (term < 1e-18 * sum)
            break;
    }
    return sum;
}

namespace
{
struct LevelMath
{
    double beta, i0Beta, fc, pf, half;   // pf = pi fc, half = taps / 2
};

constexpr int kBlock = 32;   // lanes a Bessel block runs side by side, in every instruction set

// Per-thread scratch for one row pair: the offsets to compute (row A's, then those of row B that
// do not mirror row A's), with room for a block of padding, and the stages' results.
struct RowScratch
{
    std::vector<double> x, arg, window, sine, h, rowB;
    std::vector<int> slotB;   // row B's tap j: its index in h (row A's tap taps - 1 - j when mirrored)

    explicit RowScratch(int maxTaps)
    {
        const size_t n = (size_t) maxTaps * 2 + kBlock;
        for (auto* v : { &x, &arg, &window, &sine, &h, &rowB })
            v->resize(n);
        slotB.resize(n);
    }
};

#if defined(__x86_64__)
// Code between these is built for one instruction set, whichever the processor turns out to have.
#define MVX_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define MVX_TARGET_BEGIN(set) MVX_PRAGMA(clang attribute push(__attribute__((target(set))), apply_to = function))
#define MVX_TARGET_END MVX_PRAGMA(clang attribute pop)
#else
#define MVX_TARGET_BEGIN(set) MVX_PRAGMA(GCC push_options) MVX_PRAGMA(GCC target(set))
#define MVX_TARGET_END MVX_PRAGMA(GCC pop_options)
#endif

namespace sse2
{
typedef double V __attribute__((vector_size(16)));
typedef long long Going __attribute__((vector_size(16)));
constexpr int kGroup = 16;
inline V vsqrt(V v) { return _mm_sqrt_pd(v); }
inline Going allGoing() { return Going {} == Going {}; }
inline bool anyGoing(Going m) { return _mm_movemask_pd((__m128d) m) != 0; }
inline V addWhere(Going m, V sum, V term) { return m ? sum + term : sum; }
inline Going stillGoing(Going m, V term, V limit) { return m & ~(term < limit); }
#include "engine/SincBankKernels.inc"
} // namespace sse2

MVX_TARGET_BEGIN("avx2")
namespace avx2
{
typedef double V __attribute__((vector_size(32)));
typedef long long Going __attribute__((vector_size(32)));
constexpr int kGroup = 8;
inline V vsqrt(V v) { return _mm256_sqrt_pd(v); }
inline Going allGoing() { return Going {} == Going {}; }
inline bool anyGoing(Going m) { return _mm256_movemask_pd((__m256d) m) != 0; }
inline V addWhere(Going m, V sum, V term) { return m ? sum + term : sum; }
inline Going stillGoing(Going m, V term, V limit) { return m & ~(term < limit); }
#include "engine/SincBankKernels.inc"
} // namespace avx2
MVX_TARGET_END

MVX_TARGET_BEGIN("avx512f")
namespace avx512
{
typedef double V __attribute__((vector_size(64)));
typedef __mmask8 Going;   // the mask registers: masked adds and compares in one step each
constexpr int kGroup = 4;
inline V vsqrt(V v) { return _mm512_mask_sqrt_pd(v, (__mmask8) 0xff, v); }
inline Going allGoing() { return 0xff; }
inline bool anyGoing(Going m) { return m != 0; }
inline V addWhere(Going m, V sum, V term) { return _mm512_mask_add_pd(sum, m, sum, term); }
inline Going stillGoing(Going m, V term, V limit) { return _mm512_mask_cmp_pd_mask(m, term, limit, _CMP_NLT_UQ); }
#include "engine/SincBankKernels.inc"
} // namespace avx512
MVX_TARGET_END
#undef MVX_TARGET_BEGIN
#undef MVX_TARGET_END
#undef MVX_PRAGMA

struct Kernels
{
    void (*besselI0Blocks)(const double* x, double* out, int blocks) noexcept;
    void (*coefficientBlocks)(const LevelMath& m, RowScratch& s, int n, int blocks);
    void (*scaleRow)(const double* row, double sum, float* dst, int taps);
};

const Kernels kKernels[] = {
    { sse2::besselI0Blocks, sse2::coefficientBlocks, sse2::scaleRow },
    { avx2::besselI0Blocks, avx2::coefficientBlocks, avx2::scaleRow },
    { avx512::besselI0Blocks, avx512::coefficientBlocks, avx512::scaleRow },
};

std::atomic<int> forcedSet { -1 };
std::atomic<int> failingBuilds { 0 };   // for tests: background builds still to fail

// The widest set this processor has, unless a test asked for a narrower one.
const Kernels& kernels() noexcept
{
    const int forced = forcedSet.load(std::memory_order_relaxed);
    return kKernels[forced >= 0 ? std::min(forced, detail::widestTableSet()) : detail::widestTableSet()];
}
#endif
} // namespace

namespace detail
{
int widestTableSet() noexcept
{
#if defined(__x86_64__)
    return cpu::hasAvx512() ? 2 : cpu::hasAvx2() ? 1 : 0;
#else
    return 0;
#endif
}

void failBackgroundBuilds(int count) noexcept { failingBuilds.store(std::max(0, count)); }

void forceTableSet(int set) noexcept
{
#if defined(__x86_64__)
    forcedSet.store(set, std::memory_order_relaxed);
#endif
}
} // namespace detail

void besselI0Of(const double* x, double* out, int n) noexcept
{
    int j = 0;
#if defined(__x86_64__)
    const int blocks = n / kBlock;
    kernels().besselI0Blocks(x, out, blocks);
    j = blocks * kBlock;
#endif
    for (; j < n; ++j)
        out[j] = besselI0(x[j]);
}

namespace
{
struct Piece
{
    const SincTable* level;
    float* out;
    int firstPair, endPair;   // row pairs (l, phases - l)
};

// h(x) for s.x[0..n): Kaiser-windowed sinc, each step as the formula has it (sinc x fc x window).
void coefficients(const LevelMath& m, RowScratch& s, int n)
{
#if defined(__x86_64__)
    // padding offsets lie outside the window, so their Bessel sums stop at once
    const int blocks = (n + kBlock - 1) / kBlock;
    std::fill(s.x.begin() + n, s.x.begin() + blocks * kBlock, 2.0 * m.half);
    kernels().coefficientBlocks(m, s, n, blocks);
#else
    for (int i = 0; i < n; ++i)
    {
        const double x = s.x[i];
        const double a = m.pf * x;
        const double sinc = std::abs(a) < 1e-12 ? 1.0 : std::sin(a) / a;
        const double u = x / m.half;
        const double w = std::abs(u) < 1.0 ? besselI0(m.beta * std::sqrt(1.0 - u * u)) / m.i0Beta : 0.0;
        s.h[i] = sinc * m.fc * w;
    }
#endif
}

void scaleRow(const double* row, double sum, float* dst, int taps)
{
#if defined(__x86_64__)
    kernels().scaleRow(row, sum, dst, taps);
#else
    for (int j = 0; j < taps; ++j)
        dst[j] = (float) (row[j] / sum);
#endif
}

// Two rows scaled to unity gain at DC and stored as float; their sums run side by side.
void storePair(const double* a, const double* b, int taps, float* dstA, float* dstB)
{
    double sumA = 0.0, sumB = 0.0;
    for (int j = 0; j < taps; ++j)
    {
        sumA += a[j];
        sumB += b[j];
    }
    scaleRow(a, sumA, dstA, taps);
    scaleRow(b, sumB, dstB, taps);
}

// Rows l and P - l of one level for the piece's l. Row P - l is row l mirrored wherever its tap
// offsets come out as the exact negatives of row l's (most of them): those coefficients are
// taken over instead of computed again, which gives the same values, since every step of the
// formula is odd or even in x.
void buildPiece(const Piece& p, const LevelMath& m, RowScratch& s)
{
    const SincTable& t = *p.level;
    const int taps = t.taps;
    double* x = s.x.data();
    for (int l = p.firstPair; l < p.endPair && 2 * l <= t.phases; ++l)
    {
        const double f = (double) l / (double) t.phases;
        for (int j = 0; j < taps; ++j)
            x[j] = j - t.centre - f;
        const int mp = t.phases - l;
        int n = taps;
        if (mp != l)
        {
            // row B's offsets that differ from row A's mirrored go to the end of x
            const double g = (double) mp / (double) t.phases;
            for (int j = 0; j < taps; ++j)
            {
                const double xb = j - t.centre - g;
                s.slotB[j] = taps - 1 - j;
                if (xb != -x[taps - 1 - j])
                {
                    s.slotB[j] = n;
                    x[n++] = xb;
                }
            }
        }
        coefficients(m, s, n);
        const double* rowA = s.h.data();
        float* dstA = p.out + (size_t) l * (size_t) taps;
        if (mp == l)
        {
            double sum = 0.0;
            for (int j = 0; j < taps; ++j)
                sum += rowA[j];
            scaleRow(rowA, sum, dstA, taps);
            continue;
        }
        double* rowB = s.rowB.data();
        for (int j = 0; j < taps; ++j)
            rowB[j] = rowA[s.slotB[j]];
        storePair(rowA, rowB, taps, dstA, p.out + (size_t) mp * (size_t) taps);
    }
}

// Runs work on the calling thread and on up to `helpers` more. The helpers start as a tree (each
// starts up to two more before it works), so none waits long for the caller to start it; work
// takes its share from a common counter, so late or missing helpers only mean fewer hands.
template <typename Work>
void runShared(unsigned helpers, Work& work)
{
    std::vector<std::thread> threads(helpers + 1);   // slot 0 is the caller
    auto startChildren = [&](unsigned node, auto& self) -> void {
        for (unsigned child = 2 * node + 1; child <= 2 * node + 2 && child <= helpers; ++child)
        {
            try
            {
                threads[child] = std::thread([child, &self, &work] {
                    self(child, self);
                    work();
                });
            }
            catch (const std::system_error&)
            {
                return;   // no more threads: the running ones do the rest
            }
        }
    };
    startChildren(0, startChildren);
    work();
    // a node's slot is written by its parent, which has a lower number and was joined before it
    for (unsigned i = 1; i <= helpers; ++i)
        if (threads[i].joinable())
            threads[i].join();
}

// The levels' shapes and places in coefficients; the rows are built by buildRows.
void layOut(SincBank& bank, int T, int P, double c, double q, double M)
{
    struct LevelSpec { int taps, phases; double ratio, maxRatio; };
    std::vector<LevelSpec> specs;
    specs.push_back({ T, P, 1.0, 1.000000001 });
    for (int k = 1; k <= 399; ++k)
    {
        double r = std::pow(q, (double) k);
        const bool last = r >= 0.999 * M;
        if (last)
            r = M;
        const int taps = std::max(4, 4 * (int) std::ceil(r * T / 4.0 - 1e-9));
        const int phases = std::max(32, (int) std::ceil(P / r));
        specs.push_back({ taps, phases, r, r });
        if (last)
            break;
    }

    size_t total = 0;
    for (auto& s : specs)
        total += (size_t) (s.phases + 1) * (size_t) s.taps;
    bank.coefficients.resize(total);   // left unwritten until the rows are built

    bank.levels.resize(specs.size());
    size_t offset = 0;
    for (size_t k = 0; k < specs.size(); ++k)
    {
        const auto& s = specs[k];
        SincTable& t = bank.levels[k];
        t.taps = s.taps;
        t.centre = s.taps / 2 - 1;
        t.phases = s.phases;
        t.maxRatio = s.maxRatio;
        t.cutoff = c / s.ratio;
        t.table = bank.coefficients.data() + offset;
        offset += (size_t) (s.phases + 1) * (size_t) s.taps;
        bank.maxTaps = std::max(bank.maxTaps, s.taps);
    }
}

// Threads first touching pages under one page table queue on that table's lock, and pieces in
// memory order would put them all under one: the order goes round the 2 MB stretches instead
// (each stretch's pieces still in memory order).
template <typename Job>
void handOutByStretch(std::vector<Job>& jobs)
{
    auto stretchOf = [](const Job& j) {
        return (uintptr_t) (j.piece.out + (size_t) j.piece.firstPair * (size_t) j.piece.level->taps) >> 21;
    };
    std::vector<std::pair<uintptr_t, size_t>> order;   // (rank in its stretch, index)
    uintptr_t stretch = 0, rank = 0;
    for (size_t k = 0; k < jobs.size(); ++k)
    {
        if (k == 0 || stretchOf(jobs[k]) != stretch)
            rank = 0;
        stretch = stretchOf(jobs[k]);
        order.push_back({ rank++, k });
    }
    std::stable_sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<Job> sorted;
    sorted.reserve(jobs.size());
    for (auto& o : order)
        sorted.push_back(jobs[o.second]);
    jobs.swap(sorted);
}

// Builds every row of the banks, shared out among a few threads in pieces of about the same
// work (taps x phases is about constant across a bank's levels); each coefficient is computed
// exactly as on one thread.
void buildRows(std::initializer_list<SincBank*> banks)
{
    constexpr double pi = 3.14159265358979323846;
    constexpr int kPieceCoefficients = 4096;   // computed per piece, about
    struct Job
    {
        Piece piece;
        LevelMath math;
    };
    std::vector<Job> jobs;
    int maxTaps = 0;
    for (SincBank* bank : banks)
    {
        const double i0Beta = besselI0(bank->beta);
        maxTaps = std::max(maxTaps, bank->maxTaps);
        for (const SincTable& t : bank->levels)
        {
            const LevelMath math { bank->beta, i0Beta, t.cutoff, pi * t.cutoff, t.taps / 2.0 };
            float* out = bank->coefficients.data() + (t.table - bank->coefficients.data());
            const int pairs = t.phases / 2 + 1;
            const int pieces = std::max(1, pairs * t.taps / kPieceCoefficients);
            for (int i = 0; i < pieces; ++i)
                jobs.push_back({ { &t, out, pairs * i / pieces, pairs * (i + 1) / pieces }, math });
        }
    }
    handOutByStretch(jobs);
    std::atomic<size_t> next { 0 };
    auto work = [&] {
        RowScratch scratch(maxTaps);
        for (size_t k = next++; k < jobs.size(); k = next++)
            buildPiece(jobs[k].piece, jobs[k].math, scratch);
    };
    const unsigned helpers = std::min(15u, std::max(1u, std::thread::hardware_concurrency()) - 1u);
    runShared(helpers, work);
}

} // namespace

namespace
{
constexpr int64_t kRetryAfterMs = 1000;

int64_t nowMs() noexcept
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One bank of get(): built by the first caller (or a background builder), then read-only.
struct BankSlot
{
    std::once_flag once;
    std::atomic<const SincBank*> ready { nullptr };
    std::unique_ptr<SincBank> bank;
    std::mutex starting;
    std::thread builder;
    std::atomic<bool> building { false };
    std::atomic<int64_t> failedAtMs { 0 };

    // at exit a background build still running is waited for before its bank goes
    ~BankSlot()
    {
        if (builder.joinable())
            builder.join();
    }
};

BankSlot& slotOf(SincBank::Kind kind)
{
    static BankSlot slots[2];
    return slots[kind == SincBank::Kind::high ? 0 : 1];
}
} // namespace

SincBank::SincBank(int T, int P, double b, double c, double q, double M) : beta(b)
{
    layOut(*this, T, P, c, q, M);
    buildRows({ this });
}

const SincBank& SincBank::get(Kind kind)
{
    BankSlot& s = slotOf(kind);
    if (const SincBank* b = s.ready.load(std::memory_order_acquire))
        return *b;
    std::call_once(s.once, [&s, kind] {
        s.bank = kind == Kind::high ? std::make_unique<SincBank>(32, 512, 10.0, 0.88, 1.0442737824274138, 16.0)
                                    : std::make_unique<SincBank>(64, 1024, 12.2, 0.965, 1.029302236643492, 8.0);
        s.ready.store(s.bank.get(), std::memory_order_release);
    });
    return *s.bank;
}

const SincBank* SincBank::built(Kind kind) noexcept
{
    return slotOf(kind).ready.load(std::memory_order_acquire);
}

void SincBank::buildInBackground(Kind kind)
{
    BankSlot& s = slotOf(kind);
    if (built(kind) != nullptr)
        return;
    const std::lock_guard<std::mutex> lock(s.starting);
    if (s.builder.joinable())
    {
        // being built, or failed (out of memory) a moment ago: live playback keeps the quality
        // built until then, and a later request tries again
        if (s.building.load() || nowMs() - s.failedAtMs.load() < kRetryAfterMs)
            return;
        s.builder.join();
    }
    s.building.store(true);
    try
    {
        s.builder = std::thread([&s, kind] {
            try
            {
                for (int n = failingBuilds.load(); n > 0;)
                    if (failingBuilds.compare_exchange_weak(n, n - 1))
                        throw std::bad_alloc();
                (void) get(kind);
            }
            catch (...)
            {
                s.failedAtMs.store(nowMs());   // the bank stays unbuilt; get() too tries again
            }
            s.building.store(false);
        });
    }
    catch (const std::system_error&)
    {
        // no thread to be had: the next request, or get(), builds it
        s.building.store(false);
    }
}

const SincTable& SincBank::levelFor(double step) const noexcept
{
    const double d = std::abs(step);
    const size_t last = levels.size() - 1;
    size_t lo = 0, hi = last;   // first index in [0, last) with maxRatio >= d, else last
    while (lo < hi)
    {
        const size_t mid = (lo + hi) / 2;
        if (levels[mid].maxRatio >= d)
            hi = mid;
        else
            lo = mid + 1;
    }
    return levels[lo];
}

Interp chooseInterp(int quality, double step) noexcept
{
    Interp in;
    if (quality < 1)
        return in;
    const SincBank& bank = SincBank::get(quality == 1 ? SincBank::Kind::high : SincBank::Kind::ultra);
    in.level = &bank.levelFor(step);
    in.taps = in.level->taps;
    in.centre = in.level->centre;
    in.exact = step == 1.0;
    return in;
}
} // namespace mvx::dsp
