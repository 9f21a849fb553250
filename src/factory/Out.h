#pragma once
// What every generator returns before it becomes a shared sample buffer. All rendering is done
// in double precision; only the finished buffer is stored as float.
#include "import/SampleBuffer.h"
#include <vector>

namespace mvx::factory
{
struct Out
{
    std::vector<double> left;   // channel 0; empty when nothing was rendered
    std::vector<double> right;  // channel 1, read only when stereo
    double rate = 48000.0;
    bool stereo = false;
};

// The shared buffer of a non-empty output: values rounded to float, channel 1 cut or padded
// with zeros to the frame count.
SampleBufferPtr toSampleBuffer(const Out& out);
} // namespace mvx::factory
