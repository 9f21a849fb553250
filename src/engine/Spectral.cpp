#include "engine/Spectral.h"
#include <cmath>

namespace mvx::dsp
{
void Fft::build(int n)
{
    size = n;
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    bitReversal.assign((size_t) n, 0);
    for (int i = 0; i < n; ++i)
    {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b))
                r |= 1 << (bits - 1 - b);
        bitReversal[(size_t) i] = r;
    }
    cosine.assign((size_t) n / 2, 0.0f);
    sine.assign((size_t) n / 2, 0.0f);
    const double twoPi = 6.283185307179586;
    for (int k = 0; k < n / 2; ++k)
    {
        cosine[(size_t) k] = (float) std::cos(twoPi * k / n);
        sine[(size_t) k] = (float) std::sin(twoPi * k / n);
    }
}

void SpectralSlot::allocate(int n)
{
    size = n;
    for (auto& b : time)
        b.assign((size_t) n, 0.0f);
    for (auto& b : spectrum)
        b.assign((size_t) n / 2 + 1, 0.0f);
    bins.assign((size_t) n / 2 + 1, 0);
}
} // namespace mvx::dsp
