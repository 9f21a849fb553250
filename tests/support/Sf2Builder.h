/*
 * Turns plain lists of samples, instruments and presets into the bytes of a RIFF file. build()
 * appends fixed-size records to one byte vector per chunk, keeping running counts that serve as
 * the indices from presets and instruments to zones, and from zones to generators and modulators.
 * Each table ends in a closing record that bounds the last real one, and the chunks are then
 * nested into LISTs. Values go out as given, without range checks, so a test can also describe
 * inconsistent files.
 */
#pragma once
// Builds small SoundFont 2 files in memory for tests.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mvx::test
{
struct Sf2Builder
{
    struct Gen
    {
        uint16_t op;
        uint16_t amount;
    };
    using Zone = std::vector<Gen>;
    // A modulator record: source, destination generator, amount, amount source, transform.
    struct Mod
    {
        uint16_t source = 0, destination = 0;
        int16_t amount = 0;
        uint16_t amountSource = 0, transform = 0;
    };
    using Mods = std::vector<Mod>;
    struct Sample
    {
        std::string name = "S";
        // The parentheses matter: this is 100 points of value 1000, where braces would give two
        // points, 100 and 1000.
        std::vector<int16_t> data = std::vector<int16_t>(100, 1000);
        uint32_t loopStart = 10, loopEnd = 90;   // relative to the sample's start
        uint32_t rate = 44100;
        uint8_t root = 60;
        int8_t correction = 0;
        uint16_t link = 0;
        uint16_t type = 1;
    };
    struct Instrument
    {
        std::string name = "I";
        std::vector<Zone> zones;
        std::vector<Mods> mods = {};   // the modulators of zone i, where given
    };
    struct Preset
    {
        std::string name = "P";
        uint16_t number = 0, bank = 0;
        std::vector<Zone> zones;
        std::vector<Mods> mods = {};
    };

    std::vector<Sample> samples;
    std::vector<Instrument> instruments;
    std::vector<Preset> presets;
    std::vector<uint8_t> sm24;   // appended when not empty
    // This flag alone decides whether the chunk is written; with sm24 empty it gives a chunk of
    // size 0.
    bool withSm24 = false;
    // Applies to pmod and imod alike: 2 here gives three zero records, 30 bytes, at the end of
    // each. They lie past the index in the closing bag entry, so no zone owns them.
    int modulators = 0;          // extra modulator records besides the closing one

    // Packs the low bound into the low byte and the high bound into the high byte: 36 to 60
    // becomes 0x3C24.
    static Gen range(uint16_t op, int lo, int hi) { return { op, (uint16_t) ((lo & 0xFF) | ((hi & 0xFF) << 8)) }; }
    // Negative amounts are stored as two's complement: -100 becomes 0xFF9C.
    static Gen gen(uint16_t op, int amount) { return { op, (uint16_t) (int16_t) amount }; }

    std::vector<uint8_t> build() const
    {
        std::vector<uint8_t> smpl, shdr, phdr, pbag, pgen, inst, ibag, igen;
        std::vector<uint32_t> starts;
        for (const auto& s : samples)
        {
            // Positions count 16-bit points, not bytes, hence the halving. With the 46 zero points
            // written after each sample, a second sample behind a default one starts at 100 + 46 =
            // 146.
            starts.push_back((uint32_t) (smpl.size() / 2));
            for (auto v : s.data)
                put16(smpl, (uint16_t) v);
            for (int i = 0; i < 46; ++i)
                put16(smpl, 0);
        }
        for (size_t i = 0; i < samples.size(); ++i)
        {
            const auto& s = samples[i];
            name20(shdr, s.name);
            put32(shdr, starts[i]);
            put32(shdr, starts[i] + (uint32_t) s.data.size());
            // Loop points become absolute here: for a default sample starting at 146 they are 156
            // and 236. They are not clamped to the sample's length.
            put32(shdr, starts[i] + s.loopStart);
            put32(shdr, starts[i] + s.loopEnd);
            put32(shdr, s.rate);
            shdr.push_back(s.root);
            shdr.push_back((uint8_t) s.correction);
            put16(shdr, s.link);
            put16(shdr, s.type);
        }
        name20(shdr, "EOS");
        // The 20-byte name and 26 zeros match the 46 bytes of a real sample record.
        shdr.resize(shdr.size() + 26, 0);

        std::vector<uint8_t> pmod, imod;
        size_t pMods = 0, iMods = 0;
        // The counts are references, so numbering runs on from one preset or instrument to the
        // next instead of restarting.
        auto zonesOut = [](const std::vector<Zone>& zones, const std::vector<Mods>& mods, std::vector<uint8_t>& bag,
                           std::vector<uint8_t>& gens, size_t& genCount, std::vector<uint8_t>& modOut, size_t& modCount) {
            for (size_t i = 0; i < zones.size(); ++i)
            {
                // Written before the zone's own records, so it holds where they begin; the next
                // entry marks where they end. Zones of 2 and 3 generators give 0, 2 and a closing
                // 5.
                put16(bag, (uint16_t) genCount);
                put16(bag, (uint16_t) modCount);
                for (const auto& g : zones[i])
                {
                    put16(gens, g.op);
                    put16(gens, g.amount);
                    ++genCount;
                }
                if (i < mods.size())
                    for (const auto& m : mods[i])
                    {
                        put16(modOut, m.source);
                        put16(modOut, m.destination);
                        put16(modOut, (uint16_t) m.amount);
                        put16(modOut, m.amountSource);
                        put16(modOut, m.transform);
                        ++modCount;
                    }
            }
        };
        size_t pGens = 0, iGens = 0, pZones = 0, iZones = 0;
        for (const auto& p : presets)
        {
            name20(phdr, p.name);
            put16(phdr, p.number);
            put16(phdr, p.bank);
            // The index of this preset's first zone, so pZones may only be advanced after the
            // record is written.
            put16(phdr, (uint16_t) pZones);
            put32(phdr, 0);
            put32(phdr, 0);
            put32(phdr, 0);
            zonesOut(p.zones, p.mods, pbag, pgen, pGens, pmod, pMods);
            pZones += p.zones.size();
        }
        name20(phdr, "EOP");
        put16(phdr, 0);
        put16(phdr, 0);
        // The total zone count, which tells a reader where the last preset's zones stop.
        put16(phdr, (uint16_t) pZones);
        phdr.resize(phdr.size() + 12, 0);
        // The closing bag entry must follow all presets, when the counts are final; it bounds the
        // last zone.
        put16(pbag, (uint16_t) pGens);
        put16(pbag, (uint16_t) pMods);
        pgen.resize(pgen.size() + 4, 0);

        for (const auto& in : instruments)
        {
            name20(inst, in.name);
            put16(inst, (uint16_t) iZones);
            zonesOut(in.zones, in.mods, ibag, igen, iGens, imod, iMods);
            iZones += in.zones.size();
        }
        name20(inst, "EOI");
        put16(inst, (uint16_t) iZones);
        put16(ibag, (uint16_t) iGens);
        put16(ibag, (uint16_t) iMods);
        igen.resize(igen.size() + 4, 0);

        pmod.resize(pmod.size() + (size_t) (modulators + 1) * 10, 0);
        imod.resize(imod.size() + (size_t) (modulators + 1) * 10, 0);
        // A LIST's data starts with its four-letter type, so the tag is counted in the size that
        // chunk() writes later.
        std::vector<uint8_t> sdta = tag("sdta");
        chunk(sdta, "smpl", smpl);
        if (withSm24)
            chunk(sdta, "sm24", sm24);
        std::vector<uint8_t> pdta = tag("pdta");
        chunk(pdta, "phdr", phdr);
        chunk(pdta, "pbag", pbag);
        chunk(pdta, "pmod", pmod);
        chunk(pdta, "pgen", pgen);
        chunk(pdta, "inst", inst);
        chunk(pdta, "ibag", ibag);
        chunk(pdta, "imod", imod);
        chunk(pdta, "igen", igen);
        chunk(pdta, "shdr", shdr);

        std::vector<uint8_t> body = tag("sfbk");
        std::vector<uint8_t> info = tag("INFO");
        chunk(info, "ifil", { 2, 0, 1, 0 });
        chunk(body, "LIST", info);
        chunk(body, "LIST", sdta);
        chunk(body, "LIST", pdta);
        std::vector<uint8_t> file;
        chunk(file, "RIFF", body);
        return file;
    }

    static void put16(std::vector<uint8_t>& v, uint16_t x)
    {
        v.push_back((uint8_t) x);
        v.push_back((uint8_t) (x >> 8));
    }
    static void put32(std::vector<uint8_t>& v, uint32_t x)
    {
        for (int i = 0; i < 4; ++i)
            v.push_back((uint8_t) (x >> (8 * i)));
    }
    // Shorter names are filled with zeros; one of 20 characters or more is cut to 20 and has no
    // closing zero.
    static void name20(std::vector<uint8_t>& v, const std::string& n)
    {
        for (size_t i = 0; i < 20; ++i)
            v.push_back(i < n.size() ? (uint8_t) n[i] : 0);
    }
    static std::vector<uint8_t> tag(const char* t) { return { (uint8_t) t[0], (uint8_t) t[1], (uint8_t) t[2], (uint8_t) t[3] }; }
    // The size field leaves out the pad byte that keeps the next chunk on an even offset: 3 bytes
    // of data store size 3 but take 12 bytes in all.
    static void chunk(std::vector<uint8_t>& out, const char* id, const std::vector<uint8_t>& data)
    {
        out.insert(out.end(), id, id + 4);
        put32(out, (uint32_t) data.size());
        out.insert(out.end(), data.begin(), data.end());
        if (data.size() & 1)
            out.push_back(0);
    }

    // The file with one byte more in its smpl chunk and no pad byte after it, as SF3 writers leave it.
    static std::vector<uint8_t> withoutPadByte(std::vector<uint8_t> b)
    {
        // Finds the first match in the whole file, so the id must be present. In files from
        // build() both ids sought stand before the sample data, which therefore cannot match by
        // chance.
        auto at = [&](const char* id) { return (size_t) (std::search(b.begin(), b.end(), id, id + 4) - b.begin()); };
        // Adds one to the little-endian size stored at this offset and returns the new value.
        auto grow = [&](size_t sizeAt) {
            uint32_t size = 0;
            for (int i = 0; i < 4; ++i)
                size |= (uint32_t) b[sizeAt + i] << (8 * i);
            ++size;
            for (int i = 0; i < 4; ++i)
                b[sizeAt + i] = (uint8_t) (size >> (8 * i));
            return size;
        };
        // The list's own id and size take the 8 bytes before its type tag.
        const size_t smpl = at("smpl"), sdtaList = at("sdta") - 8;
        const uint32_t size = grow(smpl + 4);
        // size is already the grown one, so subtracting 1 lands just after the old last byte: 292
        // bytes of data become 293, with the new byte at data offset 292.
        b.insert(b.begin() + (std::ptrdiff_t) (smpl + 8 + size - 1), 0x55);
        // Both enclosing sizes, the sdta list's and the RIFF chunk's at offset 4, must grow too.
        // These offsets lie before the inserted byte and so still hold.
        grow(sdtaList + 4);
        grow(4);
        return b;
    }

    // A one-preset, one-instrument file: every instrument zone plays `sample` with its own generators.
    static Sf2Builder simple(std::vector<Zone> instrumentZones, std::vector<Zone> presetZones = { {} })
    {
        Sf2Builder b;
        b.samples.push_back({});
        b.instruments.push_back({ "I", std::move(instrumentZones) });
        // Added last, so it closes each preset zone after the caller's generators; the default
        // empty zone ends up with this one alone.
        for (auto& z : presetZones)
            z.push_back(gen(41, 0));
        b.presets.push_back({ "P", 0, 0, std::move(presetZones) });
        return b;
    }
};
} // namespace mvx::test
