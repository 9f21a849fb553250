// Renders a spread of engine settings and writes each to a folder as raw interleaved 32-bit
// floats, so that the renders of two builds (or of one build's wide and plain paths, with
// MVX_PLAIN_PATHS=1) can be compared sample by sample.
// Run: build/bench/mvx_engine_render_dump <folder> [spectral|presets]
#include "EngineRenders.h"
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s <folder> [spectral|presets]\n", argv[0]);
        return 1;
    }
    const std::string folder = argv[1];
    const auto write = [&](const std::string& name, const std::vector<float>& out) {
        if (FILE* f = std::fopen((folder + "/" + name + ".f32").c_str(), "wb"))
        {
            std::fwrite(out.data(), sizeof(float), out.size(), f);
            std::fclose(f);
        }
    };
    const std::string mode = argc > 2 ? argv[2] : "";
    if (mode == "spectral")
        mvx::renders::spectralRenders(write, 1.0);
    else if (mode == "presets")
        mvx::renders::presetRenders(write, 1.0);
    else
    {
        mvx::Instrument piano;
        if (!mvx::renders::loadPiano(piano))
            return 1;
        mvx::renders::engineRenders(write, 1.0, &piano);
    }
    return 0;
}
