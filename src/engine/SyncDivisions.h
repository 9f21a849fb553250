#pragma once
// Beats (quarter notes) of the 16 tempo divisions "1/32" .. "4 Bars", by division choice.
namespace mvx
{
inline constexpr double kSyncDivBeats[16] = {
    0.125, 1.0 / 6.0, 0.25, 1.0 / 3.0, 0.375, 0.5, 2.0 / 3.0, 0.75,
    1.0,   4.0 / 3.0, 1.5,  2.0,       3.0,   4.0, 8.0,       16.0,
};
} // namespace mvx
