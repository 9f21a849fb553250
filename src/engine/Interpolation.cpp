#include "engine/Interpolation.h"

namespace mvx::dsp
{
void tapValue(const PlayMap& map, const SrcRef& src, long v, bool loopOn, bool bounded, float& l, float& r) noexcept
{
    if (loopOn && map.loopMode == 1 && map.loopLength > 0)
    {
        if (v < map.loopStart || v >= map.loopEnd)
        {
            long m = (v - map.loopStart) % map.loopLength;
            if (m < 0)
                m += map.loopLength;
            v = map.loopStart + m;
        }
        if (map.crossfade > 0 && v >= map.loopEnd - map.crossfade)
        {
            const float t = std::clamp((float) (v - (map.loopEnd - map.crossfade)) / (float) map.crossfade, 0.0f, 1.0f);
            const float g = detail::crossfadeGain(t, map.correlation);
            float al, ar, bl, br;
            detail::plainRead(map, src, v, al, ar);
            detail::plainRead(map, src, v - map.loopLength, bl, br);
            l = (1.0f - t) * g * al + t * g * bl;
            r = (1.0f - t) * g * ar + t * g * br;
            return;
        }
    }
    else if (loopOn && map.loopMode == 2)
    {
        if (map.loopLength <= 1)
            v = map.loopStart;
        else
        {
            const long p = 2L * (map.loopLength - 1);
            long m = (v - map.loopStart) % p;
            if (m < 0)
                m += p;
            v = m <= map.loopLength - 1 ? map.loopStart + m : map.loopStart + p - m;
        }
    }
    if (bounded && (v < 0 || v >= map.length))
    {
        l = r = 0.0f;
        return;
    }
    detail::plainRead(map, src, v, l, r);
}

} // namespace mvx::dsp
