/*
 * Drives a Processor as a host, an editor and a loader job would, and checks the audio, events,
 * models and memory that result. publishModel turns a model into an Instrument list and leaves it
 * pending; the next block that runs takes it, lists that are no longer played are handed back, and
 * collectGarbage frees them. The tests follow that path through ProcessorTestAccess and through
 * the use counts of shared sample buffers. Sound needs prepareToPlay first, because an unprepared
 * processor gives silence and leaves on-screen notes queued.
 */
#include "processor/PluginProcessor.h"
#include <gtest/gtest.h>
#include <pthread.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "support/FreshProcess.h"
#include "support/MessagePump.h"
#include "support/ScopedEnv.h"
#include "support/RealtimeGuard.h"

namespace mvx
{
// Reaches the processor's private audio-side members, which have no other observer until the
// voices land.
struct ProcessorTestAccess
{
    // A plain reference, so the access object must not be used once its processor is gone.
    Processor& p;

    // The list published last and not yet taken by a block. It reads null after a processBlock
    // that picked it up.
    const Instrument* pending() const { return p.pendingInstrument.load(); }
    size_t liveCount() const
    {
        std::lock_guard<std::mutex> lock(p.liveSetLock);
        return p.liveSet.size();
    }
    // Looks up the address without reading through it, so it can be asked about a list that may
    // already be freed.
    bool isLive(const Instrument* list) const
    {
        std::lock_guard<std::mutex> lock(p.liveSetLock);
        return p.liveSet.count(list) != 0;
    }
    // a list as publishModel registers it
    const Instrument* newLiveList(SampleBufferPtr data)
    {
        // From the insert on, the live set owns the list: collectGarbage frees it after it was
        // handed back, or else it goes with the processor. Its single zone holds the buffer, so
        // the buffer's use count shows whether the list still exists.
        auto* list = new Instrument;
        Zone z;
        z.data = std::move(data);
        list->zones.push_back(z);
        std::lock_guard<std::mutex> lock(p.liveSetLock);
        p.liveSet.insert(list);
        return list;
    }
    void handBack(const Instrument* list) { p.handBack(list); }
    void returnRetired() { p.returnRetired(); }
    size_t fifoSize() const { return p.retireFifo.size(); }
    int overflowCount() const { return p.retireOverflowCount; }
    size_t noteQueueSize() const { return p.noteQueue.size(); }
    uint32_t maskWord(int w) const { return p.noteOffMask[w].load(); }
    int collect(const juce::MidiBuffer& midi, int numSamples) { return p.collectEvents(midi, numSamples); }
    // Entries at or above the count returned by the last collect don't belong to that block.
    const MidiEvent& event(int i) const { return p.events[(size_t) i]; }
    double sampleRate() const { return p.sampleRate; }
    int blockSize() const { return p.blockSize; }
    juce::SpinLock& audioLock() { return p.audioLock; }
    JobQueue& loader() { return p.loaderPool; }
    void timerTick() { p.timerCallback(); }
    std::atomic<bool>& cancelFlag() { return p.shuttingDown; }
    // what the loader's jobs work on, held by the jobs themselves
    std::weak_ptr<Processor::JobBoard> jobBoard() { return p.jobs; }
    // Has to be set before startJob, so that the job finds the body when it runs.
    void setJobBody(std::function<void(const Processor::LoadRequest&)> body) { p.testJobBody = std::move(body); }
    void startJob(Processor::LoadRequest r) { p.startJob(std::move(r)); }
    static int subBlockEvents(const MidiEvent* events, int numEvents, int& next, int start, int n, MidiEvent* out)
    {
        return Processor::takeSubBlockEvents(events, numEvents, next, start, n, out);
    }
};
} // namespace mvx

using namespace mvx;

namespace
{
// The right channel stays empty for mono. A constant signal lets the audio tests compare samples
// without regard to the playing position.
SampleBufferPtr constantBuffer(int frames, float value, int channels = 1)
{
    auto b = std::make_shared<SampleBuffer>();
    b->numFrames = frames;
    b->numChannels = channels;
    b->left.assign((size_t) frames, value);
    if (channels == 2)
        b->right.assign((size_t) frames, value);
    return b;
}

// Takes the value in the parameter's own unit, such as 20000 for a release of 20 s, and converts
// it to the host's range of 0 to 1. A failed ASSERT leaves this helper but not the test that
// called it.
void setParam(Processor& p, const char* id, float value)
{
    auto* prm = p.getParameterTree().getParameter(id);
    ASSERT_NE(prm, nullptr) << id;
    prm->setValueNotifyingHost(prm->convertTo0to1(value));
}

// The range excludes to, and a negative to means the end of the buffer. A NaN sample doesn't raise
// the peak, because std::max keeps the old value when the comparison is false, so finiteness needs
// a check of its own.
float peakOf(const juce::AudioBuffer<float>& b, int channel, int from = 0, int to = -1)
{
    float peak = 0.0f;
    for (int i = from; i < (to < 0 ? b.getNumSamples() : to); ++i)
        peak = std::max(peak, std::abs(b.getSample(channel, i)));
    return peak;
}

// The pitch holds at 48 kHz: 200 Hz gives a period of 240 frames. The amplitude of 0.5 stays far
// below the clip level.
SampleBufferPtr sineBuffer(int frames, double hz)
{
    auto b = std::make_shared<SampleBuffer>();
    b->numFrames = frames;
    b->left.resize((size_t) frames);
    for (int i = 0; i < frames; ++i)
        b->left[(size_t) i] = 0.5f * (float) std::sin(2.0 * M_PI * hz * i / 48000.0);
    return b;
}

struct FixedPlayHead : juce::AudioPlayHead
{
    // Left empty, this stands for a host that reports no position at all.
    juce::Optional<PositionInfo> info;
    juce::Optional<PositionInfo> getPosition() const override { return info; }
};

// Plays a constant value through the preview, the one audible path before the voices land.
void startConstantPreview(Processor& p, float value, int frames = 48000)
{
    // Unit gain passes the value on unscaled, and stereo data feeds both outputs. The default
    // 48000 frames last one second at 48 kHz, longer than the blocks rendered from it.
    auto data = std::make_unique<library::PreviewData>();
    data->audio = constantBuffer(frames, value, 2);
    p.getPreviewPlayer().gain.store(1.0f);
    p.getPreviewPlayer().start(std::move(data));
}

// Mode 0 gives the classic layout with a list zone for each playable model zone; mode 1 gives the
// slice layout, where baseKey is the key of the first slice.
ModelPtr modelWith(std::vector<SampleSlot> slots, std::vector<ZoneModel> zones, int mode = 0, int baseKey = 36)
{
    auto m = std::make_shared<InstrumentModel>();
    m->samples = std::move(slots);
    m->zones = std::move(zones);
    m->mode = mode;
    m->sliceBaseKey = baseKey;
    return m;
}

// Null data stands for a sample without audio; a zone that refers to it stays in the model but
// gets no place in the published list.
SampleSlot slotWith(uint32_t id, SampleBufferPtr data)
{
    SampleSlot s;
    s.id = id;
    s.data = std::move(data);
    return s;
}

// The sample argument is the id of a slot, not its position in the vector. A test with a single
// slot can therefore use id 3.
ZoneModel zoneWith(uint32_t id, uint32_t sample)
{
    ZoneModel z;
    z.zone.id = id;
    z.sample = sample;
    return z;
}
} // namespace

TEST(Processor, NewInstanceIsTheInitInstrument)
{
    Processor p;
    EXPECT_EQ(p.getName(), juce::String("Morvessa Pro"));
    EXPECT_EQ(p.getNumPrograms(), 1);
    EXPECT_EQ(p.getCurrentProgram(), 0);
    EXPECT_EQ(p.getProgramName(0), juce::String("Default"));
    // The index makes no difference: a number beyond the single program gets the same name.
    EXPECT_EQ(p.getProgramName(3), juce::String("Default"));
    EXPECT_TRUE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_FALSE(p.isMidiEffect());
    // Construction already brings the version to 2, so the first publish by a test makes it 3.
    EXPECT_EQ(p.getModelVersion(), 2);
    auto m = p.getModel();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->name, juce::String("Init"));
    EXPECT_EQ(m->mode, (int32_t) PlayMode::classic);
    EXPECT_EQ(m->sliceBaseKey, 36);
    EXPECT_TRUE(m->samples.empty());
    EXPECT_TRUE(m->zones.empty());
    EXPECT_EQ(p.getSelectedZone(), 0u);
    EXPECT_EQ(p.getHostBpm(), 120.0);
    EXPECT_FALSE(p.isHostPlaying());
    EXPECT_EQ(p.getUiScale(), 1.0f);
    EXPECT_NE(p.getLibrary(), nullptr);
    EXPECT_EQ(p.getTotalNumInputChannels(), 0);
    EXPECT_EQ(p.getTotalNumOutputChannels(), 2);
    EXPECT_EQ(p.getBus(false, 0)->getName(), juce::String("Output"));

    ProcessorTestAccess access { p };
    // The init instrument is published like any other: its empty list waits for the first block
    // and counts as live.
    ASSERT_NE(access.pending(), nullptr);
    EXPECT_TRUE(access.pending()->zones.empty());
    EXPECT_EQ(access.liveCount(), 1u);
}

TEST(Processor, BusLayouts)
{
    using CS = juce::AudioChannelSet;
    struct Case { const char* name; juce::Array<CS> in, out; bool ok; };
    // A disabled input bus counts as no input. An enabled input is refused whatever its width, and
    // so is an output that isn't stereo.
    const Case cases[] = {
        { "stereo out, no input bus", {}, { CS::stereo() }, true },
        { "stereo out, disabled input", { CS::disabled() }, { CS::stereo() }, true },
        { "mono out", {}, { CS::mono() }, false },
        { "5.1 out", {}, { CS::create5point1() }, false },
        { "stereo in", { CS::stereo() }, { CS::stereo() }, false },
        { "mono in", { CS::mono() }, { CS::stereo() }, false },
        { "no output bus", {}, {}, false },
    };
    Processor p;
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses = c.in;
        layout.outputBuses = c.out;
        EXPECT_EQ(p.isBusesLayoutSupported(layout), c.ok);
    }
}

TEST(Processor, TailLength)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, float>> values;
        double seconds;
    };
    // Release and pre-delay are set in milliseconds. The second case adds a release of 20 s, a
    // pre-delay of 0.2 s, 1.15 times the decay of 20 s and 0.05 s, which makes 43.25 s and stays
    // below the limit of 60 s. At the default 120 BPM a quarter note lasts 0.5 s, so the 4 s in
    // the delay case are eight of them.
    const Case cases[] = {
        { "defaults: the amp release", {}, 0.08 },
        { "long release and reverb",
          { { "aenvRelease", 20000.0f }, { "revOn", 1.0f }, { "revDecay", 20.0f }, { "revPreDelay", 200.0f } },
          20.0 + 0.2 + 1.15 * 20.0 + 0.05 },
        { "synced quarter delay at 120", { { "aenvRelease", 1.0f }, { "dlyOn", 1.0f }, { "dlySync", 1.0f }, { "dlyDiv", 8.0f },
                                           { "dlyFeedback", 0.35f }, { "dlyMod", 0.0f } },
          0.001 + 4.005 },
        { "never above 60 s",
          { { "aenvRelease", 20000.0f }, { "revOn", 1.0f }, { "revDecay", 20.0f }, { "dlyOn", 1.0f }, { "dlySync", 1.0f },
            { "dlyDiv", 15.0f }, { "dlyFeedback", 0.95f } },
          60.0 },
        { "drive adds 10 ms to an effect tail",
          { { "aenvRelease", 1.0f }, { "revOn", 1.0f }, { "revDecay", 1.0f }, { "revPreDelay", 0.0f }, { "drvOn", 1.0f } },
          0.001 + 1.15 + 0.05 + 0.01 },
        { "mod FX without feedback", { { "aenvRelease", 1.0f }, { "mfxOn", 1.0f }, { "mfxFeedback", 0.0f } }, 0.001 + 0.02 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A processor of its own for each case, because parameters set for one would otherwise
        // still add to the tail of the next.
        Processor p;
        for (auto& [id, v] : c.values)
            setParam(p, id, v);
        EXPECT_NEAR(p.getTailLengthSeconds(), c.seconds, 1e-4);
    }
}

TEST(ProcessorEvents, SubBlocksRebaseEventOffsets)
{
    // 1000 samples with 512 prepared run as 512 + 488; an event at 600 reaches the second at 88
    const MidiEvent events[] = { { MidiEvent::noteOn, 60, 1.0f, 0 }, { MidiEvent::noteOn, 62, 1.0f, 511 },
                                 { MidiEvent::noteOn, 64, 1.0f, 600 }, { MidiEvent::noteOff, 60, 0.0f, 999 } };
    MidiEvent out[4];
    // Carries the position in the event list from one call to the next. The first call stops
    // before the event at 600, the second goes on from there, and the last event lands at 999 -
    // 512 = 487.
    int next = 0;
    ASSERT_EQ(ProcessorTestAccess::subBlockEvents(events, 4, next, 0, 512, out), 2);
    EXPECT_EQ(out[1].offset, 511);
    ASSERT_EQ(ProcessorTestAccess::subBlockEvents(events, 4, next, 512, 488, out), 2);
    EXPECT_EQ(out[0].number, 64);
    EXPECT_EQ(out[0].offset, 88);
    EXPECT_EQ(out[1].offset, 487);

    Processor p;
    p.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 1000);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 64, 1.0f), 600);
    p.processBlock(buffer, midi);
    EXPECT_TRUE(midi.isEmpty());
    // No model with zones was published, so the note has nothing to play. The run shows that a
    // block longer than the prepared size is processed and its MIDI consumed.
    EXPECT_LT(peakOf(buffer, 0), 1e-6f);
}

TEST(ProcessorEvents, MidiTable)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        int position;
        bool produces;
        uint8_t type, number;
        float value;
        int offset;
    };
    // The number field is the first data byte, also for bends and channel pressure. A bend is a
    // 14-bit value, low byte first, with its centre at 8192: the lowest, 0, gives -1, but the
    // highest, 16383, gives 8191 / 8192 and so stops just short of 1. A note off loses its release
    // velocity, as 40 becomes 0.
    const Case cases[] = {
        { "note on", { 0x90, 60, 127 }, 10, true, MidiEvent::noteOn, 60, 1.0f, 10 },
        { "note on, channel ignored", { 0x9F, 61, 64 }, 0, true, MidiEvent::noteOn, 61, 64.0f / 127.0f, 0 },
        { "velocity 0 is a note off", { 0x90, 60, 0 }, 3, true, MidiEvent::noteOff, 60, 0.0f, 3 },
        { "note off", { 0x80, 60, 40 }, 0, true, MidiEvent::noteOff, 60, 0.0f, 0 },
        { "pedal 63 is up", { 0xB0, 64, 63 }, 0, true, MidiEvent::sustain, 64, 0.0f, 0 },
        { "pedal 64 is down", { 0xB0, 64, 64 }, 0, true, MidiEvent::sustain, 64, 1.0f, 0 },
        { "mod wheel", { 0xB0, 1, 127 }, 0, true, MidiEvent::modWheel, 1, 1.0f, 0 },
        { "all sound off", { 0xB0, 120, 0 }, 0, true, MidiEvent::allSoundOff, 120, 0.0f, 0 },
        { "all notes off", { 0xB0, 123, 0 }, 0, true, MidiEvent::allNotesOff, 123, 0.0f, 0 },
        { "other controller", { 0xB0, 7, 100 }, 0, false, 0, 0, 0.0f, 0 },
        { "channel pressure", { 0xD0, 127 }, 0, true, MidiEvent::aftertouch, 127, 1.0f, 0 },
        { "bend centre", { 0xE0, 0x00, 0x40 }, 0, true, MidiEvent::pitchBend, 0, 0.0f, 0 },
        { "bend lowest", { 0xE0, 0x00, 0x00 }, 0, true, MidiEvent::pitchBend, 0, -1.0f, 0 },
        { "bend highest", { 0xE0, 0x7F, 0x7F }, 0, true, MidiEvent::pitchBend, 0x7F, 8191.0f / 8192.0f, 0 },
        { "polyphonic pressure", { 0xA0, 60, 10 }, 0, false, 0, 0, 0.0f, 0 },
        { "program change", { 0xC0, 5 }, 0, false, 0, 0, 0.0f, 0 },
        { "system", { 0xF8 }, 0, false, 0, 0, 0.0f, 0 },
        { "short note on", { 0x90, 60 }, 0, false, 0, 0, 0.0f, 0 },
        { "beyond the block is its last sample", { 0x90, 60, 100 }, 5000, true, MidiEvent::noteOn, 60, 100.0f / 127.0f, 255 },
        { "before the block is sample 0", { 0x80, 60, 0 }, -20, true, MidiEvent::noteOff, 60, 0.0f, 0 },
    };
    Processor p;
    ProcessorTestAccess access { p };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::MidiBuffer midi;
        // Raw bytes make it possible to add incomplete messages, and positions outside the block,
        // which collectEvents has to bring into 0 to 255.
        midi.addEvent(c.bytes.data(), (int) c.bytes.size(), c.position);
        // Each call fills the events from index 0 again, so one processor can serve all the cases.
        const int n = access.collect(midi, 256);
        ASSERT_EQ(n, c.produces ? 1 : 0);
        if (n == 1)
        {
            const auto& e = access.event(0);
            EXPECT_EQ(e.type, c.type);
            EXPECT_EQ(e.number, c.number);
            EXPECT_FLOAT_EQ(e.value, c.value);
            EXPECT_EQ(e.offset, c.offset);
        }
    }
}

TEST(ProcessorEvents, OnScreenNotesQueueAndMask)
{
    Processor p;
    ProcessorTestAccess access { p };
    juce::MidiBuffer none;

    struct Case { const char* name; float velocity; uint8_t type; float value; };
    const Case cases[] = { { "above 1 is 1", 1.5f, MidiEvent::noteOn, 1.0f }, { "0 is off", 0.0f, MidiEvent::noteOff, 0.0f },
                           { "negative is off", -1.0f, MidiEvent::noteOff, 0.0f },
                           { "NaN is off", std::nanf(""), MidiEvent::noteOff, 0.0f },
                           { "half", 0.5f, MidiEvent::noteOn, 0.5f } };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        p.uiNoteOn(60, c.velocity);
        ASSERT_EQ(access.collect(none, 64), 1);
        EXPECT_EQ(access.event(0).type, c.type);
        EXPECT_EQ(access.event(0).number, 60);
        EXPECT_EQ(access.event(0).value, c.value);
    }
    // Keys outside 0 to 127 are dropped before they reach the queue.
    p.uiNoteOn(128, 0.5f);
    p.uiNoteOff(-1);
    EXPECT_EQ(access.noteQueueSize(), 0u);

    // Fills the queue to its last place, so that the next note-on and note-off both find it full.
    for (int i = 0; i < 255; ++i)
        p.uiNoteOn(i % 128, 1.0f);
    EXPECT_EQ(access.noteQueueSize(), 255u);
    p.uiNoteOn(10, 1.0f);   // dropped
    // A lost note-off would leave a note hanging, so with a full queue it is kept as a bit
    // instead: 70 = 2 * 32 + 6.
    p.uiNoteOff(70);        // becomes bit 6 of word 2
    EXPECT_EQ(access.maskWord(2), 1u << 6);
    // The 255 queued notes come first and the note-off from the mask last. The order matters
    // because key 70 is also among the queued note-ons, and its release has to follow them.
    const int n = access.collect(none, 64);
    ASSERT_EQ(n, 256);
    EXPECT_EQ(access.event(255).type, MidiEvent::noteOff);
    EXPECT_EQ(access.event(255).number, 70);
    // Collecting clears the bit, so the release isn't repeated in later blocks.
    EXPECT_EQ(access.maskWord(2), 0u);
}

TEST(ProcessorAudio, TempoAndPosition)
{
    struct Case { const char* name; std::optional<double> bpm; double expected; };
    // A tempo that is missing, not a number or too low leaves the earlier one in place, which is
    // 120 in a new processor.
    const Case cases[] = { { "5 bpm keeps 120", 5.0, 120.0 }, { "1000 is accepted", 1000.0, 1000.0 },
                           { "10 is accepted", 10.0, 10.0 }, { "NaN keeps 120", std::nan(""), 120.0 },
                           { "none keeps 120", std::nullopt, 120.0 } };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Processor p;
        p.prepareToPlay(48000.0, 512);
        FixedPlayHead head;
        juce::AudioPlayHead::PositionInfo info;
        if (c.bpm)
            info.setBpm(*c.bpm);
        info.setIsPlaying(true);
        head.info = info;
        p.setPlayHead(&head);
        juce::AudioBuffer<float> buffer(2, 64);
        juce::MidiBuffer midi;
        // The play head is read during the block, so tempo and play state can be checked only
        // after it.
        p.processBlock(buffer, midi);
        EXPECT_EQ(p.getHostBpm(), c.expected);
        EXPECT_TRUE(p.isHostPlaying());
        // The processor holds a pointer to the head, and the head is destroyed before it at the
        // end of the loop body.
        p.setPlayHead(nullptr);
    }
}

TEST(ProcessorAudio, PrepareReplacesBadRatesAndSizes)
{
    struct Case { double rate; int block; double expectRate; int expectBlock; };
    // An unusable rate is replaced by 48000, and a size of zero or less by 512. A positive size is
    // clamped to 16 to 8192 instead, so 10 becomes 16 and not 512.
    const Case cases[] = { { std::nan(""), 0, 48000.0, 512 }, { 500.0, -3, 48000.0, 512 }, { 44100.0, 10, 44100.0, 16 },
                           { 96000.0, 100000, 96000.0, 8192 }, { INFINITY, 256, 48000.0, 256 } };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        Processor p;
        ProcessorTestAccess access { p };
        p.prepareToPlay(c.rate, c.block);
        EXPECT_EQ(access.sampleRate(), c.expectRate);
        EXPECT_EQ(access.blockSize(), c.expectBlock);
    }
}

namespace
{
// In a process that has built no tables: prepareToPlay builds those of the current quality only,
// and the timer starts the build of a quality chosen later. Returns what failed.
const char* qualityTablesInAFreshProcess()
{
    // The tables are shared by the whole process, so the later checks mean something only if none
    // exist at this point.
    if (Engine::qualityReady(1) || Engine::qualityReady(2))
        return "tables were built before the processor was made";
    Processor p;
    ProcessorTestAccess access { p };
    juce::RangedAudioParameter* quality = nullptr;
    for (auto* param : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(param); ranged && ranged->paramID == "quality")
            quality = ranged;
    if (quality == nullptr)
        return "no quality parameter";
    // Quality 0 needs no sinc tables, while 1 and 2 each have their own. Going through 0, 2 and 1
    // in that order lets each step show which tables it adds.
    quality->setValueNotifyingHost(quality->convertTo0to1(0.0f));
    p.prepareToPlay(48000.0, 512);
    if (Engine::qualityReady(1) || Engine::qualityReady(2))
        return "an Eco prepare built sinc tables";
    quality->setValueNotifyingHost(quality->convertTo0to1(2.0f));
    p.prepareToPlay(48000.0, 512);
    if (!Engine::qualityReady(2) || Engine::qualityReady(1))
        return "an Ultra prepare did not build exactly the Ultra tables";
    quality->setValueNotifyingHost(quality->convertTo0to1(1.0f));
    // The tick starts the build but needn't finish it, so the loop below polls for up to 1000 * 10
    // ms, or 10 s.
    access.timerTick();
    for (int wait = 0; wait < 1000 && !Engine::qualityReady(1); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Engine::qualityReady(1) ? nullptr : "the timer did not build the tables of a newly chosen quality";
}
} // namespace

TEST(ProcessorAudio, TablesAreBuiltForTheQualityInUseOnly)
{
    // Other tests in this program prepare processors too, and the tables they build would make the
    // first check fail.
    mvx::test::expectInFreshProcess(qualityTablesInAFreshProcess);
}

TEST(ProcessorAudio, ClipsAtSixDecibelsAndCountsClippedBlocks)
{
    struct Case { float value; float expected; bool clips; };
    // The limit is 10^(6/20), about 1.99526, in both directions. -1.5 is beyond full scale but
    // below that limit, so it passes unchanged and isn't counted.
    const Case cases[] = { { 2.5f, 1.99526227f, true }, { -1.5f, -1.5f, false }, { -3.0f, -1.99526227f, true } };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        Processor p;
        p.prepareToPlay(48000.0, 512);
        startConstantPreview(p, c.value);
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        p.processBlock(buffer, midi);   // fades in over 240 samples
        // Sample 400 lies after the fade, so the preview is at full level and the comparison can
        // be exact.
        EXPECT_EQ(buffer.getSample(0, 400), c.expected);
        EXPECT_EQ(buffer.getSample(1, 511), c.expected);
        // The counter goes up once for the block, although many samples in both channels are
        // clipped.
        EXPECT_EQ(p.getClippedBlocks(), c.clips ? 1u : 0u);
    }
}

TEST(ProcessorAudio, UnpreparedOrLockHeldBlocksAreSilentAndKeepQueuedNotes)
{
    Processor p;
    ProcessorTestAccess access { p };
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    // The note and the preview are queued before anything is prepared, so the silent blocks below
    // have something they could wrongly use up.
    p.uiNoteOn(60, 1.0f);
    startConstantPreview(p, 0.5f);

    // JUCE doesn't clear a new buffer, so a gain of 0 gives it a known content before the stale
    // sample is planted.
    buffer.applyGain(0.0f);
    buffer.setSample(0, 0, 9.0f);   // stale content is cleared too
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 0);
    p.processBlock(buffer, midi);
    EXPECT_EQ(peakOf(buffer, 0), 0.0f);
    // The host's MIDI is consumed even by a silent block, while the on-screen note stays queued
    // for a block that runs.
    EXPECT_TRUE(midi.isEmpty());
    EXPECT_EQ(access.noteQueueSize(), 1u);

    p.prepareToPlay(48000.0, 512);
    // The lock is held by the same thread that calls processBlock. JUCE's SpinLock isn't
    // re-entrant, so a block that waited for it would hang here; it has to give silence and
    // return.
    access.audioLock().enter();
    p.processBlock(buffer, midi);
    access.audioLock().exit();
    EXPECT_EQ(peakOf(buffer, 0), 0.0f);
    EXPECT_EQ(access.noteQueueSize(), 1u);

    // The first block that is both prepared and free to run plays the preview and drains the
    // queue.
    p.processBlock(buffer, midi);
    EXPECT_GT(peakOf(buffer, 0), 0.4f);
    EXPECT_EQ(access.noteQueueSize(), 0u);

    // Releasing puts the processor back into the unprepared state: silence again, and the note-off
    // waits in the queue.
    p.releaseResources();
    p.uiNoteOff(60);
    p.processBlock(buffer, midi);
    EXPECT_EQ(peakOf(buffer, 0), 0.0f);
    EXPECT_EQ(access.noteQueueSize(), 1u);
}

TEST(ProcessorAudio, ANoteOffInAZeroLengthBlockReleasesTheNote)
{
    Processor p;
    p.prepareToPlay(48000.0, 512);
    // The sample has 192000 frames, while about 21500 samples are rendered in all, so silence at
    // the end comes from the release and not from the sample running out.
    p.publishModel(modelWith({ slotWith(1, sineBuffer(4 * 48000, 200.0)) }, { zoneWith(1, 1) }));

    // 1000 samples with 512 prepared: the note at 600 starts in the second sub-block, at 88
    juce::AudioBuffer<float> buffer(2, 1000);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 600);
    p.processBlock(buffer, midi);
    EXPECT_LT(peakOf(buffer, 0, 0, 600), 1e-6f);
    // Measuring from 620 leaves the note that starts at 600 a few samples to rise.
    EXPECT_GT(peakOf(buffer, 0, 620, 1000), 0.01f);

    juce::AudioBuffer<float> block(2, 512);
    for (int i = 0; i < 10; ++i)
        p.processBlock(block, midi);
    EXPECT_GT(peakOf(block, 0), 0.05f);

    // A host may pass a block without samples just to deliver events. There is no sample to place
    // the event on, yet dropping it would leave the note sounding.
    juce::AudioBuffer<float> empty(2, 0);
    midi.addEvent(juce::MidiMessage::noteOff(1, 60), 0);
    p.processBlock(empty, midi);
    EXPECT_TRUE(midi.isEmpty());
    for (int i = 0; i < 30; ++i)   // 0.32 s, well past the 80 ms release
        p.processBlock(block, midi);
    EXPECT_LT(peakOf(block, 0), 1e-4f);
}

TEST(ProcessorPublish, TwoPublishesBeforeABlockFreeTheFirstAtOnce)
{
    Processor p;
    ProcessorTestAccess access { p };
    auto first = constantBuffer(100, 0.1f);
    auto second = constantBuffer(100, 0.2f);
    p.publishModel(modelWith({ slotWith(1, first) }, { zoneWith(1, 1) }));
    const auto* firstList = access.pending();
    ASSERT_EQ(firstList->zones.size(), 1u);
    EXPECT_EQ(first.use_count(), 3);   // here, the model's slot and the list's zone
    // No block ran in between, so the audio side hasn't seen the first list. It can be freed
    // during the publish, without going through the retire queue.
    p.publishModel(modelWith({ slotWith(1, second) }, { zoneWith(1, 1) }));
    EXPECT_EQ(first.use_count(), 1);   // the first model and its list are gone
    EXPECT_FALSE(access.isLive(firstList));
    EXPECT_EQ(access.liveCount(), 1u);
    EXPECT_EQ(access.pending()->zones.at(0).data, second);
    // Two from construction and one for each publish.
    EXPECT_EQ(p.getModelVersion(), 4);

    p.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;
    p.processBlock(buffer, midi);
    // The block has taken the list, so nothing is left pending.
    EXPECT_EQ(access.pending(), nullptr);
    // A null model is ignored and doesn't count as a version.
    p.publishModel(nullptr);
    EXPECT_EQ(p.getModelVersion(), 4);
}

TEST(ProcessorPublish, ClassicLayout)
{
    Processor p;
    ProcessorTestAccess access { p };
    auto audio = constantBuffer(1000, 0.1f);
    // Slot 1 has no audio, so the zones that use it can't enter the list.
    std::vector<SampleSlot> slots { slotWith(1, nullptr), slotWith(2, audio) };
    slots[1].normalise = true;
    slots[1].report.gainDb = 30.0f;   // limited to 24
    slots[1].bpm = 128.0;
    std::vector<ZoneModel> zones;
    // The first 12 zones use the silent slot and drop out, which leaves 500 with ids 13 to 512.
    // Positions shift by 12: zones[20] below becomes entry 8 of the list, and zones[21] becomes
    // entry 9.
    for (uint32_t i = 0; i < 512; ++i)
        zones.push_back(zoneWith(i + 1, i < 12 ? 1 : 2));
    zones[20].zone.gain = 10.0f;
    zones[21].zone.start = 5000;
    p.publishModel(modelWith(slots, zones));

    const auto* list = access.pending();
    ASSERT_EQ(list->zones.size(), 500u);
    EXPECT_EQ(list->zones.front().id, 13u);
    EXPECT_EQ(list->zones.back().id, 512u);
    EXPECT_EQ(list->zones[0].gain, 24.0f);
    EXPECT_EQ(list->zones[8].gain, 24.0f);   // 10 + 24 is limited to 24
    // A start of 5000 lies beyond the 1000 frames and is pulled back to the last one.
    EXPECT_EQ(list->zones[9].start, 999);
    EXPECT_EQ(list->zones[0].bpm, 128.0);
    EXPECT_EQ(list->zones[0].data, audio);
    // The zone sets no end of its own, so the list gets the length of the sample.
    EXPECT_EQ(list->zones[0].end, 1000);
    // The selection goes by the model, so zone 1 is selected although it has no audio and no entry
    // in the list.
    EXPECT_EQ(p.getSelectedZone(), 1u);

    p.publishModel(modelWith({ slotWith(1, nullptr) }, { zoneWith(1, 1) }));
    EXPECT_TRUE(access.pending()->zones.empty());
    // The zone is missing from the list only; the model keeps it.
    EXPECT_EQ(p.getModel()->zones.size(), 1u);
}

TEST(ProcessorPublish, SliceLayouts)
{
    struct Case
    {
        const char* name;
        int baseKey;
        std::vector<int32_t> slices;
        int start, end;
        int loopMode, loopStart, loopEnd;
        std::vector<std::pair<int, int>> ranges;   // expected start..end of each zone
        int loopedZone;                            // the one zone whose loop stays, -1 none
    };
    std::vector<int32_t> twenty;
    for (int i = 0; i < 20; ++i)
        twenty.push_back(i * 400);
    // Each slice takes one key and keys end at 127, so a base of 120 leaves room for 8 zones, and
    // the last of them runs on to the end of the region. The region's start opens the first zone,
    // and slice points outside the region are ignored. In the loop case 2000 to 3000 fits inside
    // 1000 to 5000, so only the second zone keeps its loop.
    const Case cases[] = {
        { "base 120 with 20 slices gives 8", 120, twenty, 0, 9000, 0, 0, 0,
          { { 0, 400 }, { 400, 800 }, { 800, 1200 }, { 1200, 1600 }, { 1600, 2000 }, { 2000, 2400 }, { 2400, 2800 }, { 2800, 9000 } }, -1 },
        { "base 127 gives one", 127, twenty, 0, 9000, 0, 0, 0, { { 0, 9000 } }, -1 },
        { "slices at 1000 and 5000", 36, { 1000, 5000 }, 0, 9000, 0, 0, 0, { { 0, 1000 }, { 1000, 5000 }, { 5000, 9000 } }, -1 },
        { "no slice inside the region", 36, { 100, 8000 }, 200, 7000, 0, 0, 0, { { 200, 7000 } }, -1 },
        { "a forward loop stays only where it fits", 36, { 1000, 5000 }, 0, 9000, 1, 2000, 3000,
          { { 0, 1000 }, { 1000, 5000 }, { 5000, 9000 } }, 1 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Processor p;
        ProcessorTestAccess access { p };
        auto slot = slotWith(3, constantBuffer(9000, 0.1f));
        slot.slices = c.slices;
        auto zone = zoneWith(77, 3);
        zone.zone.start = c.start;
        zone.zone.end = c.end;
        zone.zone.loopMode = c.loopMode;
        zone.zone.loopStart = c.loopStart;
        zone.zone.loopEnd = c.loopEnd;
        // Set here so that the check below can show it being switched off for slices.
        zone.zone.keyTrack = true;
        // The model's second zone uses the same sample but adds nothing: the expected ranges come
        // from zone 77 alone.
        p.publishModel(modelWith({ slot }, { zone, zoneWith(78, 3) }, 1, c.baseKey));
        const auto* list = access.pending();
        ASSERT_EQ(list->zones.size(), c.ranges.size());
        for (size_t i = 0; i < c.ranges.size(); ++i)
        {
            SCOPED_TRACE(i);
            const auto& z = list->zones[i];
            // Slice zones are numbered from kSliceZoneIdBase and don't carry the id of the zone
            // they were cut from.
            EXPECT_EQ(z.id, kSliceZoneIdBase + (uint32_t) i);
            EXPECT_EQ(z.loKey, c.baseKey + (int) i);
            EXPECT_EQ(z.hiKey, c.baseKey + (int) i);
            EXPECT_EQ(z.rootKey, c.baseKey + (int) i);
            EXPECT_FALSE(z.keyTrack);
            EXPECT_EQ(z.start, c.ranges[i].first);
            EXPECT_EQ(z.end, c.ranges[i].second);
            EXPECT_EQ(z.loopMode != 0, (int) i == c.loopedZone);
        }
    }
}

TEST(ProcessorPublish, SelectionFollowsTheModel)
{
    Processor p;
    auto audio = constantBuffer(100, 0.1f);
    p.publishModel(modelWith({ slotWith(1, audio) }, { zoneWith(5, 1), zoneWith(6, 1) }));
    EXPECT_EQ(p.getSelectedZone(), 5u);
    // Zone 5 is gone from this model, so the selection moves to the first zone. Without any zones
    // it becomes 0.
    p.publishModel(modelWith({ slotWith(1, audio) }, { zoneWith(4, 1), zoneWith(6, 1) }));
    EXPECT_EQ(p.getSelectedZone(), 4u);
    p.publishModel(modelWith({}, {}));
    EXPECT_EQ(p.getSelectedZone(), 0u);
}

TEST(ProcessorRetire, FullFifoAndOverflowStrandListsThatAreStillFreedOnce)
{
    auto audio = constantBuffer(10, 0.0f);
    {
        // The inner scope destroys the processor before the last count, which shows what its
        // destructor frees.
        Processor p;
        ProcessorTestAccess access { p };
        const size_t before = access.liveCount();
        std::vector<const Instrument*> lists;
        // 255 lists fill the queue, 64 more fill the overflow, and the last 10 find no place in
        // either.
        for (int i = 0; i < 255 + 64 + 10; ++i)
            lists.push_back(access.newLiveList(audio));
        for (auto* list : lists)
            access.handBack(list);   // the message thread is stalled: nothing collects
        EXPECT_EQ(access.fifoSize(), 255u);
        EXPECT_EQ(access.overflowCount(), 64);
        // One reference is the test's own, the other 329 belong to the lists. Handing a list back
        // frees nothing by itself.
        EXPECT_EQ(audio.use_count(), 1 + 329);

        // Frees the 255 lists in the queue. The overflow isn't touched, so 64 + 10 = 74 remain.
        p.collectGarbage();
        EXPECT_EQ(access.fifoSize(), 0u);
        EXPECT_EQ(audio.use_count(), 1 + 74);
        access.returnRetired();   // the overflow is retried first
        EXPECT_EQ(access.overflowCount(), 0);
        EXPECT_EQ(access.fifoSize(), 64u);
        p.collectGarbage();
        EXPECT_EQ(audio.use_count(), 1 + 10);   // stranded until destruction
        EXPECT_EQ(access.liveCount(), before + 10);
    }
    // The live set still knew the 10 stranded lists, so the destructor could free them.
    EXPECT_EQ(audio.use_count(), 1);
}

TEST(ProcessorRetire, AListNoVoicePlaysComesBackAndIsFreedOnTheMessageThread)
{
    Processor p;
    ProcessorTestAccess access { p };
    p.prepareToPlay(48000.0, 512);
    auto a = sineBuffer(48000, 200.0);
    auto b = sineBuffer(48000, 300.0);
    // The sample lasts a second, far longer than the four blocks rendered, so the voice is still
    // playing when the next model arrives.
    p.publishModel(modelWith({ slotWith(1, a) }, { zoneWith(1, 1) }));
    juce::AudioBuffer<float> block(2, 512);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 0);
    p.processBlock(block, midi);
    p.processBlock(block, midi);
    ASSERT_GT(peakOf(block, 0), 0.05f);
    EXPECT_EQ(a.use_count(), 3);   // here, the current model and the playing list

    p.publishModel(modelWith({ slotWith(1, b) }, { zoneWith(1, 1) }));   // another sample: the voice fades out
    // The publish released the old model, which leaves the test and the old list as holders of the
    // first buffer. The fading voice still reads that list, so it can be handed back only once no
    // voice plays it.
    p.processBlock(block, midi);
    p.processBlock(block, midi);
    EXPECT_EQ(a.use_count(), 2);   // handed back, not freed, by the audio thread
    // Stands in for the message thread, where the memory is released.
    p.collectGarbage();
    EXPECT_EQ(a.use_count(), 1);
    EXPECT_EQ(access.liveCount(), 1u);
}

TEST(ProcessorRealtime, ProcessBlockStaysRealtimeWhilePublishesRace)
{
    Processor p;
    p.prepareToPlay(48000.0, 256);
    auto audio = constantBuffer(4800, 0.1f, 2);
    std::atomic<bool> stop { false };
    // This one thread plays the part of the message thread: it publishes, sends on-screen notes
    // and frees returned lists, while the test's own thread renders.
    std::thread publisher([&] {
        uint32_t n = 0;
        while (!stop.load())
        {
            std::vector<ZoneModel> zones;
            // The ids run from 1 to 8, 2 to 9 or 3 to 10 in turn, so zones come and go from one
            // model to the next.
            for (uint32_t i = 0; i < 8; ++i)
                zones.push_back(zoneWith(i + 1 + (n % 3), 1));
            p.publishModel(modelWith({ slotWith(1, audio) }, zones));
            p.uiNoteOn((int) (n % 128), 0.8f);
            p.uiNoteOff((int) ((n + 64) % 128));
            p.collectGarbage();
            ++n;
        }
    });

    juce::AudioBuffer<float> buffer(2, 1000);   // larger than prepared: four sub-blocks
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    for (int block = 0; block < 120; ++block)
    {
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), block % 1000);
        midi.addEvent(juce::MidiMessage::pitchWheel(1, 9000), 900);
        // Events are added outside the guarded call, so the report covers processBlock alone.
        const auto report = test::runRealtime([&] { p.processBlock(buffer, midi); });
        ASSERT_TRUE(report.clean()) << "block " << block << ": " << report;
    }
    // The publisher works on the processor and the buffer by reference, so it has to end before
    // they are destroyed.
    stop.store(true);
    publisher.join();
}

// A job slower to stop than the destructor's 2000 ms: the destructor returns without it, queued
// jobs never run, and the job goes on with the board it holds (cancel check, progress, hand-over)
// without reaching the processor's memory (the sanitizer build would report it).
TEST(ProcessorJobs, AJobHeldPastTheShutdownLimitOutlivesTheProcessor)
{
    std::atomic<bool> started { false }, deleted { false }, finished { false }, queuedRan { false };
    std::atomic<bool> sawCancel { false }, deletedFirst { false };
    char name[32] = {};
    test::ScopedEnv env;
    env.set("MVX_LOG_FILE", "off");   // the slow job is logged
    auto p = std::make_unique<Processor>();
    ProcessorTestAccess access { *p };
    const auto board = access.jobBoard();
    auto* jobs = board.lock().get();   // kept alive by the running job, not by the test
    access.setJobBody([&, jobs](const Processor::LoadRequest& request) {
        pthread_getname_np(pthread_self(), name, sizeof(name));
        started.store(true);
        // Waits up to 10 s for the processor to be deleted, well beyond the 2000 ms after which
        // the destructor gives up.
        for (int i = 0; i < 1000 && !deleted.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // True only if the destructor returned while this job was still running.
        deletedFirst.store(deleted.load());
        sawCancel.store(jobs->jobCancelled(request));
        jobs->jobProgressed(request, 0.5f, "Still here");
        auto outcome = std::make_unique<Processor::LoadOutcome>();
        outcome->request = request;
        jobs->handOver(std::move(outcome));
        finished.store(true);
    });
    Processor::LoadRequest request;
    request.paths.add("/nowhere/a.wav");
    access.startJob(request);
    // Waits in the loader behind the job that is running, so the destructor meets a job that
    // hasn't begun.
    access.loader().add([&] { queuedRan.store(true); });
    // Deleting the processor before the job has begun would test a queued job and not a running
    // one.
    while (!started.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    p.reset();
    deleted.store(true);
    // The board expires when the job drops the last reference to it. The wait also keeps this
    // test's locals alive, which the job body uses by reference.
    for (int i = 0; i < 2000 && !board.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(finished.load());
    EXPECT_TRUE(board.expired());   // the job released it when it ended
    EXPECT_TRUE(deletedFirst.load());
    EXPECT_TRUE(sawCancel.load());
    EXPECT_FALSE(queuedRan.load());
    EXPECT_STREQ(name, "MVX Loader");
}

// Hosts may delete the processor on a thread of their own while the plug-in's message thread is
// inside a timer callback (JUCE's LV2 client does, and the parameter tree's timer then ran on in
// freed memory). The delete waits until the message thread is between callbacks.
TEST(ProcessorTeardownRace, DeleteOffTheMessageThreadWaitsForTheRunningCallback)
{
    auto processor = std::make_unique<Processor>();
    std::atomic<bool> inCallback { false }, deleted { false }, deletedDuringCallback { false };
    // Spins until the callback is running, so the delete begins in the middle of it.
    std::thread host([&] {
        while (!inCallback.load())
            std::this_thread::yield();
        processor.reset();
        deleted.store(true);
    });
    // Only queued here; it runs on the message thread once the loop below pumps messages.
    juce::MessageManager::callAsync([&] {
        inCallback.store(true);
        // far longer than a delete that does not wait takes
        const auto until = juce::Time::getMillisecondCounter() + 500;
        // The delete should not finish in here, so the loop normally runs its full 500 ms. Leaving
        // early means the processor was deleted during the callback.
        while (!deleted.load() && juce::Time::getMillisecondCounter() < until)
            juce::Thread::sleep(1);
        deletedDuringCallback.store(deleted.load());
    });
    // Pumping has to go on after the callback returns, because the delete waits for the message
    // thread to be free. Joining first would block the thread it waits for.
    for (int i = 0; i < 1000 && !deleted.load(); ++i)
        test::pumpMessages(5);
    host.join();
    EXPECT_TRUE(inCallback.load());
    EXPECT_TRUE(deleted.load());
    EXPECT_FALSE(deletedDuringCallback.load()) << "the processor was deleted while a message-thread callback ran";
}

TEST(ProcessorServices, MessagesCountEverySet)
{
    Processor p;
    EXPECT_EQ(p.getMessage().serial, 0);
    p.setMessage("Loaded", false);
    // The same text again still raises the serial, so a reader can tell a repeated message from
    // one it has already shown.
    p.setMessage("Loaded", false);
    auto m = p.getMessage();
    EXPECT_EQ(m.text, juce::String("Loaded"));
    EXPECT_FALSE(m.isError);
    EXPECT_EQ(m.serial, 2);
    p.setMessage("Broken", true);
    EXPECT_TRUE(p.getMessage().isError);
}

TEST(ProcessorServices, UiScaleIsLimited)
{
    Processor p;
    p.setUiScale(2.0f);
    EXPECT_EQ(p.getUiScale(), 1.5f);
    p.setUiScale(0.5f);
    EXPECT_EQ(p.getUiScale(), 0.75f);
    // An infinite scale is ignored and not clamped: the result stays at 0.75, where clamping would
    // give 1.5.
    p.setUiScale(INFINITY);
    EXPECT_EQ(p.getUiScale(), 0.75f);
}

TEST(ProcessorAudio, NonFiniteHostValuesReachTheEngineAsLegalValues)
{
    struct Case
    {
        const char* toggle;
        const char* value;
    };
    // Each of these indexed a table with (int) NaN before values were made legal.
    const Case cases[] = { { "dlyOn", "dlyMod" }, { "revOn", "revSize" }, { "drvOn", "drvAmount" }, { "mfxOn", "mfxDepth" },
                           { "dlyOn", "filtCutoff" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        Processor p;
        p.prepareToPlay(48000.0, 512);
        p.publishModel(modelWith({ slotWith(1, sineBuffer(48000, 300.0)) }, { zoneWith(1, 1) }));
        setParam(p, c.toggle, 1.0f);
        // The NaN goes in directly as the normalised value, as a host could send it, without the
        // conversion that setParam does.
        p.getParameterTree().getParameter(c.value)->setValueNotifyingHost(std::numeric_limits<float>::quiet_NaN());
        juce::AudioBuffer<float> block(2, 512);
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 0);
        float peak = 0.0f;
        for (int i = 0; i < 20; ++i)
        {
            p.processBlock(block, midi);
            midi.clear();
            // Every sample is checked by itself, since peakOf passes over NaN.
            for (int ch = 0; ch < 2; ++ch)
                for (int s = 0; s < block.getNumSamples(); ++s)
                    ASSERT_TRUE(std::isfinite(block.getSample(ch, s)));
            peak = std::max(peak, peakOf(block, 0));
        }
        // Silence would pass the finiteness check too, so the note must also be heard.
        EXPECT_GT(peak, 0.01f) << "the note still sounds";
    }
}

TEST(ProcessorEvents, NoteOffsPastTheEventLimitAreKept)
{
    Processor p;
    // The large block leaves room for thousands of events at separate samples.
    p.prepareToPlay(48000.0, 8192);
    p.publishModel(modelWith({ slotWith(1, sineBuffer(4 * 48000, 200.0)) }, { zoneWith(1, 1) }));
    juce::AudioBuffer<float> block(2, 8192);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 0);
    midi.addEvent(juce::MidiMessage::noteOn(1, 64, 1.0f), 0);
    p.processBlock(block, midi);
    EXPECT_GT(peakOf(block, 0), 0.05f);

    // A bend on every sample fills the event list; the note-offs come after it.
    midi.clear();
    // The bends stay within 100 steps above the centre of 8192, so the pitch hardly moves while
    // the list fills up.
    for (int s = 0; s < 8000; ++s)
        midi.addEvent(juce::MidiMessage::pitchWheel(1, 8192 + (s % 100)), s);
    midi.addEvent(juce::MidiMessage::noteOff(1, 60), 8100);
    midi.addEvent(juce::MidiMessage::noteOff(1, 64), 8100);
    p.processBlock(block, midi);
    midi.clear();
    // Four blocks are 32768 samples, about 0.68 s, far more than the default release needs. The
    // sample itself lasts 4 s, so a note that missed its release would still be heard.
    for (int i = 0; i < 4; ++i)
        p.processBlock(block, midi);
    EXPECT_LT(peakOf(block, 0), 1e-4f) << "no note hangs";
}
