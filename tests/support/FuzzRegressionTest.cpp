// Replays every input the fuzz targets found (tests/fuzz/regressions/<target>/) and their seeds
// through the same entry points, so a fault they caught cannot come back unnoticed.
#include "fuzz/FuzzEntries.h"
#include "import/AudioFixtures.h"
#include "support/ScopedEnv.h"
#include <cmath>
#include <limits>
#include <map>
#include <gtest/gtest.h>

namespace
{
// The search does not descend into subfolders, and a folder that is not there gives an empty list,
// so a target without inputs of a kind adds nothing. Sorting makes the replay order independent of
// the order in which the file system lists the names.
juce::Array<juce::File> inputsOf(const juce::File& folder)
{
    auto files = folder.findChildFiles(juce::File::findFiles, false, "*");
    files.sort();
    return files;
}

// kind names the folder under tests/fuzz, and each target reads the subfolder that bears its own
// name.
void replay(const char* kind)
{
#ifndef MVX_SOURCE_DIR
    GTEST_SKIP() << "MVX_SOURCE_DIR is not defined";
#else
    const juce::File root(MVX_SOURCE_DIR "/tests/fuzz");
    // GTEST_SKIP returns from this function, so none of the setup below runs without the folder.
    if (!root.isDirectory())
        GTEST_SKIP() << "no tests/fuzz folder in the checkout";

    // the processor of the host-state entry, with settings kept out of the user's folders
    mvx::test::ScopedEnv env;
    // The environment is set before the processor is constructed, so its constructor already sees
    // these values. env is also declared ahead of processor and therefore outlives it, as locals
    // are destroyed in reverse order.
    const auto settings = mvx::fuzz::scratchFolder().getChildFile("settings");
    settings.createDirectory();
    env.set("MVX_SETTINGS_DIR", settings.getFullPathName());
    env.set("MVX_PRESET_DIR", settings.getChildFile("presets").getFullPathName());
    env.set("MVX_LOG_FILE", "off");
    auto processor = std::make_unique<mvx::Processor>();
    // Only a raw pointer is shared with the fuzz entry; the local unique_ptr keeps ownership.
    mvx::fuzz::hostProcessor() = processor.get();

    int replayed = 0;
    for (const auto& target : mvx::fuzz::kTargets)
        for (const auto& file : inputsOf(root.getChildFile(kind).getChildFile(target.name)))
        {
            SCOPED_TRACE(std::string(target.name) + ": " + file.getFileName().toStdString());
            juce::MemoryBlock bytes;
            ASSERT_TRUE(file.loadFileAsData(bytes));
            // An entry returns an empty string for success and its complaint otherwise, which the
            // failure message then prints. EXPECT lets the remaining files run after a failure.
            EXPECT_EQ(target.run(static_cast<const uint8_t*>(bytes.getData()), bytes.getSize()), "");
            ++replayed;
        }
    mvx::fuzz::hostProcessor() = nullptr;
    // Having no regressions is a valid state, but without seeds the test would pass having checked
    // nothing.
    if (replayed == 0 && std::string(kind) == "seeds")
        ADD_FAILURE() << "no seeds found under " << root.getFullPathName();
#endif
}
} // namespace

TEST(FuzzRegression, EveryFoundInputNowPassesItsReader) { replay("regressions"); }

TEST(FuzzRegression, EverySeedPassesItsReader) { replay("seeds"); }

// ---- the faults the fuzzers found, as behaviours ------------------------------------------

namespace
{
std::unique_ptr<juce::XmlElement> parseText(const std::string& text)
{
    // Pointer and length are handed over, so a zero byte inside the text reaches the parser
    // instead of ending the string here.
    return mvx::model::parseXml(text.data(), text.size());
}

// A WAV file of frames 16-bit mono frames, then extra chunks appended, the RIFF size kept right.
juce::MemoryBlock wavWith(int frames, const juce::MemoryBlock& extra, const juce::StringPairArray& meta = {})
{
    juce::MemoryBlock block;
    {
        // The inner scope matters: the writer owns the stream and completes the header when
        // destroyed, so the block is finished only after the closing brace, and only then may
        // chunks be appended.
        juce::WavAudioFormat wav;
        auto* stream = new juce::MemoryOutputStream(block, false);
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream, 48000.0, 1, 16, meta, 0));
        juce::AudioBuffer<float> buffer(1, frames);
        for (int i = 0; i < frames; ++i)
            buffer.setSample(0, i, 0.25f * (float) std::sin(0.05 * i));
        writer->writeFromAudioSampleBuffer(buffer, 0, frames);
    }
    block.append(extra.getData(), extra.getSize());
    auto* bytes = static_cast<uint8_t*>(block.getData());
    // The RIFF size leaves out the first eight bytes, the tag and the size field itself, and is
    // stored little-endian at offset 4. A block of 2044 bytes gives 2036 (0x7F4), written as F4 07
    // 00 00.
    const auto riffSize = (uint32_t) block.getSize() - 8;
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = (uint8_t) (riffSize >> (8 * i));
    return block;
}

// length is written as given, little-endian, and never compared with the size of start. This is
// how a test makes a chunk claim more than it holds: 100000000 (0x05F5E100) becomes 00 E1 F5 05,
// followed by just the four bytes "adtl".
juce::MemoryBlock chunkHeader(const char* id, uint32_t length, const std::string& start = {})
{
    juce::MemoryBlock b;
    b.append(id, 4);
    for (int i = 0; i < 4; ++i)
    {
        const auto byte = (char) (length >> (8 * i));
        b.append(&byte, 1);
    }
    b.append(start.data(), start.size());
    return b;
}
} // namespace

TEST(StoredXml, ReadsWhatTheSystemWritesAndRefusesWhatJucesParserCannotSurvive)
{
    mvx::InstrumentModel model;
    // The name mixes non-ASCII letters, markup characters and a control character, and all of them
    // must survive writing and reading back.
    model.name = juce::String::fromUTF8("K\xc3\xa4se & <\"Br\xc3\xb6t\"> \x01");
    mvx::SampleSlot slot;
    slot.id = 3;
    slot.path = "/a/b.wav";
    model.samples.push_back(slot);
    const auto written = mvx::model::toXml(model, {})->toString();
    const std::string text = written.toStdString();
    auto back = parseText(text);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->getStringAttribute("name"), model.name);
    ASSERT_NE(parseText("\xef\xbb\xbf" + text), nullptr) << "a byte-order mark is skipped";
    // The explicit length 3 keeps the leading zero byte in the string. The two 0xff bytes behind
    // it are not valid UTF-8, so the parse succeeds only if reading stops at the zero.
    ASSERT_NE(parseText(text + std::string("\0\xff\xff", 3)), nullptr) << "the text ends at a zero byte";

    struct Case
    {
        const char* name;
        std::string text;
        bool parses;
    };
    // The attribute value holds "/>" so that a depth count which ignores quotes would take each
    // opening tag for a self-closing one. nested(2) gives two opening tags followed by two closing
    // tags.
    auto nested = [](int levels) {
        std::string opens, closes;
        for (int i = 0; i < levels; ++i)
        {
            opens += "<a x=\"/>\">";
            closes += "</a>";
        }
        return opens + closes;
    };
    // These two sit on either side of the depth limit: 64 is the deepest nesting accepted, 65 the
    // first refused.
    const auto deep = nested(64), tooDeep = nested(65);
    const Case cases[] = {
        { "comments, CDATA and references", "<?xml version=\"1.0\"?>\n<!-- c --><M a=\"&#x41;&#66;&amp;\"><![CDATA[a<b]]></M>", true },
        { "64 levels", deep, true },
        { "65 levels", tooDeep, false },
        { "a processing instruction inside an element", "<Model><?x?>t</Model>", false },
        { "a second declaration", "<?xml version=\"1.0\"?><?xml version=\"1.0\"?><Model/>", false },
        { "a DTD", "<!DOCTYPE Model [<!ENTITY a \"x&a;\">]><Model>&a;</Model>", false },
        { "a hexadecimal reference cut off", "<Model>&#x", false },
        { "a hexadecimal reference without digits", "<Model a=\"&#x;\"/>", false },
        { "a hexadecimal reference of nine digits", "<Model a=\"&#x000000041;\"/>", false },
        { "an unknown entity whose name reads as XML", "<Model>&<a>&#x41;</Model>", false },
        { "a bare ampersand", "<Model name=\"a & b\"/>", false },
        { "a named entity", "<Model name=\"&quot;a&apos;&lt;&gt;\"/>", true },
        { "a lead byte at the end", "<Model name=\"\xf0", false },
        { "a stray continuation byte", "<Model name=\"\x80\"/>", false },
        { "empty", "", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseText(c.text) != nullptr, c.parses);
    }
    // Relies on the references case staying first in the table. &#x41; is A, &#66; is B and &amp;
    // is the ampersand, hence "AB&".
    auto refs = parseText(cases[0].text);
    ASSERT_NE(refs, nullptr);
    EXPECT_EQ(refs->getStringAttribute("a"), "AB&");
}

TEST(AudioReaderDamage, MetadataChunkRunningPastTheEndIsDroppedAndTheAudioKept)
{
    mvx::test::TempDir tmp;
    static auto formats = mvx::loader::makeFormats();
    juce::StringPairArray meta;
    meta.set("MidiUnityNote", "64");
    meta.set("NumSampleLoops", "0");
    struct Case
    {
        const char* name;
        juce::MemoryBlock extra;
        bool rootKept;
    };
    // Every case must still report root 64 from the intact metadata. The last one appends a second
    // smpl chunk whose 36 bytes are all 1, so taking its contents would change the root.
    const Case cases[] = {
        { "nothing appended", {}, true },
        { "a LIST chunk claiming 100 MB", chunkHeader("LIST", 100000000, "adtl"), true },
        { "a smpl chunk claiming 4 GB", chunkHeader("smpl", 0xfffffff0u, std::string(36, '\x01')), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = tmp.file("cut.wav");
        const auto bytes = wavWith(1000, c.extra, meta);
        ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
        mvx::loader::FileMeta m;
        juce::String error;
        auto buffer = mvx::loader::readAudioLimited(file, *formats, m, error);
        ASSERT_NE(buffer, nullptr) << error;
        EXPECT_EQ(buffer->numFrames, 1000);
        EXPECT_EQ(m.hasRoot, c.rootKept);
        EXPECT_EQ(m.rootKey, 64);
    }

    // a smpl chunk before the audio that claims more than the file: nothing after it can be found
    auto front = chunkHeader("smpl", 50000000, std::string(36, '\0'));
    juce::MemoryBlock file;
    // The length 12 is needed because the literal contains zero bytes, the placeholder for the
    // size. With 8 bytes of chunk header and 36 of data the file has 56 bytes, so the size patched
    // in below is 48.
    file.append("RIFF\0\0\0\0WAVE", 12);
    file.append(front.getData(), front.getSize());
    const auto riffSize = (uint32_t) file.getSize() - 8;
    for (int i = 0; i < 4; ++i)
        static_cast<uint8_t*>(file.getData())[4 + i] = (uint8_t) (riffSize >> (8 * i));
    const auto target = tmp.file("front.wav");
    ASSERT_TRUE(target.replaceWithData(file.getData(), file.getSize()));
    mvx::loader::FileMeta m;
    juce::String error;
    EXPECT_EQ(mvx::loader::readAudioLimited(target, *formats, m, error), nullptr);
    EXPECT_FALSE(error.isEmpty());
}

TEST(AudioReaderDamage, AiffLoopFoundAmongTheMostCuePointsAFileCanHold)
{
    // StringPairArray::set searches the existing keys one by one, which would be quadratic over
    // some 262,000 keys. They are gathered in a map and added in one go instead.
    std::map<juce::String, juce::String> keys { { "MetaDataSource", "AIFF" },     { "NumSampleLoops", "1" },
                                                { "Loop0Type", "1" },             { "Loop0StartIdentifier", "65534" },
                                                { "Loop0EndIdentifier", "65535" }, { "NumCuePoints", "65535" } };
    for (int i = 0; i < 65535; ++i)
    {
        // Identifiers start at 1 while the index starts at 0, so the loop's identifiers 65534 and
        // 65535 belong to cues 65533 and 65534, the last two. A lookup has to get through nearly
        // the whole list to find them.
        keys["Cue" + juce::String(i) + "Identifier"] = juce::String(i + 1);
        keys["Cue" + juce::String(i) + "Offset"] = juce::String(10 * i);
        keys["CueLabel" + juce::String(i) + "Identifier"] = juce::String(i + 1);
        keys["CueLabel" + juce::String(i) + "Text"] = "m";
    }
    juce::StringPairArray values;
    values.addMap(keys);
    const auto m = mvx::loader::readFileMeta(values, 1000000, 44100.0);
    ASSERT_TRUE(m.hasLoop);
    EXPECT_EQ(m.loopStart, 10 * 65533);
    EXPECT_EQ(m.loopEnd, 10 * 65534);
    EXPECT_EQ(m.loopMode, 1);
}

TEST(ParamText, ExponentsBeyondAnIntReadAsTheSameInfinityOrZero)
{
    for (int i = 0; i < mvx::kNumParams; ++i)
    {
        SCOPED_TRACE(mvx::kParamInfo[i].id);
        // 3222222228 does not fit a 32-bit int; wrapped, it would be -1072745068 and turn infinity
        // into zero.
        EXPECT_EQ(mvx::param::textToValue(i, "1e3222222228"), mvx::param::textToValue(i, "1e999"));
        EXPECT_EQ(mvx::param::textToValue(i, "-5E-99999999999 dB"), mvx::param::textToValue(i, "-5E-999 dB"));
        // Leading zeros make the exponent long but not large: its value is 1, so a limit on the
        // number of digits would be wrong here.
        EXPECT_EQ(mvx::param::textToValue(i, "2e0000000000001"), mvx::param::textToValue(i, "2e1"));
    }
}

TEST(StoredXml, DecimalsWithHugeExponentsReadAsTheSameInfinityOrZero)
{
    EXPECT_EQ(mvx::model::decimalValue("1e3222222228"), std::numeric_limits<double>::infinity());
    // Leading blanks and trailing text such as "x" or " dB" do not disturb the number.
    EXPECT_EQ(mvx::model::decimalValue(" -2.5E+99999999999x"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(mvx::model::decimalValue("7e-55555555555"), 0.0);
    EXPECT_EQ(mvx::model::decimalValue("2e0000000000001"), 20.0);
    EXPECT_EQ(mvx::model::decimalValue("-0.125"), -0.125);
    EXPECT_EQ(mvx::model::decimalValue("12.5e2 dB"), 1250.0);
}
