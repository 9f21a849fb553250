#include "processor/model/ExactMath.h"
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// Compiled with -ffp-contract=off (CMakeLists.txt): every formula below rounds where it is written.
// The hot formulas are written once for one lane (double) and for two (Double2, plain SSE2 on
// x86-64): each lane takes the same operations in the same order, so a batch gives the very bits
// of one call at a time.
namespace mvx::exact
{
namespace
{
#include "processor/model/ExactMathTables.inc"

typedef double Double2 __attribute__((vector_size(16)));
typedef long long Int2 __attribute__((vector_size(16)));

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// hi + lo, the lower part below half an ulp of the upper where twoSum or fastTwoSum made it
template <typename V>
struct PairOf
{
    V hi, lo;
};
using Pair = PairOf<double>;

uint64_t bitsOf(double x) noexcept
{
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

double fromBits(uint64_t b) noexcept
{
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// The lane types' integer, bit and table operations.
inline int64_t bitsAsInteger(double v) noexcept { return (int64_t) bitsOf(v); }
inline Int2 bitsAsInteger(Double2 v) noexcept { return (Int2) v; }
inline double magnitude(double v) noexcept { return std::abs(v); }
inline Double2 magnitude(Double2 v) noexcept { return (Double2) ((Int2) v & 0x7fffffffffffffffLL); }
inline double row(const double (*table)[4], int64_t j, int column) noexcept { return table[j][column]; }
inline Double2 row(const double (*table)[4], Int2 j, int column) noexcept
{
    return Double2 { table[j[0]][column], table[j[1]][column] };
}
// 2^n for -1022 <= n <= 1023
inline double twoTo(int64_t n) noexcept { return fromBits((uint64_t) (n + 1023) << 52); }
inline Double2 twoTo(Int2 n) noexcept { return (Double2) ((n + 1023) << 52); }
inline bool any(Int2 m) noexcept { return (m[0] | m[1]) != 0; }

// a + b exactly
template <typename V>
inline PairOf<V> twoSum(V a, V b) noexcept
{
    const V s = a + b;
    const V bb = s - a;
    return { s, (a - (s - bb)) + (b - bb) };
}

// a + b exactly when |a| >= |b| or a is 0
template <typename V>
inline PairOf<V> fastTwoSum(V a, V b) noexcept
{
    const V s = a + b;
    return { s, b - (s - a) };
}

// a as two halves of at most 26 significant bits each (|a| below 2^995)
template <typename V>
inline PairOf<V> split(V a) noexcept
{
    const V c = 134217729.0 * a;   // 2^27 + 1
    const V hi = c - (c - a);
    return { hi, a - hi };
}

// a b exactly, from four products that are each exact
inline Pair twoProd(double a, double b) noexcept
{
    const double p = a * b;
    const Pair x = split(a), y = split(b);
    return { p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo };
}

// (a.hi + a.lo)(b.hi + b.lo) rounded once more than the exact product
inline double times(Pair a, Pair b) noexcept
{
    const Pair p = twoProd(a.hi, b.hi);
    return p.hi + (p.lo + (a.hi * b.lo + a.lo * b.hi));
}

// (a.hi + a.lo) / (b.hi + b.lo)
inline double divided(Pair a, Pair b) noexcept
{
    const double q = a.hi / b.hi;
    const Pair p = twoProd(q, b.hi);
    return q + (((a.hi - p.hi) - p.lo) + a.lo - q * b.lo) / b.hi;
}

// lo <= |x| < hi for positive lo and hi, in one comparison (false for NaN)
inline bool inRange(double x, double lo, double hi) noexcept
{
    return (bitsOf(x) & 0x7fffffffffffffffull) - bitsOf(lo) < bitsOf(hi) - bitsOf(lo);
}

// The nearest integer (ties to even) to v for |v| < 2^51, as a double and as an integer: 1.5 2^52 + k
// holds k in its mantissa's last bits. Only bit operations, so that a NaN or infinite lane gives a
// harmless integer where a conversion's would be undefined.
template <typename V, typename I>
inline V nearestInteger(V v, I& integer) noexcept
{
    constexpr double kShift = 0x1.8p52;
    const V t = v + kShift;
    integer = bitsAsInteger(t) - 0x4338000000000000LL;   // the bits of kShift
    return t - kShift;
}

// Sine and cosine: x = j pi / 256 + r, j taken modulo 512, |r| a little over pi / 512, r = rh + rl.
template <typename V, typename I>
struct ReducedOf
{
    I j;
    V rh, rl;
};
using Reduced = ReducedOf<double, int64_t>;

// The bits b(p) of 1 / pi (b(1) the first after the binary point) from p = from + 1 on, 64 of
// them; bits before the point are 0.
uint64_t inversePiBits(int from) noexcept
{
    if (from < 0)
        return from <= -64 ? 0 : kInversePi[0] >> -from;
    const int word = from / 64, shift = from % 64;
    return shift == 0 ? kInversePi[word] : (kInversePi[word] << shift) | (kInversePi[word + 1] >> (64 - shift));
}

// Any finite x: 256 |x| / pi in fixed point, from the 192 bits of 1 / pi that matter modulo 512
// (those before them give multiples of 512) times the integer mantissa, exactly; 128 bits of the
// fraction then give r to far better than its own precision, however close x lies to a multiple
// of pi / 256.
__attribute__((noinline, cold)) Reduced reducePrecisely(double x) noexcept
{
    using Wide = unsigned __int128;
    const uint64_t b = bitsOf(x);
    const int e = (int) ((b >> 52) & 0x7ff) - 1075;   // |x| = m 2^e
    const uint64_t m = (b & 0xfffffffffffffull) | (1ull << 52);
    // y = m 2^(e + 8) / pi; bit b(p) adds m 2^(e + 8 - p), a multiple of 512 for p < e
    const int first = e - 1;   // b(e) on: 0-based bit e - 1
    const uint64_t w2 = inversePiBits(first), w1 = inversePiBits(first + 64), w0 = inversePiBits(first + 128);
    // m (w2 w1 w0) = p3 p2 p1 p0; y = that 2^-183
    const Wide t0 = (Wide) m * w0;
    const Wide t1 = (Wide) m * w1 + (uint64_t) (t0 >> 64);
    const Wide t2 = (Wide) m * w2 + (uint64_t) (t1 >> 64);
    const uint64_t p0 = (uint64_t) t0, p1 = (uint64_t) t1, p2 = (uint64_t) t2;
    int64_t j = (int64_t) ((p2 >> 55) & 511);
    // the fraction's first 128 bits
    Wide fraction = ((Wide) ((p2 << 9) | (p1 >> 55)) << 64) | ((p1 << 9) | (p0 >> 55));
    double sign = 1.0;
    if ((fraction >> 127) != 0)
    {
        j = (j + 1) & 511;   // the nearest step is the next: r = fraction - 1
        fraction = ~fraction + 1;
        sign = -1.0;
    }
    Pair f { 0.0, 0.0 };
    if (fraction != 0)
    {
        const uint64_t upper = (uint64_t) (fraction >> 64);
        const int zeros = upper != 0 ? __builtin_clzll(upper) : 64 + __builtin_clzll((uint64_t) fraction);
        const Wide n = fraction << zeros;   // the fraction is n 2^(-128 - zeros)
        f.hi = (double) (uint64_t) (n >> 75) * twoTo((int64_t) (-53 - zeros));                // its first 53 bits
        f.lo = (double) (uint64_t) ((n << 53) >> 64) * twoTo((int64_t) (-117 - zeros));   // the next 64, rounded
    }
    const Pair p = twoProd(f.hi, kStepHi);
    const Pair r = fastTwoSum(p.hi, p.lo + (f.hi * kStepLo + f.lo * kStepHi));
    if (x < 0.0)
        return { (512 - j) & 511, -sign * r.hi, -sign * r.lo };
    return { j, sign * r.hi, sign * r.lo };
}

// For 2^-27 <= |x| < 2^12: |k| < 2^19, so k kStep1 and x - k kStep1 are exact; the rest of
// k pi / 256 is off by |k| 2^-92 at most, and the last sum by 2^-75 where |r| < 2^-21.7 <
// 2 |k kStep2|. That is far below the result's half ulp unless the result is as small as r, near
// a multiple of pi / 2, and r is small too: precise marks those few for the precise reduction.
template <typename V, typename I, typename M>
__attribute__((always_inline)) inline ReducedOf<V, I> reduce(V x, M& precise) noexcept
{
    I ki;
    const V k = nearestInteger(x * kStepsPerRadian, ki);
    const V a = x - k * kStep1;
    const PairOf<V> r = fastTwoSum(a, -(k * kStep2));
    precise = ((ki & 127) == 0) & (magnitude(r.hi) < magnitude(k) * 0x1p-26 + 0x1p-21);
    return { ki & 511, r.hi, r.lo };
}

// 2^12 <= |x| < 2^22 (a phase that runs on for seconds): |k| < 2^29, k kStepA and k kStepB exact,
// the rest off by |k| 2^-105 and the sums by 2^-79 at most; the precise reduction again for the
// few near a multiple of pi / 2 where that would show.
__attribute__((noinline)) Reduced reduceFurther(double x) noexcept
{
    int64_t ki;
    const double k = nearestInteger(x * kStepsPerRadian, ki);
    const Pair b = twoSum(x - k * kStepA, -(k * kStepB));
    const Pair r = fastTwoSum(b.hi, b.lo - k * kStepC);
    if ((ki & 127) == 0 && std::abs(r.hi) < std::abs(k) * 0x1p-38 + 0x1p-21)
        return reducePrecisely(x);
    return { ki & 511, r.hi, r.lo };
}

// sin(x) and cos(x) as pairs, from sin and cos of a = j pi / 256 (the table's period, whose index
// is as good as random: no quadrant's branches or signs) and the series of r:
// sin(a + r) = S cos r + C sin r, cos(a + r) = C cos r - S sin r. The leading parts of C rh and
// S rh are exact, so the error is that of the small terms.
template <bool WantSin, bool WantCos, typename V, typename I>
__attribute__((always_inline)) inline void sinCosPairs(const ReducedOf<V, I> red, PairOf<V>& sine, PairOf<V>& cosine) noexcept
{
    const I cj = (red.j + 128) & 511;
    const V s0 = row(kSin, red.j, 0), s1 = row(kSin, red.j, 1), s2 = row(kSin, red.j, 2), s3 = row(kSin, red.j, 3);
    const V c0 = row(kSin, cj, 0), c1 = row(kSin, cj, 1), c2 = row(kSin, cj, 2), c3 = row(kSin, cj, 3);
    const V rh = red.rh, rl = red.rl;

    // rh = rh1 + rh2 with 26 bits in rh1, so that the table's 26-bit upper half times rh1 is exact
    // and the other products are below 2^-79 of the result
    const PairOf<V> rs = split(rh);
    const V rh1 = rs.hi, rh2 = rs.lo;
    // cos r - 1 and sin r - r; the next terms, and those of rl and of rh^2's rounding, are below
    // 2^-66 of the result
    const V z = rh * rh, z2 = z * z;
    const V cosTail = -0.5 * z + z2 * ((1.0 / 24.0 - z * (1.0 / 720.0)) + z2 * (1.0 / 40320.0));
    const V sinTail = rh * z * ((-1.0 / 6.0 + z * (1.0 / 120.0)) - z2 * (1.0 / 5040.0));
    if constexpr (WantSin)
    {
        // |S| >= sin(pi / 256) > |C rh| unless S is 0
        const PairOf<V> lead = fastTwoSum(s0, c2 * rh1);
        const V small = (c2 * rh2 + c3 * rh) + (s1 + (c1 * rh + c0 * rl));
        const V tail = (lead.lo + small) + (s0 * cosTail + c0 * sinTail);
        sine = fastTwoSum(lead.hi, tail);
    }
    if constexpr (WantCos)
    {
        const PairOf<V> lead = fastTwoSum(c0, -(s2 * rh1));
        const V small = (c1 - (s2 * rh2 + s3 * rh)) - (s1 * rh + s0 * rl);
        const V tail = (lead.lo + small) + (c0 * cosTail - s0 * sinTail);
        cosine = fastTwoSum(lead.hi, tail);
    }
}

// The exponential: e^(xh + xl) = 2^n (hi + lo) for |xh| up to 746, hi + lo within about
// 0.998 .. 2.003; lo can reach 2^-19 of it (hi + lo is a sum, not a normalised pair).
template <typename V, typename I>
struct ScaledOf
{
    V hi, lo;
    I n;
};
using Scaled = ScaledOf<double, int64_t>;

// e^(rh + rl) 2^(ki / 256), |r| a little over ln2 / 512, 2^(j / 256) from the table. The leading
// product of the table's value with rh is exact, so what rounds is below 2^-70 of the result.
template <typename V, typename I>
__attribute__((always_inline)) inline ScaledOf<V, I> expOfReduced(I ki, V rh, V rl) noexcept
{
    const I j = ki & 255;
    const V t0 = row(kExp2, j, 0), t1 = row(kExp2, j, 1), t2 = row(kExp2, j, 2), t3 = row(kExp2, j, 3);
    // e^r - 1 - rh = rl + q; the next term is below 2^-79
    const V z = rh * rh;
    const V q = z * (0.5 + rh * (1.0 / 6.0)) + (z * z) * ((1.0 / 24.0 + rh * (1.0 / 120.0)) + z * (1.0 / 720.0));
    // rh = rh1 + rh2 with rh1 a multiple of 2^-36 (27 bits at most): the table's 26-bit upper
    // half of t times rh1 is exact, the other products are below 2^-88
    const V rh1 = (rh + 0x1.8p16) - 0x1.8p16, rh2 = rh - rh1;
    const PairOf<V> lead = fastTwoSum(t0, t2 * rh1);
    const V tail = (lead.lo + (t2 * rh2 + t3 * rh)) + (t1 + (t0 * (rl + q) + t1 * rh));
    return { lead.hi, tail, ki >> 8 };
}

// x = k ln2 / 256 + r for |x| up to 746
template <typename V, typename I>
__attribute__((always_inline)) inline PairOf<V> reduceLn2(V x, I& ki) noexcept
{
    const V k = nearestInteger(x * kStepsPerLn2, ki);   // |k| < 2^19
    const V a = x - k * kLn2Step1;                      // both exact
    // |k kLn2Step2| < 2^-24: where |a| is smaller still, the sum is off by less than 2^-77
    return fastTwoSum(a, -(k * kLn2Step2));
}

template <typename V, typename I>
__attribute__((always_inline)) inline ScaledOf<V, I> expCore(V x) noexcept
{
    I ki;
    const PairOf<V> r = reduceLn2(x, ki);
    return expOfReduced<V, I>(ki, r.hi, r.lo);
}

// The same for x = xh + xl, as pow forms it
Scaled expCore(double xh, double xl) noexcept
{
    int64_t ki;
    const Pair r0 = reduceLn2(xh, ki);
    const Pair r = twoSum(r0.hi, r0.lo + xl);
    return expOfReduced<double, int64_t>(ki, r.hi, r.lo);
}

// 2^y for |y| < 1076: 2^(k / 256) e^(f ln 2) with f = y - k / 256 exact
Scaled twoToThe(double y) noexcept
{
    int64_t ki;
    const double k = nearestInteger(y * 256.0, ki);
    const double f = y - k * (1.0 / 256.0);
    const Pair r = twoProd(f, kLn2Hi);
    const Pair rf = fastTwoSum(r.hi, r.lo + f * kLn2Lo);
    return expOfReduced<double, int64_t>(ki, rf.hi, rf.lo);
}

// 2^n (hi + lo) rounded once, on the subnormal grid where it falls below the normal numbers.
double scaled(Scaled e) noexcept
{
    if (e.n >= -1021)
    {
        const double v = e.hi + e.lo;
        return e.n <= 1023 ? v * twoTo(e.n) : v * twoTo(e.n - 1) * 2.0;
    }
    // w = (hi + lo) 2^(n + 1022), below 2.01: the result is w 2^-1022, whose grid is 2^-52 in w
    // for w below 2; 1 + w rounds on that grid.
    const double scale = twoTo(e.n + 1022);
    const double hi = e.hi * scale, lo = e.lo * scale;
    const double w = hi + lo;
    if (w >= 1.0)
        return w * 0x1p-1022;
    const Pair u = fastTwoSum(1.0, hi);
    const double v = u.hi + (u.lo + lo);
    return (v - 1.0) * 0x1p-1022;
}

// e^u - 1 as a pair for 0 <= u < 1/64, within about 2^-66 of itself: the series with u^2 / 2 exact
Pair expMinusOne(double u) noexcept
{
    const Pair u2 = twoProd(u, u);
    const Pair lead = twoSum(u, 0.5 * u2.hi);
    const double rest
        = u * u2.hi
          * (1.0 / 6.0 + u * (1.0 / 24.0 + u * (1.0 / 120.0 + u * (1.0 / 720.0 + u * (1.0 / 5040.0 + u * (1.0 / 40320.0 + u * (1.0 / 362880.0)))))));
    return fastTwoSum(lead.hi, lead.lo + 0.5 * u2.lo + rest);
}

// The logarithm: log x for normal x > 0 as a pair, within about 2^-68 of itself. x = 2^e m with m in
// [1, 1.375) or [0.6875, 1) by the top seven bits of its mantissa; r = m c - 1 (exact from an
// exact product) with the table's c near 1 / m, |r| < 0.0079; log x = e ln2 - log c + log(1 + r).
Pair logPair(double x, int scale = 0) noexcept   // log(x 2^scale); x normal
{
    const uint64_t b = bitsOf(x);
    int e = (int) (b >> 52) - 1023 + scale;
    const int i = (int) ((b >> 45) & 127);
    const int lower = i >= 48 ? 1 : 0;   // arithmetic, not a branch: which half is as good as random
    e += lower;
    const double m = fromBits((b & 0xfffffffffffffull) | ((uint64_t) (1023 - lower) << 52));
    const double* t = kLog[i];
    // m c exactly: c has 26 bits, so Dekker's product needs only m's halves
    const Pair ms = split(m);
    const double mc = m * t[0];
    const double mcl = (t[0] * ms.hi - mc) + t[0] * ms.lo;
    const Pair r = fastTwoSum(mc - 1.0, mcl);   // mc - 1 is exact
    const double rh = r.hi, rl = r.lo;
    const Pair r2 = twoProd(rh, rh);
    // log(1 + r) - r + r^2 / 2 from r^3 on; the next term is below 2^-73 of the result
    const double z = r2.hi, z2 = z * z;
    const double series
        = rh * z
          * (((1.0 / 3.0 - rh * (1.0 / 4.0)) + z * (1.0 / 5.0 - rh * (1.0 / 6.0)))
             + z2 * (((1.0 / 7.0 - rh * (1.0 / 8.0)) + z * (1.0 / 9.0 - rh * (1.0 / 10.0))) + z2 * (1.0 / 11.0)));
    const double ed = (double) e;
    // each sum's first term is the larger or 0: |e ln 2| >= 0.69 > |log c| unless e is 0, and
    // |log c| >= 0.0058 > |r| unless c is 1
    const Pair a = fastTwoSum(ed * kLn2Hi, t[1]);   // ed kLn2Hi exact
    const Pair s1 = fastTwoSum(a.hi, rh);
    const Pair s2 = fastTwoSum(s1.hi, -0.5 * r2.hi);
    const double lo = ((a.lo + s1.lo) + (s2.lo + (ed * kLn2Lo + t[2]))) + ((rl * (1.0 - rh) - 0.5 * r2.lo) + series);
    return fastTwoSum(s2.hi, lo);
}

// log x for any x: the special values, and subnormal x scaled into the normal numbers
__attribute__((noinline)) Pair logOutside(double x) noexcept
{
    if (x == 0.0)
        return { -kInfinity, 0.0 };
    if (x > 0.0 && x < kInfinity)
        return logPair(x * 0x1p52, -52);
    if (x > 0.0 || x != x)
        return { x + x, 0.0 };   // +inf, NaN
    return { std::numeric_limits<double>::quiet_NaN(), 0.0 };
}

inline bool normalPositive(double x) noexcept { return bitsOf(x) - 0x0010000000000000ull < 0x7fe0000000000000ull; }

// 0 for a y that is not an integer, 1 for an odd one, 2 for an even one (every |y| >= 2^53)
int integerKind(double y) noexcept
{
    const uint64_t b = bitsOf(y) & 0x7fffffffffffffffull;
    const int e = (int) (b >> 52) - 1023;   // |y| = 1.f 2^e
    if (e < 0)
        return b == 0 ? 2 : 0;
    if (e > 52)
        return 2;
    const uint64_t m = (b & 0xfffffffffffffull) | (1ull << 52);
    const int fractionBits = 52 - e;
    if (fractionBits > 0 && (m & ((1ull << fractionBits) - 1)) != 0)
        return 0;
    return ((m >> fractionBits) & 1) != 0 ? 1 : 2;
}

constexpr double kTiny = 0x1p-27, kFast = 0x1p12;

// Any finite x: the fast reduction where it holds, else the further or the precise one.
inline Reduced reduceAny(double x) noexcept
{
    bool precise = false;
    const Reduced red = std::abs(x) < kFast ? reduce<double, int64_t>(x, precise) : std::abs(x) < 0x1p22 ? reduceFurther(x) : reducePrecisely(x);
    return precise ? reducePrecisely(x) : red;
}

// The arguments outside the fast reduction or needing the precise one: tiny (sin x = x - x^3 / 6
// rounds to x, cos to 1), infinite or NaN, 2^12 or more, and those near a multiple of pi / 2.
template <bool WantSin, bool WantCos>
__attribute__((noinline)) void sinCosOutside(double x, double& sine, double& cosine) noexcept
{
    if (std::abs(x) < kTiny)
    {
        sine = x;
        cosine = 1.0;
        return;
    }
    if (!(std::abs(x) < kInfinity))
    {
        sine = cosine = x - x;
        return;
    }
    Pair s {}, c {};
    const Reduced red = reduceAny(x);
    sinCosPairs<WantSin, WantCos>(red, s, c);
    sine = s.hi;
    cosine = c.hi;
}

// One value (or pair of values) on the fast path; false where sinCosOutside must take it.
template <bool WantSin, bool WantCos>
__attribute__((always_inline)) inline bool sinCosFast(double x, double& sine, double& cosine) noexcept
{
    if (!inRange(x, kTiny, kFast))
        return false;
    bool precise;
    const Reduced red = reduce<double, int64_t>(x, precise);
    if (precise)
        return false;
    Pair s {}, c {};
    sinCosPairs<WantSin, WantCos>(red, s, c);
    sine = s.hi;
    cosine = c.hi;
    return true;
}

// Two lanes at a time, each as sinCosFast takes it; the lanes it would not take go one by one.
template <bool WantSin, bool WantCos>
void sinCosBatch(const double* x, double* sine, double* cosine, size_t n) noexcept
{
    size_t i = 0;
    for (; i + 2 <= n; i += 2)
    {
        Double2 v;
        std::memcpy(&v, x + i, sizeof v);
        Int2 precise;
        const ReducedOf<Double2, Int2> red = reduce<Double2, Int2>(v, precise);
        const Int2 outside = (magnitude(v) < kTiny) | !(magnitude(v) < kFast) | precise;
        PairOf<Double2> s {}, c {};
        sinCosPairs<WantSin, WantCos>(red, s, c);
        if constexpr (WantSin)
            std::memcpy(sine + i, &s.hi, sizeof s.hi);
        if constexpr (WantCos)
            std::memcpy(cosine + i, &c.hi, sizeof c.hi);
        if (any(outside))
            for (int l = 0; l < 2; ++l)
            {
                double sl = 0.0, cl = 0.0;
                sinCosOutside<WantSin, WantCos>(v[l], sl, cl);   // v: x may be sine or cosine
                if constexpr (WantSin)
                    sine[i + (size_t) l] = sl;
                if constexpr (WantCos)
                    cosine[i + (size_t) l] = cl;
            }
    }
    for (; i < n; ++i)
    {
        double sl = 0.0, cl = 0.0;
        if (!sinCosFast<WantSin, WantCos>(x[i], sl, cl))
            sinCosOutside<WantSin, WantCos>(x[i], sl, cl);
        if constexpr (WantSin)
            sine[i] = sl;
        if constexpr (WantCos)
            cosine[i] = cl;
    }
}

__attribute__((noinline)) double expOutside(double x) noexcept
{
    if (x != x)
        return x + x;
    if (x > 709.8)
        return kInfinity;   // e^709.79 is above the largest double
    if (x < -746.0)
        return 0.0;   // below half the smallest subnormal
    return scaled(expCore<double, int64_t>(x));
}
} // namespace

double sin(double x) noexcept
{
    double s, c;
    if (!sinCosFast<true, false>(x, s, c))
        sinCosOutside<true, false>(x, s, c);
    return s;
}

double cos(double x) noexcept
{
    double s, c;
    if (!sinCosFast<false, true>(x, s, c))
        sinCosOutside<false, true>(x, s, c);
    return c;
}

void sincos(double x, double& sine, double& cosine) noexcept
{
    if (!sinCosFast<true, true>(x, sine, cosine))
        sinCosOutside<true, true>(x, sine, cosine);
}

void sin(const double* x, double* sine, size_t n) noexcept { sinCosBatch<true, false>(x, sine, nullptr, n); }

void sincos(const double* x, double* sine, double* cosine, size_t n) noexcept
{
    sinCosBatch<true, true>(x, sine, cosine, n);
}

double tan(double x) noexcept
{
    if (std::abs(x) < kTiny)
        return x;   // tan x = x + x^3 / 3 rounds to x
    if (!(std::abs(x) < kInfinity))
        return x - x;
    Pair s {}, c {};
    const Reduced red = reduceAny(x);
    sinCosPairs<true, true>(red, s, c);
    return divided(s, c);
}

double exp(double x) noexcept
{
    // within +-707 the result is a normal number and 2^n a plain factor
    if (!(std::abs(x) < 707.0))
        return expOutside(x);
    const Scaled e = expCore<double, int64_t>(x);
    return (e.hi + e.lo) * twoTo(e.n);
}

void exp(const double* x, double* y, size_t n) noexcept
{
    size_t i = 0;
    for (; i + 2 <= n; i += 2)
    {
        Double2 v;
        std::memcpy(&v, x + i, sizeof v);
        const ScaledOf<Double2, Int2> e = expCore<Double2, Int2>(v);
        const Double2 r = (e.hi + e.lo) * twoTo(e.n);
        std::memcpy(y + i, &r, sizeof r);
        if (any(!(magnitude(v) < 707.0)))
        {
            y[i] = exp(v[0]);   // v: x may be y
            y[i + 1] = exp(v[1]);
        }
    }
    for (; i < n; ++i)
        y[i] = exp(x[i]);
}

double log(double x) noexcept
{
    return (normalPositive(x) ? logPair(x) : logOutside(x)).hi;
}

double log2(double x) noexcept
{
    const Pair l = normalPositive(x) ? logPair(x) : logOutside(x);
    return std::abs(l.hi) < kInfinity ? times(l, { kInvLn2Hi, kInvLn2Lo }) : l.hi;
}

double log10(double x) noexcept
{
    const Pair l = normalPositive(x) ? logPair(x) : logOutside(x);
    return std::abs(l.hi) < kInfinity ? times(l, { kInvLn10Hi, kInvLn10Lo }) : l.hi;
}

double pow(double x, double y) noexcept
{
    if (x == 2.0 && std::abs(y) < 1000.0)
    {
        const Scaled e = twoToThe(y);   // a normal number
        return (e.hi + e.lo) * twoTo(e.n);
    }
    if (y == 0.0 || x == 1.0)
        return 1.0;
    if (x != x || y != y)
        return x + y;
    const double ay = std::abs(y);
    const int kind = integerKind(y);
    const bool yOdd = kind == 1;
    if (x == 0.0)
    {
        if (y < 0.0)
            return yOdd ? 1.0 / x : kInfinity;
        return yOdd ? x : 0.0;
    }
    if (std::abs(x) == kInfinity)
    {
        if (x > 0.0)
            return y < 0.0 ? 0.0 : kInfinity;
        if (y < 0.0)
            return yOdd ? -0.0 : 0.0;
        return yOdd ? -kInfinity : kInfinity;
    }
    if (ay == kInfinity)
    {
        const double ax = std::abs(x);
        if (ax == 1.0)
            return 1.0;
        return (ax < 1.0) == (y < 0.0) ? kInfinity : 0.0;
    }
    // x^2, x^3 and x^4 (and their inverses) by products, exact to the last step
    if (ay <= 4.0 && kind != 0 && std::abs(x) >= 0x1p-200 && std::abs(x) <= 0x1p200)
    {
        Pair v { x, 0.0 };
        if (ay >= 2.0)
        {
            v = twoProd(x, x);
            if (ay == 3.0)
            {
                const Pair q = twoProd(v.hi, x);
                v = fastTwoSum(q.hi, q.lo + v.lo * x);
            }
            else if (ay == 4.0)
            {
                const Pair q = twoProd(v.hi, v.hi);
                v = fastTwoSum(q.hi, q.lo + 2.0 * v.hi * v.lo);
            }
        }
        return y > 0.0 ? v.hi : divided({ 1.0, 0.0 }, v);
    }
    double sign = 1.0;
    if (x < 0.0)
    {
        if (kind == 0)
            return std::numeric_limits<double>::quiet_NaN();
        if (yOdd)
            sign = -1.0;
        x = -x;
        if (x == 1.0)
            return sign;
    }
    if (x == 2.0)
    {
        // 2^y for 1000 <= |y| < 1076 (the rest returned at the top)
        if (!(y < 1024.0))
            return kInfinity;
        if (y < -1076.0)
            return 0.0;
        return scaled(twoToThe(y));
    }
    // log x: e ln 2 for a power of two and the stored ln 10 for 10 (the common bases), else the series
    const uint64_t xb = bitsOf(x);
    Pair l;
    if ((xb & 0xfffffffffffffull) == 0 && (xb >> 52) != 0)
    {
        const double e = (double) ((int) (xb >> 52) - 1023);
        l = fastTwoSum(e * kLn2Hi, e * kLn2Lo);
    }
    else if (x == 10.0)
        l = { kLn10Hi, kLn10Lo };
    else
        l = normalPositive(x) ? logPair(x) : logOutside(x);
    if (ay >= 0x1p64)
        return (l.hi > 0.0) == (y > 0.0) ? kInfinity : 0.0;   // |y log x| > 2048; such y is even
    // y log x as a pair, then e to it
    const Pair p = twoProd(y, l.hi);
    const Pair t = fastTwoSum(p.hi, p.lo + y * l.lo);
    if (t.hi > 709.8)
        return sign * kInfinity;
    if (t.hi < -746.0)
        return sign * 0.0;
    return sign * scaled(expCore(t.hi, t.lo));
}

double tanh(double x) noexcept
{
    const double ax = std::abs(x);
    if (!(ax < 22.0))
        return x != x ? x + x : std::copysign(1.0, x);   // 1 - tanh 22 is below 2^-62
    if (ax < 0x1p-28)
        return x;   // tanh x = x - x^3 / 3 rounds to x
    // tanh |x| = E / (E + 2) with E = e^(2|x|) - 1
    if (ax < 0.0078125)
    {
        const Pair e = expMinusOne(2.0 * ax);
        const Pair sum = twoSum(e.hi, 2.0);
        return std::copysign(divided(e, { sum.hi, sum.lo + e.lo }), x);
    }
    // e = e^(2|x|) >= 1.0157: e - 1 and e + 1 exactly, with nothing left to cancel
    const Scaled e = expCore<double, int64_t>(2.0 * ax);
    const double scale = twoTo(e.n);
    const Pair v = fastTwoSum(e.hi * scale, e.lo * scale);   // lo then below half an ulp
    const Pair less = fastTwoSum(v.hi, -1.0), more = fastTwoSum(v.hi, 1.0);
    return std::copysign(divided({ less.hi, less.lo + v.lo }, { more.hi, more.lo + v.lo }), x);
}
} // namespace mvx::exact
