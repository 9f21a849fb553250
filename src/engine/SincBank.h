#pragma once
// Windowed-sinc tables for the "High" and "Ultra" qualities. Built once per process on
// first use and read-only afterwards, so any thread may read them without locking.
#include <cstdint>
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

class SincBank
{
public:
    enum class Kind : int32_t { high = 0, ultra = 1 };

    static const SincBank& get(Kind kind);

    // The level for playback step |step|: the first of all but the last whose maxRatio covers it.
    const SincTable& levelFor(double step) const noexcept;

    std::vector<float> coefficients;
    std::vector<SincTable> levels;
    int32_t maxTaps = 0;
    double beta = 0.0;

    SincBank(int taps, int phases, double beta, double cutoff, double ratioStep, double topRatio);
};

// The zeroth-order modified Bessel function of the first kind (the Kaiser window's), by its
// series; besselI0Of fills out[j] = besselI0(x[j]), four at a time where the processor allows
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

// Kernel choice for quality 0 eco, 1 high, 2 ultra and playback step d.
Interp chooseInterp(int quality, double step) noexcept;
} // namespace mvx::dsp
