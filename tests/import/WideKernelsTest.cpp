/*
 * Holds the fast analysis code to the results of plain reference code: FFT butterflies against the
 * scalar loop, the real power spectrum against a std::complex version, and mono mixing against a
 * frame-by-frame reader. Both sides get the same input, drawn from a fixed seed so that a failure
 * repeats. Arrays are mostly compared with memcmp, because == takes -0.0 for 0.0 and never finds a
 * NaN equal to itself.
 */
#include "import/AnalysisDetail.h"
#include "import/Radix2.h"
#include <gtest/gtest.h>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace mvx;

namespace
{
template <typename T>
std::vector<std::complex<T>> twiddles(int64_t n)
{
    std::vector<std::complex<T>> w((size_t) std::max<int64_t>(1, n / 2));
    // Entry k is exp(-2*pi*i*k/n), over half a turn: n = 8 gives 0, -45, -90 and -135 degrees. The
    // angle is worked out in double and narrowed last.
    for (int64_t k = 0; k < n / 2; ++k)
        w[(size_t) k] = { (T) std::cos(-2.0 * M_PI * k / n), (T) std::sin(-2.0 * M_PI * k / n) };
    return w;
}

// Wide butterflies give the scalar loop's values to the bit, signed zeros included.
template <typename T>
void expectSameAsScalar()
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int64_t n = 2; n <= (1 << 13); n <<= 1)
        for (T sign : { T(1), T(-1) })
        {
            std::vector<T> x((size_t) (2 * n));
            // Every seventh value from index 3 is -0.0 and every eleventh from index 5 is 0.0;
            // where both rules meet, as at index 38, -0.0 wins.
            for (size_t i = 0; i < x.size(); ++i)
                x[i] = i % 7 == 3 ? T(-0.0) : i % 11 == 5 ? T(0.0) : (T) (u(rng) * 1000.0);
            auto y = x;
            const auto w = twiddles<T>(n);
            // Separate scratch buffers keep one run from seeing what the other left behind.
            std::vector<T> s1((size_t) n), s2((size_t) n);
            fft::radix2Stages(x.data(), n, w.data(), sign, s1.data());
            fft::detail::radix2StagesScalar(y.data(), n, w.data(), sign, s2.data());
            ASSERT_EQ(std::memcmp(x.data(), y.data(), x.size() * sizeof(T)), 0) << n << " " << sign;
        }
}
} // namespace

TEST(Radix2, WideButterfliesMatchTheScalarLoopToTheBit)
{
    expectSameAsScalar<double>();
    expectSameAsScalar<float>();
}

// The power spectrum is the one of the plain std::complex formulation, to the bit.
TEST(RealPowerFft, MatchesTheComplexFormulationToTheBit)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int n : { 4, 64, 1024, 2048 })
    {
        analysis::detail::RealPowerFft fft(n);
        std::vector<float> input((size_t) n), power((size_t) fft.bins());
        for (auto& v : input)
            v = u(rng);
        fft.power(input.data(), power.data());

        const int h = n / 2;
        analysis::detail::Fft<float> half(h);
        std::vector<std::complex<float>> work((size_t) h);
        // The n real samples become h complex points, even positions as real parts and odd ones as
        // imaginary parts, so a transform of half the length is enough.
        for (int k = 0; k < h; ++k)
            work[(size_t) k] = { input[(size_t) (2 * k)], input[(size_t) (2 * k + 1)] };
        half.forward(work.data());
        const std::complex<float> minusHalfI(0.0f, -0.5f);
        const double step = -2.0 * M_PI / (double) n;
        for (int k = 0; k <= h; ++k)
        {
            const std::complex<float> split((float) std::cos(step * k), (float) std::sin(step * k));
            // Bin h wraps round to work[0] just as bin 0 does; only split tells them apart, being
            // 1 at bin 0 and about -1 at bin h.
            const std::complex<float> z = work[(size_t) (k % h)];
            const std::complex<float> zc = std::conj(work[(size_t) ((h - k) % h)]);
            // Symmetry takes the spectra of the even and odd samples apart. Regrouping this
            // arithmetic could round differently and change the last bit.
            const std::complex<float> even = (z + zc) * 0.5f;
            const std::complex<float> odd = (z - zc) * minusHalfI;
            const float expected = std::norm(even + split * odd);
            ASSERT_EQ(std::memcmp(&expected, &power[(size_t) k], sizeof expected), 0) << n << " bin " << k;
        }
    }
}

// The mix and the peak scan eight frames at a time give the one-by-one reading's values,
// non-finite and huge samples included.
TEST(MonoMix, CopyAndPeakMatchTheFrameByFrameReading)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int channels : { 1, 2 })
    {
        SampleBuffer b;
        // 1003 is 125 groups of eight and three frames over, so the leftover frames are tested as
        // well.
        b.numFrames = 1003;
        b.numChannels = channels;
        b.left.resize(1003);
        for (auto& v : b.left)
            v = u(rng);
        if (channels == 2)
        {
            b.right.resize(1003);
            for (auto& v : b.right)
                v = u(rng);
        }
        b.left[17] = std::numeric_limits<float>::quiet_NaN();
        b.left[40] = std::numeric_limits<float>::infinity();
        b.left[300] = -3.0e7f;   // clamped to -1e6
        const analysis::detail::MonoReader mono(b);
        // The ranges cover the whole buffer, fewer than eight frames, starts off a multiple of
        // eight, a start just after the huge sample, and an empty range whose peak is 0.
        for (auto [from, to] : { std::pair { 0, 1003 }, { 5, 12 }, { 1, 999 }, { 301, 1003 }, { 600, 600 } })
        {
            float expected = 0.0f;
            for (int i = from; i < to; ++i)
                expected = std::max(expected, std::abs(mono(i)));
            EXPECT_EQ(analysis::detail::monoPeak(b, from, to), expected) << channels << " " << from << ".." << to;
        }
        // Frames outside the buffer read as 0: { -5, 1020 } gives 5 zeros, the 1003 frames and 12
        // more zeros, while { -40, 30 } and { 1010, 20 } miss the buffer altogether.
        for (auto [first, count] : { std::pair { 0, 1003 }, { -5, 30 }, { 990, 40 }, { 3, 9 }, { -40, 30 },
                                     { 1010, 20 }, { -5, 1020 } })
        {
            const auto copy = analysis::detail::monoCopy(b, first, count);
            // into storage that holds other values: every position is written
            std::vector<float> into((size_t) count, 7.0f);
            analysis::detail::monoCopyInto(b, first, count, into.data());
            ASSERT_EQ(copy.size(), (size_t) count);
            for (int i = 0; i < count; ++i)
            {
                const int frame = first + i;
                const float expected = frame >= 0 && frame < 1003 ? mono(frame) : 0.0f;
                ASSERT_EQ(std::memcmp(&copy[(size_t) i], &expected, sizeof expected), 0) << first << " " << i;
                ASSERT_EQ(std::memcmp(&into[(size_t) i], &expected, sizeof expected), 0) << first << " " << i;
            }
        }
    }
}
