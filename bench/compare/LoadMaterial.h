#pragma once
// Generated material for the load benchmark: a large SoundFont and a folder of short WAVs, written
// into a folder the benchmark owns and removes. Deterministic, so two builds load the same bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace mvx::bench
{
namespace riff
{
inline void put16(std::string& s, uint32_t v)
{
    s.push_back((char) (v & 0xFF));
    s.push_back((char) ((v >> 8) & 0xFF));
}
inline void put32(std::string& s, uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
inline void name20(std::string& s, const std::string& n)
{
    std::string t = n.substr(0, 19);
    t.resize(20, '\0');
    s += t;
}
inline std::string chunk(const char* id, const std::string& body)
{
    std::string s(id, 4);
    put32(s, (uint32_t) body.size());
    s += body;
    if (body.size() & 1)
        s.push_back('\0');
    return s;
}
inline std::string list(const char* type, const std::string& body) { return chunk("LIST", std::string(type, 4) + body); }
} // namespace riff

// One preset of the generated font: its bank and program, its name and its zones' sample lengths.
struct FontPreset
{
    int bank = 0, program = 0;
    std::string name;
    int zones = 1;
    uint32_t framesPerZone = 44100;
};

// The presets of the benchmark's font: program 0 "Big Piano" holds 100 zones of 1,000,000 frames
// (200 MB of 16-bit values), programs 1..127 one zone of one second each. The presets are written
// in reverse program order, so a preset's position in the file is not its program number.
inline std::vector<FontPreset> benchFontPresets()
{
    std::vector<FontPreset> p;
    for (int prog = 127; prog >= 0; --prog)
    {
        FontPreset f;
        f.program = prog;
        if (prog == 0)
        {
            f.name = "Big Piano";
            f.zones = 100;
            f.framesPerZone = 1000000;
        }
        else
            f.name = "Small " + std::to_string(prog);
        p.push_back(f);
    }
    return p;
}

// A decaying tone with a few partials and a little noise, at a key's pitch: something the
// analysis finds a pitch, a level and a loop in.
inline void toneValues(std::vector<int16_t>& out, uint32_t frames, int key, uint32_t seed)
{
    out.resize(frames);
    const double f = 440.0 * std::pow(2.0, (key - 69) / 12.0), rate = 44100.0;
    const double w = 2.0 * M_PI * f / rate;
    uint32_t x = seed * 2654435761u + 1;
    double ph = 0.0;
    for (uint32_t i = 0; i < frames; ++i)
    {
        const double env = 0.2 + 0.8 * std::exp(-(double) i / (rate * 3.0));
        x = x * 1664525u + 1013904223u;
        const double noise = ((double) (x >> 9) / 8388608.0 - 0.5) * 0.01;
        const double v = env * (0.5 * std::sin(ph) + 0.2 * std::sin(2.0 * ph) + 0.1 * std::sin(3.0 * ph)) + noise;
        ph += w;
        if (ph > 2.0 * M_PI)
            ph -= 2.0 * M_PI;
        out[i] = (int16_t) std::lround(std::clamp(v, -1.0, 1.0) * 32000.0);
    }
}

// Writes an SF2 file of the presets; false when it cannot be written.
inline bool writeFont(const std::string& path, const std::vector<FontPreset>& presets)
{
    using namespace riff;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    uint64_t totalValues = 0;
    for (const auto& p : presets)
        totalValues += (uint64_t) p.zones * (p.framesPerZone + 46);
    const uint64_t smplBytes = totalValues * 2;

    std::string phdr, pbag, pgen, inst, ibag, igen, shdr;
    uint32_t sampleIndex = 0, instIndex = 0, pbagIndex = 0, pgenIndex = 0, ibagIndex = 0, igenIndex = 0, valuePos = 0;
    std::vector<std::pair<int, uint32_t>> samples;   // key, frames
    for (const auto& p : presets)
    {
        name20(phdr, p.name);
        put16(phdr, (uint32_t) p.program);
        put16(phdr, (uint32_t) p.bank);
        put16(phdr, pbagIndex);
        put32(phdr, 0);
        put32(phdr, 0);
        put32(phdr, 0);
        put16(pbag, pgenIndex);
        put16(pbag, 0);
        ++pbagIndex;
        put16(pgen, 41);
        put16(pgen, instIndex);
        ++pgenIndex;

        name20(inst, p.name);
        put16(inst, ibagIndex);
        ++instIndex;
        for (int z = 0; z < p.zones; ++z)
        {
            const int key = p.zones == 1 ? 60 : 21 + z * 88 / p.zones;
            const int lo = p.zones == 1 ? 0 : key, hi = p.zones == 1 ? 127 : 21 + (z + 1) * 88 / p.zones - 1;
            put16(ibag, igenIndex);
            put16(ibag, 0);
            ++ibagIndex;
            put16(igen, 43);
            put16(igen, (uint32_t) (lo | (std::max(hi, lo) << 8)));
            put16(igen, 38);   // release
            put16(igen, (uint32_t) (uint16_t) (int16_t) -2400);
            put16(igen, 54);
            put16(igen, 1);
            put16(igen, 58);
            put16(igen, (uint32_t) key);
            put16(igen, 53);
            put16(igen, sampleIndex);
            igenIndex += 5;

            char sname[32];
            std::snprintf(sname, sizeof sname, "%s %d", p.program == 0 ? "Piano" : "Tone", p.program == 0 ? z : p.program);
            name20(shdr, sname);
            put32(shdr, valuePos);
            put32(shdr, valuePos + p.framesPerZone);
            put32(shdr, valuePos + p.framesPerZone / 2);
            put32(shdr, valuePos + p.framesPerZone / 2 + 4410);
            put32(shdr, 44100);
            shdr.push_back((char) key);
            shdr.push_back(0);
            put16(shdr, 0);
            put16(shdr, 1);
            samples.push_back({ key, p.framesPerZone });
            valuePos += p.framesPerZone + 46;
            ++sampleIndex;
        }
    }
    name20(phdr, "EOP");
    for (int i = 0; i < 3; ++i)
        put16(phdr, i == 2 ? pbagIndex : 0);
    for (int i = 0; i < 3; ++i)
        put32(phdr, 0);
    put16(pbag, pgenIndex);
    put16(pbag, 0);
    put32(pgen, 0);
    name20(inst, "EOI");
    put16(inst, ibagIndex);
    put16(ibag, igenIndex);
    put16(ibag, 0);
    put32(igen, 0);
    name20(shdr, "EOS");
    shdr.append(26, '\0');
    std::string mod(10, '\0');

    const std::string info = list("INFO", chunk("ifil", std::string("\2\0\1\0", 4)) + chunk("INAM", std::string("Bench Font\0\0", 12)));
    const std::string pdta = list("pdta", chunk("phdr", phdr) + chunk("pbag", pbag) + chunk("pmod", mod) + chunk("pgen", pgen)
                                              + chunk("inst", inst) + chunk("ibag", ibag) + chunk("imod", mod) + chunk("igen", igen)
                                              + chunk("shdr", shdr));
    std::string head = "RIFF";
    put32(head, (uint32_t) (4 + info.size() + 12 + 8 + smplBytes + pdta.size()));
    head += "sfbk" + info + "LIST";
    put32(head, (uint32_t) (4 + 8 + smplBytes));
    head += "sdtasmpl";
    put32(head, (uint32_t) smplBytes);
    bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
    std::vector<int16_t> values;
    uint32_t seed = 1;
    for (const auto& [key, frames] : samples)
    {
        toneValues(values, frames, key, seed++);
        values.resize(frames + 46, 0);
        ok = ok && std::fwrite(values.data(), 2, values.size(), f) == values.size();
    }
    ok = ok && std::fwrite(pdta.data(), 1, pdta.size(), f) == pdta.size();
    return std::fclose(f) == 0 && ok;
}

// A 16-bit mono WAV of a tone at key, seconds long at 44100 Hz.
inline bool writeToneWav(const std::string& path, int key, double seconds, uint32_t seed)
{
    using namespace riff;
    const uint32_t frames = (uint32_t) (seconds * 44100.0);
    std::vector<int16_t> values;
    toneValues(values, frames, key, seed);
    std::string fmt;
    put16(fmt, 1);
    put16(fmt, 1);
    put32(fmt, 44100);
    put32(fmt, 88200);
    put16(fmt, 2);
    put16(fmt, 16);
    std::string head = "RIFF";
    put32(head, (uint32_t) (4 + 8 + fmt.size() + 8 + frames * 2));
    head += "WAVE" + chunk("fmt ", fmt) + "data";
    put32(head, frames * 2);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
    ok = ok && std::fwrite(values.data(), 2, values.size(), f) == values.size();
    return std::fclose(f) == 0 && ok;
}
} // namespace mvx::bench
