/*
 * Reads compressed audio through FFmpeg libraries opened at run time and presents it as a JUCE
 * reader of float samples. createReaderFor() loads the function table, then the reader measures
 * the stream with a temporary session; another session, made at the first read, decodes what is
 * asked for. A session pulls bytes from the JUCE stream through callbacks, and next() and
 * convert() turn them into planar float. The reader hands out the last converted block piece by
 * piece, going forward by decoding and backward by starting again. Sessions move the same input
 * stream, so two must not be in use at once.
 */
#include "import/FfmpegFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace mvx::loader
{
namespace
{
constexpr int kIoBufferBytes = 32768;
// Demuxers for the formats this reader is registered for. Playlist and concat demuxers
// could open other files or URLs named inside the file, so nothing else is allowed.
constexpr const char* kDemuxers = "mp3,aac,mov,caf";
// Beyond this declared length the stream is not decoded twice: the caller refuses it or
// reads only its start.
constexpr double kExactLengthLimitSeconds = 1300.0;

// FFmpeg's libraries are opened on first need, not linked: linked, they and the hundred libraries
// they pull in are mapped and relocated at every start of the plug-in, and most sessions never
// read a compressed file.
#define MVX_FFMPEG_UTIL(X) \
    X(av_malloc) \
    X(av_free) \
    X(av_freep) \
    X(av_dict_set) \
    X(av_dict_free) \
    X(av_frame_alloc) \
    X(av_frame_free) \
    X(av_frame_unref) \
    X(av_log_set_level) \
    X(av_rescale_q)
#define MVX_FFMPEG_CODEC(X) \
    X(avcodec_alloc_context3) \
    X(avcodec_free_context) \
    X(avcodec_open2) \
    X(avcodec_parameters_to_context) \
    X(avcodec_receive_frame) \
    X(avcodec_send_packet) \
    X(av_packet_alloc) \
    X(av_packet_free) \
    X(av_packet_unref)
#define MVX_FFMPEG_FORMAT(X) \
    X(avio_alloc_context) \
    X(avio_context_free) \
    X(avformat_alloc_context) \
    X(avformat_close_input) \
    X(avformat_find_stream_info) \
    X(avformat_open_input) \
    X(av_read_frame) \
    X(av_find_best_stream)
#define MVX_FFMPEG_RESAMPLE(X) \
    X(swr_alloc_set_opts2) \
    X(swr_convert) \
    X(swr_free) \
    X(swr_init)

// Holds one function pointer per name in the lists above. A function that is called through av()
// has to be in the list of the library that exports it, or it has no member here.
struct Ffmpeg
{
// decltype takes the signature from FFmpeg's own header without referring to the function itself,
// so the pointer has the right type and no link dependency arises.
#define MVX_FFMPEG_POINTER(name) decltype(&::name) name = nullptr;
    MVX_FFMPEG_UTIL(MVX_FFMPEG_POINTER)
    MVX_FFMPEG_CODEC(MVX_FFMPEG_POINTER)
    MVX_FFMPEG_FORMAT(MVX_FFMPEG_POINTER)
    MVX_FFMPEG_RESAMPLE(MVX_FFMPEG_POINTER)
#undef MVX_FFMPEG_POINTER
    bool ok = false;

    void load()
    {
        // the sonames of the major versions these headers describe
        void* util = open("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR));
        void* resample = open("libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR));
        void* codec = open("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR));
        void* format = open("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR));
        // One missing library makes the whole table unusable; the lookups below are then skipped
        // and the pointers stay null.
        ok = util != nullptr && resample != nullptr && codec != nullptr && format != nullptr;
        if (!ok)
            return;
// find() stands before ok in the condition, so a name is still looked up after an earlier one
// failed, while ok, once false, stays false.
#define MVX_FFMPEG_FIND(name) ok = find(lib, #name, name) && ok;
        void* lib = util;
        MVX_FFMPEG_UTIL(MVX_FFMPEG_FIND)
        lib = codec;
        MVX_FFMPEG_CODEC(MVX_FFMPEG_FIND)
        lib = format;
        MVX_FFMPEG_FORMAT(MVX_FFMPEG_FIND)
        lib = resample;
        MVX_FFMPEG_RESAMPLE(MVX_FFMPEG_FIND)
#undef MVX_FFMPEG_FIND
        if (ok)
            av_log_set_level(AV_LOG_QUIET);
    }

private:
    // kept open for the life of the process
    static void* open(const char* soname) { return dlopen(soname, RTLD_NOW | RTLD_LOCAL); }

    // Fn is deduced from the member passed in, so the untyped address from dlsym gets the type the
    // header declares.
    template <typename Fn>
    static bool find(void* lib, const char* name, Fn& fn)
    {
        fn = reinterpret_cast<Fn>(dlsym(lib, name));
        return fn != nullptr;
    }
};

// The table is built on first use and shared by the process. Its pointers are written inside
// loadFfmpeg()'s call_once and are read-only afterwards.
Ffmpeg& table()
{
    static Ffmpeg t;
    return t;
}

// Null when the libraries cannot be opened; then no file is read through them.
const Ffmpeg* loadFfmpeg()
{
    static std::once_flag once;
    // Threads that arrive together wait here until the table is filled. A failed load is
    // remembered too: later calls return null without trying again.
    std::call_once(once, [] { table().load(); });
    return table().ok ? &table() : nullptr;
}

// Only used once loadFfmpeg() has succeeded.
const Ffmpeg& av() { return table(); }

// Installed as the format context's io_open, so that a demuxer asking for a further file or URL
// gets a permission error and has just the stream it was given.
int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// One demuxer and decoder over the stream, from its start.
class Session
{
public:
    // `origin` is the byte where the audio file begins within the stream. The stream is held by
    // reference and must outlive the session.
    Session(juce::InputStream& in, juce::int64 origin) : input(in), start(origin) {}

    // Also cleans up after an open() that stopped halfway: the free functions accept pointers that
    // are still null, and the two blocks below test for it.
    ~Session()
    {
        av().av_frame_free(&frame);
        av().av_packet_free(&packet);
        av().swr_free(&resampler);
        av().avcodec_free_context(&decoder);
        if (format != nullptr)
            av().avformat_close_input(&format);
        // Goes after the format context, which still points to this I/O context. With custom I/O,
        // closing the input leaves it to us.
        if (io != nullptr)
        {
            // Freed through the context and not through the pointer allocated in open(), because
            // libavformat may have replaced the buffer with another in the meantime.
            av().av_freep(&io->buffer);
            av().avio_context_free(&io);
        }
    }

    // Returns false at the first step that fails and leaves the cleanup to the destructor. The
    // other methods count on a true result, since they use the pointers set here without testing
    // them.
    bool open()
    {
        if (!input.setPosition(start))
            return false;
        auto* buffer = static_cast<uint8_t*>(av().av_malloc(kIoBufferBytes));
        if (buffer == nullptr)
            return false;
        // `this` is handed to the callbacks, so the session must stay at its address while the
        // context lives. The 0 makes the context read-only.
        io = av().avio_alloc_context(buffer, kIoBufferBytes, 0, this, &Session::readPacket, nullptr, &Session::seek);
        if (io == nullptr)
        {
            // Without a context nothing else owns the buffer, so it has to be freed here.
            av().av_free(buffer);
            return false;
        }
        format = av().avformat_alloc_context();
        if (format == nullptr)
            return false;
        format->pb = io;
        // Tells libavformat that pb belongs to the caller, so closing the input does not close it.
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        format->io_open = &refuseOpen;
        AVDictionary* options = nullptr;
        av().av_dict_set(&options, "format_whitelist", kDemuxers, 0);
        // No name and no format are given: the demuxer is found by probing the content, within the
        // whitelist.
        const int opened = av().avformat_open_input(&format, nullptr, nullptr, &options);
        // The call leaves the entries it did not use in the dictionary, which is ours to free
        // whether or not the open succeeded.
        av().av_dict_free(&options);
        if (opened < 0)
            return false;   // the context is freed by a failed open
        // Reads ahead to fill in what a header may lack, such as the sample rate. The packets read
        // are kept and come out of av_read_frame later, so no audio is lost.
        if (av().avformat_find_stream_info(format, nullptr) < 0)
            return false;
        const AVCodec* codec = nullptr;
        streamIndex = av().av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (streamIndex < 0 || codec == nullptr)
            return false;
        // Tells the demuxer to drop other streams, such as video; next() still skips packets of
        // theirs that get through.
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if ((int) i != streamIndex)
                format->streams[i]->discard = AVDISCARD_ALL;
        stream = format->streams[streamIndex];
        decoder = av().avcodec_alloc_context3(codec);
        if (decoder == nullptr || av().avcodec_parameters_to_context(decoder, stream->codecpar) < 0)
            return false;
        decoder->thread_count = 1;
        // Gives the decoder the unit of the packets' timestamps.
        decoder->pkt_timebase = stream->time_base;
        if (av().avcodec_open2(decoder, codec, nullptr) < 0)
            return false;
        packet = av().av_packet_alloc();
        frame = av().av_frame_alloc();
        return packet != nullptr && frame != nullptr && decoder->sample_rate > 0
            && decoder->ch_layout.nb_channels > 0;
    }

    int rate() const { return decoder->sample_rate; }
    int channels() const { return decoder->ch_layout.nb_channels; }

    // The length the container's own tables give, in frames, or -1. Only MP4 edit lists
    // are exact enough to trim the encoder's padding at the end of the last packet.
    juce::int64 containerFrames() const
    {
        // The demuxer's name is a comma-separated list that starts with "mov" for the MP4 family,
        // hence the comparison of three characters.
        if (std::strncmp(format->iformat->name, "mov", 3) != 0 || stream->duration == AV_NOPTS_VALUE
            || stream->duration <= 0)
            return -1;
        // Converts from the stream's time base to frames: 2000 units of 1/1000 s at 44100 Hz are
        // 88200 frames.
        return av().av_rescale_q(stream->duration, stream->time_base, AVRational { 1, rate() });
    }

    // Prefers the audio stream's own duration, then the container's, which is in microseconds:
    // 5000000 gives 5.0. Zero means unknown, and the caller then counts frames.
    double declaredSeconds() const
    {
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            return (double) stream->duration * av_q2d(stream->time_base);
        if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
            return (double) format->duration / AV_TIME_BASE;
        return 0.0;
    }

    // 1: `frame` holds decoded audio; 0: end of stream; -1: read or decode error.
    int next()
    {
        // Asks for a frame first and feeds a packet only when the decoder reports EAGAIN, because
        // one packet may give several frames or none.
        for (;;)
        {
            av().av_frame_unref(frame);
            const int got = av().avcodec_receive_frame(decoder, frame);
            if (got == 0)
            {
                if (frame->sample_rate != rate() || frame->ch_layout.nb_channels != channels())
                    return -1;   // a mid-stream format change cannot be reported in one reader
                return 1;
            }
            if (got == AVERROR_EOF)
                return 0;
            // After the drain has begun no more input can follow, so EAGAIN is an error then;
            // without this test the loop would go on reading past the end.
            if (got != AVERROR(EAGAIN) || drained)
                return -1;
            const int read = av().av_read_frame(format, packet);
            if (read == AVERROR_EOF)
            {
                // A failed read can surface as a plain end of file. The I/O context's error tells
                // the two apart, so that a broken stream is not taken for a shorter one.
                if (io->error < 0)
                    return -1;
                drained = true;
                // A null packet starts the drain: the decoder gives out the frames it still holds
                // and then reports AVERROR_EOF.
                if (av().avcodec_send_packet(decoder, nullptr) < 0)
                    return -1;
                continue;
            }
            if (read < 0)
                return -1;
            if (packet->stream_index != streamIndex)
            {
                av().av_packet_unref(packet);
                continue;
            }
            const int sent = av().avcodec_send_packet(decoder, packet);
            // Released before the result is looked at, so the error path does not keep it.
            av().av_packet_unref(packet);
            if (sent < 0)
                return -1;
        }
    }

    // Converts `frame` to planar float into `out` (one vector per channel).
    bool convert(std::vector<std::vector<float>>& out)
    {
        const int n = frame->nb_samples;
        // Made at the first frame, since its sample format is an input here. Rate and layout are
        // equal on both sides, so only the sample format changes and n frames go in and come out.
        if (resampler == nullptr)
        {
            if (av().swr_alloc_set_opts2(&resampler, &frame->ch_layout, AV_SAMPLE_FMT_FLTP, frame->sample_rate,
                                    &frame->ch_layout, (AVSampleFormat) frame->format, frame->sample_rate, 0, nullptr)
                    < 0
                || av().swr_init(resampler) < 0)
                return false;
            resamplerFormat = frame->format;
        }
        if (frame->format != resamplerFormat)
            return false;
        out.resize((size_t) channels());
        std::vector<uint8_t*> planes((size_t) channels());
        for (size_t c = 0; c < out.size(); ++c)
        {
            out[c].resize((size_t) n);
            // Taken after the resize, which may move the channel's memory.
            planes[c] = reinterpret_cast<uint8_t*>(out[c].data());
        }
        // extended_data covers layouts with more planes than the fixed-size data array can hold.
        const int done = av().swr_convert(resampler, planes.data(), n, const_cast<const uint8_t**>(frame->extended_data), n);
        if (done < 0)
            return false;
        for (auto& channel : out)
            channel.resize((size_t) done);
        return true;
    }

    AVFrame* frame = nullptr;

private:
    // JUCE returns 0 at the end of a stream where FFmpeg expects AVERROR_EOF. A negative count
    // becomes EIO, which next() can find in the I/O context.
    static int readPacket(void* opaque, uint8_t* buffer, int size)
    {
        auto& self = *static_cast<Session*>(opaque);
        const int got = self.input.read(buffer, size);
        if (got < 0)
            return AVERROR(EIO);
        return got == 0 ? AVERROR_EOF : got;
    }

    static int64_t seek(void* opaque, int64_t offset, int whence)
    {
        auto& self = *static_cast<Session*>(opaque);
        const auto total = self.input.getTotalLength();
        // A question for the size, not a move. It is counted from the file's own start: a stream
        // of 1000 bytes with start 100 answers 900.
        if ((whence & AVSEEK_SIZE) != 0)
            return total >= 0 ? total - self.start : -1;
        juce::int64 target = 0;
        switch (whence & ~AVSEEK_FORCE)
        {
            case SEEK_SET: target = self.start + offset; break;
            case SEEK_CUR: target = self.input.getPosition() + offset; break;
            case SEEK_END:
                if (total < 0)
                    return -1;
                target = total + offset;
                break;
            default: return -1;
        }
        // Positions before the file's start belong to whatever precedes it in the stream and are
        // refused.
        if (target < self.start || !self.input.setPosition(target))
            return -1;
        return self.input.getPosition() - self.start;
    }

    juce::InputStream& input;
    juce::int64 start;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    // Belongs to `format` and goes with it, so it is not freed separately.
    AVStream* stream = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = nullptr;
    int resamplerFormat = -1;
    int streamIndex = -1;
    bool drained = false;
};

// Serves random access on top of a decoder that runs forward. While it lives it owns the input
// stream through its base class.
class FfmpegReader final : public juce::AudioFormatReader
{
public:
    explicit FfmpegReader(juce::InputStream* source)
        : juce::AudioFormatReader(source, "FFmpeg audio file"), origin(source->getPosition())
    {
    }

    // The session refers to the input stream, which the base class deletes, so it goes first.
    ~FfmpegReader() override { session.reset(); }

    // Leaves the stream to the caller when opening failed.
    void releaseInput() { input = nullptr; }

    // Sets the format fields and the length. Up to the limit the whole stream is decoded once to
    // count its frames, which also makes a damaged file fail here and not during a read.
    bool open()
    {
        Session probe(*input, origin);
        if (!probe.open())
            return false;
        sampleRate = probe.rate();
        numChannels = (unsigned int) probe.channels();
        // These two fields tell JUCE that readSamples() writes floats into the int buffers it is
        // given.
        bitsPerSample = 32;
        usesFloatingPointData = true;

        const double declared = probe.declaredSeconds();
        if (declared > kExactLengthLimitSeconds)
        {
            lengthInSamples = (juce::int64) std::ceil(declared * sampleRate);
            exactLength = false;
        }
        else
        {
            const auto countLimit = (juce::int64) (kExactLengthLimitSeconds * sampleRate);
            juce::int64 frames = 0;
            int got = 0;
            while ((got = probe.next()) == 1)
            {
                frames += probe.frame->nb_samples;
                // Leaves the loop with got still 1, which marks the length as inexact below. At
                // 44100 Hz the limit is 57330000 frames.
                if (frames > countLimit)
                    break;
            }
            if (got < 0)
                return false;
            exactLength = got == 0;
            if (exactLength)
            {
                const auto tables = probe.containerFrames();
                // The tables may shorten the count but not lengthen it: 45056 decoded frames with
                // 44100 in the tables give 44100, so the padding at the end is cut off.
                lengthInSamples = tables > 0 && tables < frames ? tables : frames;
            }
            else
                lengthInSamples = juce::jmax<juce::int64>(frames, (juce::int64) std::ceil(declared * sampleRate));
        }
        return lengthInSamples > 0;
    }

    // Fills the requested range completely in each case: what could not be decoded is silence, and
    // the result tells whether that was an error.
    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override
    {
        auto* const* dest = reinterpret_cast<float* const*>(destChannels);
        int done = 0;
        // Captures `done` by reference, so it clears just the part not yet written at the time of
        // the call.
        auto fillSilence = [&] {
            for (int c = 0; c < numDestChannels; ++c)
                if (dest[c] != nullptr)
                    std::fill(dest[c] + startOffsetInDestBuffer + done, dest[c] + startOffsetInDestBuffer + numSamples, 0.0f);
        };
        if (failed)
        {
            fillSilence();
            return false;
        }
        // Decoding cannot go back, so a request before `position` starts a new session from the
        // file's beginning. A request further on keeps the session and skips.
        if (session == nullptr || startSampleInFile < position)
        {
            session = std::make_unique<Session>(*input, origin);
            position = 0;
            pendingUsed = pendingSize = 0;
            if (!session->open())
                return fail(fillSilence);
        }
        while (done < numSamples)
        {
            const juce::int64 want = startSampleInFile + done;
            if (exactLength && want >= lengthInSamples)
            {
                fillSilence();   // the padding after the end is not audio
                return true;
            }
            // The block is used up. The loop starts over after a refill, so an empty block simply
            // leads to the next one.
            if (pendingUsed == pendingSize)
            {
                const int got = session->next();
                if (got < 0 || (got == 1 && !session->convert(pending)))
                    return fail(fillSilence);
                if (got == 0)
                {
                    fillSilence();
                    // reading past the reported length is silence; ending early is damage
                    return !exactLength || want >= lengthInSamples;
                }
                pendingUsed = 0;
                pendingSize = pending.empty() ? 0 : (int) pending[0].size();
                continue;
            }
            if (position < want)
            {
                // Drops decoded frames up to the wanted one. From 0 to 3000 with blocks of 1152,
                // it skips 1152, 1152 and then 696.
                const auto skip = (int) juce::jmin<juce::int64>(pendingSize - pendingUsed, want - position);
                pendingUsed += skip;
                position += skip;
                continue;
            }
            int n = juce::jmin(pendingSize - pendingUsed, numSamples - done);
            if (exactLength)
                n = (int) juce::jmin<juce::int64>(n, lengthInSamples - position);
            for (int c = 0; c < numDestChannels; ++c)
            {
                if (dest[c] == nullptr)
                    continue;
                // Destinations beyond the decoded channels repeat the last one: with a mono file,
                // channel 1 reads min(1, 0) = 0, so both sides get the same sound.
                const float* from = pending[(size_t) juce::jmin(c, (int) pending.size() - 1)].data() + pendingUsed;
                float* to = dest[c] + startOffsetInDestBuffer + done;
                // Lossy decoders can overshoot full scale, so 1.2 becomes 1.0; NaN and infinity
                // become 0.
                for (int i = 0; i < n; ++i)
                    to[i] = std::isfinite(from[i]) ? std::clamp(from[i], -1.0f, 1.0f) : 0.0f;
            }
            pendingUsed += n;
            position += n;
            done += n;
        }
        return true;
    }

private:
    template <typename Fill>
    bool fail(Fill& fillSilence)
    {
        // Stays set for the life of the reader, so later reads give silence and false without
        // opening the stream again.
        failed = true;
        session.reset();
        fillSilence();
        return false;
    }

    juce::int64 origin;
    std::unique_ptr<Session> session;
    std::vector<std::vector<float>> pending;
    // Frames from pendingUsed up to pendingSize are decoded but not yet handed out; it has to
    // advance together with `position`.
    int pendingUsed = 0;
    int pendingSize = 0;
    juce::int64 position = 0;   // frame of the stream at pendingUsed
    bool exactLength = true;
    bool failed = false;
};
} // namespace

FfmpegFormat::FfmpegFormat() : juce::AudioFormat("FFmpeg audio file", ".mp3 .m4a .aac .caf .alac .mp4") {}

// On success the returned reader owns `source`. On failure the result is null, and `source` is
// deleted only if the caller asked for that.
juce::AudioFormatReader* FfmpegFormat::createReaderFor(juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    if (source == nullptr || loadFfmpeg() == nullptr)
    {
        if (deleteStreamIfOpeningFails)
            delete source;
        return nullptr;
    }
    auto reader = std::make_unique<FfmpegReader>(source);
    bool opened = false;
    try
    {
        opened = reader->open();
    }
    catch (const std::bad_alloc&)
    {
        opened = false;
    }
    if (opened)
        return reader.release();
    // The reader is destroyed on return, and its base class would delete the stream with it;
    // clearing its pointer first leaves the stream to the caller.
    if (!deleteStreamIfOpeningFails)
        reader->releaseInput();
    return nullptr;
}
} // namespace mvx::loader
