#pragma once
// Lays out a set of analysed samples: one pitched sample, a multisample, a drum map or slices.
#include "import/ImportTypes.h"
#include "import/NameDetail.h"
#include <vector>

namespace mvx::importer
{
// n, a blank, then the singular or plural word.
juce::String plural(int n, const char* one, const char* many);

MapResult autoMap(const std::vector<MapInput>& inputs);

namespace detail
{
struct Item
{
    int index = 0;
    NameDetail detail;
    bool pitched = false;
    double pitchKey = 0.0;
    int root = -1;
    float tune = 0.0f;
    int layer = 0;
    int rrPos = 0;
};

MapResult mapMulti(const std::vector<MapInput>& inputs, std::vector<Item>& items);
} // namespace detail
} // namespace mvx::importer
