#pragma once
// Building blocks shared by the analysis steps; not for use outside the analysis and its tests.
#include "import/Analysis.h"
#include "processor/model/ExactMath.h"   // the analysis' maths: the same results on every machine

#include <cmath>
#include <complex>
#include <cstdint>
#include <utility>
#include <vector>

namespace mvx::analysis::detail
{
// The buffer's rate when finite and 1 kHz..1 MHz, else 48 kHz.
double analysisRate(double sampleRate) noexcept;
inline double analysisRate(const SampleBuffer& buffer) noexcept { return analysisRate(buffer.sampleRate); }

// Non-finite reads as 0; magnitudes are clamped to 1e6.
inline float sanitise(float v) noexcept
{
    if (! std::isfinite(v))
        return 0.0f;
    return v > 1.0e6f ? 1.0e6f : (v < -1.0e6f ? -1.0e6f : v);
}

// Reads a usable buffer as mono: left, or the single-precision mean of both channels for usable stereo.
struct MonoReader
{
    explicit MonoReader(const SampleBuffer& buffer) noexcept
        : left(buffer.left.data()),
          right(buffer.stereo() ? buffer.right.data() : nullptr),
          frames(buffer.usable() ? buffer.numFrames : 0)
    {
    }

    float operator()(int64_t i) const noexcept
    {
        const float l = sanitise(left[i]);
        return right != nullptr ? (l + sanitise(right[i])) * 0.5f : l;
    }

    const float* left;
    const float* right;
    int32_t frames;   // 0 when the buffer is not usable
};

// Mono mix of frames first..first+count-1; positions outside the buffer read as 0.
std::vector<float> monoCopy(const SampleBuffer& buffer, int first, int count);
// The same into out, which holds count values: for a caller that reuses its storage.
void monoCopyInto(const SampleBuffer& buffer, int first, int count, float* out) noexcept;

// The largest |mono mix| of the frames from..to-1 (inside the buffer), 0 for none.
float monoPeak(const SampleBuffer& buffer, int32_t from, int32_t to) noexcept;

// A Range brought inside the buffer: start clamped, end of 0 or less or past the buffer means the end.
struct Span
{
    int32_t start = 0;
    int32_t end = 0;
    int32_t length() const noexcept { return end - start; }
};
Span clampRange(const SampleBuffer& buffer, Range range) noexcept;

// In-place radix-2 complex FFT of a fixed power-of-two size. One transform at a time per object.
template <typename T>
class Fft
{
public:
    explicit Fft(int64_t n);

    int64_t size() const noexcept { return n; }
    void forward(std::complex<T>* data) const noexcept { transform(data, false); }
    void inverse(std::complex<T>* data) const noexcept;   // scaled by 1/N
    // The inverse without its scale: a caller that needs few outputs scales those by scale().
    void inverseUnscaled(std::complex<T>* data) const noexcept { transform(data, true); }
    T scale() const noexcept { return T(1) / (T) n; }

    // For a caller that writes its input straight into bit-reversed order (position p holding
    // value reversed()[p]), which saves the permutation pass: the same transforms from there.
    // They use the caller's scratch (room for size() / 2 values) and leave the object as it is,
    // so one object may serve several threads at once.
    const uint32_t* reversed() const noexcept { return reversal.data(); }
    void forwardReordered(std::complex<T>* data, std::complex<T>* scratch) const noexcept
    {
        stages(data, false, scratch);
    }
    void inverseUnscaledReordered(std::complex<T>* data, std::complex<T>* scratch) const noexcept
    {
        stages(data, true, scratch);
    }

private:
    void transform(std::complex<T>* data, bool conjugate) const noexcept;
    void stages(std::complex<T>* data, bool conjugate, std::complex<T>* scratch) const noexcept;

    int64_t n = 2;
    std::vector<std::complex<T>> twiddle;   // e^(-2 pi i k / N), k < N/2
    std::vector<uint32_t> reversal;          // bit-reversed index of each position
    std::vector<std::pair<uint32_t, uint32_t>> swaps;   // the bit-reversal permutation's exchanges
    mutable std::vector<std::complex<T>> stageTwiddle;   // one stage's twiddles in order
};

extern template class Fft<double>;
extern template class Fft<float>;

// Power spectrum |X_k|^2, k = 0..N/2, of N real samples (unnormalised, no window),
// computed through a complex FFT of N/2 points. Reusable for one size; not thread-shared.
class RealPowerFft
{
public:
    explicit RealPowerFft(int n);

    int size() const noexcept { return n; }
    int bins() const noexcept { return n / 2 + 1; }
    void power(const float* input, float* output) noexcept;

private:
    int n = 4;
    Fft<float> half;
    std::vector<std::complex<float>> work;
    std::vector<std::complex<float>> split;   // e^(-2 pi i k / N), k = 0..N/2
};

struct FluxData
{
    int32_t start = 0;
    int32_t end = 0;
    int32_t hop = 512;
    int32_t fftSize = 1024;
    double framesPerSecond = 0.0;
    double peak = 0.0;
    std::vector<float> flux;   // empty when the range is silent
};

int fluxFftSize(double rate) noexcept;   // 512, 1024 or 2048

// stop is asked every 256 frames of the transform; once it said true the data is not to be used.
FluxData computeFlux(const SampleBuffer& buffer, Range range, const std::function<bool()>& stop = {});

// Onset frames, ascending; strengths (when given) get each onset's flux peak value.
std::vector<int32_t> pickOnsets(const SampleBuffer& buffer, const FluxData& flux, float sensitivity,
                                std::vector<float>* strengths = nullptr);

// The peak-picking settings that a sensitivity gives.
struct OnsetSettings
{
    double floorFraction = 0.0;   // absolute floor as a fraction of the largest flux value
    double fixedFloor = 0.0;
    double deviations = 0.0;      // threshold factor over the local median deviation
    int32_t minGap = 0;           // frames
};
OnsetSettings onsetSettings(float sensitivity, double rate) noexcept;

// Pitch helpers.
bool hasLowHarmonic(const SampleBuffer& buffer, int start, int length, double f0, double rate);
double refinePeriod(const std::vector<double>& signal, double period, double rate);
double median(std::vector<double> values);

// Tempo.
struct GridFit
{
    double period = 0.0;        // seconds per beat
    double phase = 0.0;         // seconds of one beat line
    double score = 0.0;
    double totalWeight = 0.0;
    int32_t count = 0;
};

GridFit fitGrid(const std::vector<double>& times, const std::vector<double>& weights, double period, double phase);

Tempo estimateTempo(const FluxData& flux, const std::vector<int32_t>& onsets, const std::vector<float>& strengths);

// Report helpers.
bool decays(const std::vector<double>& levelsDb);
// Gain towards the kind's level target, never lifting the peak above -1 dBFS; -24..24 dB.
float suggestedGain(SampleKind kind, float peakDb, float loudness) noexcept;

// Fingerprint octave band k (centre 62.5 * 2^k Hz) as power bins [first, end) of a 4096-point transform.
struct BinSpan
{
    int first = 0;
    int end = 0;
};
BinSpan octaveBandBins(int band, double rate) noexcept;
} // namespace mvx::analysis::detail
