#pragma once
// The records the analysis fills; plain values copied freely between threads.
#include <cstdint>
#include <vector>

namespace mvx::analysis
{
struct Range
{
    int32_t start = 0;
    int32_t end = 0;   // exclusive; 0 or less reads as the buffer's end
};

struct Pitch
{
    bool found = false;
    double frequency = 0.0;
    int32_t rootKey = 60;
    float cents = 0.0f;
    float confidence = 0.0f;
};

struct Tempo
{
    bool found = false;
    double bpm = 0.0;
    double beats = 0.0;
    float confidence = 0.0f;
};

struct Loop
{
    bool found = false;
    int32_t start = 0;
    int32_t end = 0;
    int32_t crossfade = 0;
    float quality = 0.0f;
};

enum class SampleKind : int32_t { oneShot = 0, note = 1, loop = 2, texture = 3 };

struct Report
{
    Pitch pitch;
    float peakDb = -120.0f;
    float rmsDb = -120.0f;
    float loudness = -120.0f;
    Range trim;
    Tempo tempo;
    std::vector<int32_t> onsets;
    Loop loop;
    int32_t kind = (int32_t) SampleKind::oneShot;
    float gainDb = 0.0f;
};

// Waveform summary for drawing: per point the extremes of framesPerPoint frames of each channel.
// Written once by buildOverview, then shared read-only.
struct Overview
{
    int32_t framesPerPoint = 256;
    std::vector<float> min0;
    std::vector<float> max0;
    std::vector<float> min1;   // empty unless the buffer is usable stereo
    std::vector<float> max1;
};
} // namespace mvx::analysis
