/*
 * Turns one preset into an ImportResult, from bytes in memory or from a file on disk. Each entry
 * point first sets up the chunk table, then both share the same zone walk and folding; an
 * exception on the way becomes an error result.
 */
#include "import/Sf2Reader.h"
#include "import/Sf2Import.h"

namespace mvx::importer
{
namespace
{
// The zone walk, then the folding; the file's chunks already walked.
ImportResult importPreset(sf2::Import& in, int preset)
{
    // When the walk fails, its error is already in in.result, so folding is skipped.
    if (sf2::walkZones(in, preset))
        sf2::foldZones(in);
    return std::move(in.result);
}

ImportResult outOfMemory()
{
    ImportResult fresh;
    fresh.error = "The SF2 file could not be read (out of memory).";
    return fresh;
}
} // namespace

ImportResult parseSf2(const unsigned char* data, size_t size, int preset)
{
    try
    {
        sf2::Import in;
        in.file.data = data;
        in.file.size = size;
        if (!sf2::parseRiff(in.file))
        {
            in.result.error = in.file.error;
            return std::move(in.result);
        }
        return importPreset(in, preset);
    }
    catch (...)
    {
        return outOfMemory();
    }
}

ImportResult parseSf2(sf2::SampleSource& source, uint64_t fileSize, int preset, bool& readFailed)
{
    readFailed = false;
    try
    {
        // Holds the header bytes that in.file points into, so it must outlive importPreset.
        std::string image;
        sf2::Import in;
        if (!sf2::openFile(source, fileSize, image, in.file, readFailed))
        {
            ImportResult failed;
            failed.error = readFailed ? juce::String("The SF2 file could not be read.") : in.file.error;
            return failed;
        }
        auto result = importPreset(in, preset);
        // A failed sample read leaves its channel short and raises this flag, so the caller must
        // check it.
        readFailed = in.readFailed;
        return result;
    }
    catch (...)
    {
        return outOfMemory();
    }
}
} // namespace mvx::importer
