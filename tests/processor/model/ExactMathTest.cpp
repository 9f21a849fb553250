// The exact maths against quad precision, its special values against the C library's, and the
// identities the factory relies on.
#include "processor/model/ExactMath.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>
#ifdef MVX_HAVE_QUADMATH
#include <quadmath.h>
#endif

namespace exact = mvx::exact;

namespace
{
// Copying the bytes is the well-defined way to see a double's bits. Unlike ==, a comparison of
// bits tells 0.0 from -0.0.
uint64_t bitsOf(double x)
{
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Two NaNs count as the same whatever their sign and payload, which may differ between libraries.
// Zeros of different sign don't.
bool sameBits(double a, double b) { return bitsOf(a) == bitsOf(b) || (std::isnan(a) && std::isnan(b)); }

// n arguments spread over lo..hi, evenly or (logarithmic) by their exponents
std::vector<double> arguments(double lo, double hi, bool logarithmic, int n, uint32_t seed)
{
    // The seed is fixed by the caller, so a failing argument turns up again on the next run. The
    // logarithmic spread takes the log of both ends and therefore needs lo above 0.
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> xs((size_t) n);
    for (auto& x : xs)
        x = logarithmic ? std::exp(std::log(lo) + u(rng) * (std::log(hi) - std::log(lo))) : lo + u(rng) * (hi - lo);
    return xs;
}

// Near the zeros of sine and cosine, where the argument's reduction must hold far more bits:
// the doubles nearest to multiples of pi / 2 and their neighbours.
std::vector<double> nearHalfTurns()
{
    std::vector<double> xs;
    // Takes 1 to 64 one by one and then strides of 37, which keeps the list short: 143 multiples,
    // 6 scales and 3 neighbours give 2574 values. At scale 1 the odd multiples lie by zeros of
    // cosine and the even ones by zeros of sine; at the larger scales the multiples are all even.
    for (int m = 1; m < 3000; m += (m < 64 ? 1 : 37))
        for (double scale : { 1.0, 64.0, 4096.0, 0x1p18, 0x1p30, 0x1p60 })
        {
            // The scales are powers of two, so m * scale is exact and only the product with pi / 2
            // rounds.
            const double x = (double) m * scale * (M_PI / 2.0);
            xs.push_back(std::nextafter(x, 0.0));
            xs.push_back(x);
            xs.push_back(std::nextafter(x, 1e300));
        }
    return xs;
}
} // namespace

#ifdef MVX_HAVE_QUADMATH
namespace
{
// |got - exact| in units of the last place of the exact value
double ulpError(double got, __float128 want)
{
    // frexpq gives want = f * 2^e with f from 0.5 up to 1, so a double's last place there is 2^(e
    // - 53). For 1.0, e is 1 and the unit 2^-52. Below the normal range the spacing stops
    // shrinking at 2^-1074, hence the floor.
    int e = 0;
    frexpq(want, &e);
    const __float128 ulp = ldexpq(1.0Q, std::max(e - 53, -1074));
    return (double) fabsq(((__float128) got - want) / ulp);
}
} // namespace

TEST(ExactMath, WithinAHairOfHalfAnUlpOnTheRangesUsedAndBeyond)
{
    struct Case
    {
        const char* name;
        double (*f)(double);
        __float128 (*want)(__float128);
        std::vector<double> xs;
    };
    auto sine = [](double x) { return exact::sin(x); };
    auto cosine = [](double x) { return exact::cos(x); };
    // Only the sine is measured here. The cosine of the pair is compared with cos bit by bit in
    // the test of symmetries.
    auto sinPart = [](double x) {
        double s, c;
        exact::sincos(x, s, c);
        return s;
    };
    // Each range has a seed of its own. Constants such as 0.37 are cast from double, so the
    // reference uses the very exponent that the tested function gets, not the decimal number. The
    // subnormal row of exp goes down to -745.1, where the result is about 0.52 of the smallest
    // double and still rounds up to it.
    const Case cases[] = {
        { "sin, phases", sine, sinq, arguments(-10.0, 10.0, false, 40000, 1) },
        { "cos, phases", cosine, cosq, arguments(-10.0, 10.0, false, 40000, 2) },
        { "sin, small", sine, sinq, arguments(1e-9, 0.01, true, 10000, 3) },
        { "sin, long phases", sine, sinq, arguments(4096.0, 0x1p22, false, 10000, 25) },
        { "cos, long phases", cosine, cosq, arguments(4096.0, 0x1p22, false, 10000, 26) },
        { "sin, large", sine, sinq, arguments(4096.0, 1e300, true, 10000, 4) },
        { "cos, large", cosine, cosq, arguments(4096.0, 1e300, true, 10000, 5) },
        { "sin, near its zeros", sine, sinq, nearHalfTurns() },
        { "cos, near its zeros", cosine, cosq, nearHalfTurns() },
        { "sincos", sinPart, sinq, arguments(-3.0, 8.0, false, 10000, 6) },
        { "tan", [](double x) { return exact::tan(x); }, tanq, arguments(-1.5, 1.5, false, 10000, 7) },
        { "exp, decays", [](double x) { return exact::exp(x); }, expq, arguments(-50.0, 5.0, false, 40000, 8) },
        { "exp, whole range", [](double x) { return exact::exp(x); }, expq, arguments(-745.0, 709.7, false, 20000, 9) },
        { "exp, subnormal results", [](double x) { return exact::exp(x); }, expq, arguments(-745.1, -708.4, false, 5000, 10) },
        { "log", [](double x) { return exact::log(x); }, logq, arguments(1e-300, 1e300, true, 20000, 11) },
        { "log, near 1", [](double x) { return exact::log(x); }, logq, arguments(0.9, 1.1, false, 20000, 12) },
        { "log, subnormal", [](double x) { return exact::log(x); }, logq, arguments(1e-320, 2e-308, true, 5000, 13) },
        { "log2", [](double x) { return exact::log2(x); }, log2q, arguments(1e-6, 1e6, true, 20000, 14) },
        { "log10", [](double x) { return exact::log10(x); }, log10q, arguments(1e-30, 1e30, true, 20000, 15) },
        { "pow(2, x)", [](double x) { return exact::pow(2.0, x); }, [](__float128 x) { return powq(2.0Q, x); },
          arguments(-30.0, 30.0, false, 10000, 16) },
        { "pow(10, x)", [](double x) { return exact::pow(10.0, x); }, [](__float128 x) { return powq(10.0Q, x); },
          arguments(-20.0, 20.0, false, 10000, 17) },
        { "pow(x, 0.37)", [](double x) { return exact::pow(x, 0.37); },
          [](__float128 x) { return powq(x, (__float128) 0.37); }, arguments(1e-5, 1e5, true, 10000, 18) },
        { "pow(x, -1.7)", [](double x) { return exact::pow(x, -1.7); },
          [](__float128 x) { return powq(x, (__float128) -1.7); }, arguments(1e-5, 1e5, true, 10000, 19) },
        { "pow(x, 600.3)", [](double x) { return exact::pow(x, 600.3); },
          [](__float128 x) { return powq(x, (__float128) 600.3); }, arguments(0.5, 2.0, false, 10000, 20) },
        { "pow(x, 3)", [](double x) { return exact::pow(x, 3.0); }, [](__float128 x) { return x * x * x; },
          arguments(1e-5, 1e5, true, 10000, 21) },
        { "pow(-x, -4)", [](double x) { return exact::pow(-x, -4.0); },
          [](__float128 x) { return 1.0Q / (x * x * x * x); }, arguments(1e-5, 1e5, true, 10000, 22) },
        { "tanh", [](double x) { return exact::tanh(x); }, tanhq, arguments(-3.0, 3.0, false, 20000, 23) },
        { "tanh, small", [](double x) { return exact::tanh(x); }, tanhq, arguments(1e-9, 0.2, true, 10000, 24) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        double worst = 0.0, at = 0.0;
        for (double x : c.xs)
        {
            const double e = ulpError(c.f(x), c.want((__float128) x));
            if (e > worst)
                worst = e;
            // On a tie this moves on, so the message names the last argument that reached the
            // worst error.
            if (e == worst)
                at = x;
        }
        // Perfect rounding errs by at most 0.5. The margin of 0.0002 allows the wrong neighbour
        // only where the exact value lies almost midway between two doubles.
        EXPECT_LT(worst, 0.5002) << "at " << at;
    }
}
#endif

TEST(ExactMath, SpecialValuesAreTheCLibrarys)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = std::numeric_limits<double>::denorm_min();
    struct Case
    {
        const char* name;
        double (*f)(double);
        double (*c)(double);
        std::vector<double> xs;
    };
    // The type of the member f picks the one-value form of sin and exp, which also have batch
    // forms. The finite arguments sit by the edges: exp overflows at 709.8 and gives 0 at -746,
    // and tanh of 22 is so close to 1 that it rounds to it.
    const Case cases[] = {
        { "sin", exact::sin, [](double x) { return std::sin(x); }, { 0.0, -0.0, tiny, -tiny, 1e-300, inf, -inf, nan } },
        { "cos", exact::cos, [](double x) { return std::cos(x); }, { 0.0, -0.0, tiny, inf, -inf, nan } },
        { "tan", exact::tan, [](double x) { return std::tan(x); }, { 0.0, -0.0, tiny, inf, -inf, nan } },
        { "exp", exact::exp, [](double x) { return std::exp(x); },
          { 0.0, -0.0, tiny, -tiny, 709.8, 710.0, 1e300, -746.0, -1e300, inf, -inf, nan } },
        { "log", exact::log, [](double x) { return std::log(x); }, { 1.0, 0.0, -0.0, -1.0, -inf, inf, nan } },
        { "log2", exact::log2, [](double x) { return std::log2(x); }, { 1.0, 0.0, -0.0, -1.0, inf, nan } },
        { "log10", exact::log10, [](double x) { return std::log10(x); }, { 1.0, 0.0, -2.0, inf, nan } },
        { "tanh", exact::tanh, [](double x) { return std::tanh(x); }, { 0.0, -0.0, tiny, 22.0, -30.0, inf, -inf, nan } },
    };
    for (const auto& c : cases)
        for (double x : c.xs)
            EXPECT_TRUE(sameBits(c.f(x), c.c(x))) << c.name << "(" << x << ") = " << c.f(x) << ", not " << c.c(x);

    // pow's cases of C99 (Annex F): zeros, infinities, NaN, bases of 1 and -1, negative bases, and
    // the small whole powers whose results are doubles; other results are the library's rounding
    const double values[] = { 0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 2.0, -2.0, 3.0, -3.0, 2.5, 4.0, 1e300, -1e300, inf, -inf, nan };
    // Pairs each value with each, itself included: 17 * 17 = 289 calls.
    for (double x : values)
        for (double y : values)
        {
            const double want = std::pow(x, y);
            // Pairs outside these cases are skipped, because there the library's last bit may
            // differ: pow(2.5, 0.5) is left out, while pow(2.5, 3), exactly 15.625, and pow(-2,
            // 0.5), a NaN, are compared.
            const bool defined = !std::isfinite(x) || !std::isfinite(y) || x == 0.0 || y == 0.0 || std::abs(x) == 1.0
                                 || std::isnan(want) || std::isinf(want) || y == 2.0 || y == 3.0 || y == 4.0;
            if (defined)
            {
                EXPECT_TRUE(sameBits(exact::pow(x, y), want))
                    << "pow(" << x << ", " << y << ") = " << exact::pow(x, y) << ", not " << want;
            }
        }
}

TEST(ExactMath, ExactCasesAndSymmetriesHold)
{
    // Runs over every power of two that a double can hold, from the smallest subnormal to the
    // largest exponent. The results are whole numbers or exact powers, so no tolerance is allowed.
    for (int k = -1074; k <= 1023; ++k)
    {
        ASSERT_EQ(exact::log2(std::ldexp(1.0, k)), (double) k) << k;
        ASSERT_EQ(exact::pow(2.0, (double) k), std::ldexp(1.0, k)) << k;
    }
    // Repeated multiplication stays exact here because 5^22 still fits in 53 bits, so the
    // reference needs no pow of its own.
    double power = 1.0;
    for (int k = 0; k <= 22; ++k, power *= 10.0)   // 10^k is a double up to 10^22
    {
        EXPECT_EQ(exact::log10(power), (double) k) << k;
        EXPECT_EQ(exact::pow(10.0, (double) k), power) << k;
    }
    EXPECT_EQ(exact::exp(0.0), 1.0);
    // M_PI / 2 misses the true quarter turn by about 6e-17, which lowers the sine by far less than
    // half a unit, so 1.0 is the correctly rounded result.
    EXPECT_EQ(exact::sin(M_PI / 2.0), 1.0);
    EXPECT_EQ(exact::cos(0.0), 1.0);

    for (double x : arguments(-20.0, 20.0, false, 20000, 30))
    {
        double s, c;
        exact::sincos(x, s, c);
        ASSERT_TRUE(sameBits(s, exact::sin(x)) && sameBits(c, exact::cos(x))) << x;   // one formula
        // Compared by bits, so a zero or a rounding that depends on the sign would show.
        ASSERT_TRUE(sameBits(exact::sin(-x), -exact::sin(x))) << x;
        ASSERT_TRUE(sameBits(exact::cos(-x), exact::cos(x))) << x;
        ASSERT_TRUE(sameBits(exact::tanh(-x), -exact::tanh(x))) << x;
        // Must be one multiplication of the rounded sine and cosine. 0.75 isn't a power of two, so
        // the product rounds and another order of steps could give other bits.
        const std::complex<double> z = exact::polar(0.75, x);
        ASSERT_TRUE(sameBits(z.real(), 0.75 * c) && sameBits(z.imag(), 0.75 * s)) << x;
        ASSERT_EQ(exact::pow(x, 2.0), x * x) << x;   // the one rounding of the product
    }
}

TEST(ExactMath, BatchesGiveTheBitsOfOneCallAtATime)
{
    const double inf = std::numeric_limits<double>::infinity();
    // phases, long phases, the precise reduction's arguments, tiny and special values, and an odd
    // count so that the last value goes alone
    std::vector<double> xs = arguments(-10.0, 10.0, false, 2001, 40);
    // Long arguments are mixed with short ones in the same arrays, so neighbours in a batch may
    // need different treatment and must not disturb each other.
    for (double x : arguments(4000.0, 1e9, true, 500, 41))
        xs.push_back(x);
    for (double x : nearHalfTurns())
        xs.push_back(x);
    for (double x : { 0.0, -0.0, 1e-300, -5e-324, 1e-9, inf, -inf, std::nan(""), 706.9, 707.0, -707.0, -745.5, 710.0 })
        xs.push_back(x);
    const size_t n = xs.size();
    // The sine has two outputs, one from the batch of pairs and one from the batch of sines alone.
    // Both are held against the same single call.
    std::vector<double> sine(n), cosine(n), sineOnly(n), e(n);
    exact::sincos(xs.data(), sine.data(), cosine.data(), n);
    exact::sin(xs.data(), sineOnly.data(), n);
    exact::exp(xs.data(), e.data(), n);
    for (size_t i = 0; i < n; ++i)
    {
        double s, c;
        exact::sincos(xs[i], s, c);
        ASSERT_TRUE(sameBits(sine[i], s) && sameBits(cosine[i], c) && sameBits(sineOnly[i], s)) << xs[i];
        ASSERT_TRUE(sameBits(e[i], exact::exp(xs[i]))) << xs[i];
    }
    // in place
    std::vector<double> inPlace = xs;
    // Input and output are the same array, so a batch must read its arguments before it writes
    // over them.
    exact::exp(inPlace.data(), inPlace.data(), n);
    for (size_t i = 0; i < n; ++i)
        ASSERT_TRUE(sameBits(inPlace[i], e[i])) << xs[i];
    // The exponentials have overwritten the arguments, so they are copied in again before the
    // sine.
    inPlace = xs;
    exact::sin(inPlace.data(), inPlace.data(), n);
    for (size_t i = 0; i < n; ++i)
        ASSERT_TRUE(sameBits(inPlace[i], sine[i])) << xs[i];
}
