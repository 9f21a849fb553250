#pragma once
// The instrument's "Resonance" for a filter Q that a file asks for, as every import maps it.
#include <algorithm>
#include <cmath>

namespace mvx::importer
{
// The "Resonance" whose stage dampings give the gain q at the cutoff: a 12 dB stage damps by
// (1 - 0.97 r) √2 = 1 / q; the 24 dB types' two stages, (1 - 0.35 r) 1.848 and (1 - 0.97 r) 0.765,
// give q² together. False when r had to be limited to 0..1.
inline bool resonanceForQ(double q, bool fourPole, float& r)
{
    double value = 0.0;
    if (!fourPole)
        value = (1.0 - 1.0 / (q * std::sqrt(2.0))) / 0.97;
    else
    {
        // (1 - 0.35 r)(1 - 0.97 r) = 1 / (q² × 1.8477590 × 0.76536685), the smaller root
        const double c = 1.0 - 1.0 / (q * q * 1.8477590 * 0.76536685);
        const double a = 0.35 * 0.97, b = -(0.35 + 0.97);
        value = (-b - std::sqrt(b * b - 4.0 * a * c)) / (2.0 * a);   // c <= 1 keeps the root real
    }
    r = (float) std::clamp(value, 0.0, 1.0);
    return value >= -1e-6 && value <= 1.0 + 1e-6;
}
} // namespace mvx::importer
