#pragma once
// What the instrument's own parameters take from an SFZ file: the opcodes every zone shares
// (velocity tracking, pitch bend range, filter) and the one amplitude envelope for all zones.
#include "import/ImportTypes.h"
#include "import/SfzPreprocessor.h"
#include "import/SfzReader.h"
#include <optional>
#include <string>
#include <vector>

namespace mvx::importer
{
class SfzInstrument
{
public:
    // The opcodes of one region that became a zone; returns the zone's own envelope (valid when
    // the region has ampeg_* opcodes, else the format's: no attack, full sustain, no release).
    EnvHint add(const OpcodeMap& region);

    // Sets result.params where the instrument can play what the zones say, and warns where it
    // cannot. The envelope is chosen once the samples are read (chooseSfzEnvelope).
    void finish(Warnings& warnings, ImportResult& result) const;

private:
    // A setting as every zone says it: the instrument's parameter holds it only when they agree.
    template <typename T>
    struct Shared
    {
        std::optional<T> value;
        bool differs = false;

        void add(const T& v)
        {
            if (!value)
                value = v;
            else if (!(*value == v))
                differs = true;
        }
    };

    struct Filter
    {
        bool on = false;   // a cutoff is given
        std::string type;
        double cutoffHz = 0.0, resonanceDb = 0.0;

        bool operator==(const Filter& o) const
        {
            return on == o.on && (!on || (type == o.type && cutoffHz == o.cutoffHz && resonanceDb == o.resonanceDb));
        }
    };

    void finishFilter(Warnings& warnings, ImportResult& result) const;

    Shared<double> velocityTrack;
    Shared<std::pair<double, double>> bend;   // up, down in cents
    Shared<Filter> filter;
    int zones = 0;
};
} // namespace mvx::importer
