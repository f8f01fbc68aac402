// How much stack the decoder thread needs: its own path (engine, player,
// audio output, reblocking and the send to the audio service) measured on
// the real thread, and each codec library of the distribution (libFLAC,
// Tremor, libavcodec's AAC and WMA) and the own MPEG decoder measured on a
// thread of its own. The thread's stack must hold the path plus the deepest
// codec with a margin. Sanitizer builds change frame sizes and are skipped.
#include <gtest/gtest.h>

#include <FLAC/stream_decoder.h>
#include <tremor/ivorbisfile.h>
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/ipc/Ipc.h"
#include "common/system/Runnable.h"
#include "common/system/Thread.h"
#include "lib/media/codec/mpegaudio/MpegAudioStream.h"
#include "lib/media/decoder/DecoderProtocol.h"
#include "tests/app/media/decoder/DecoderThreadTestSupport.h"
#include "tests/app/media/decoder/stack/StackProbe.h"
#include "tests/lib/media/decoder/DecoderTestClient.h"
#include "tests/support/Sanitizer.h"
#include "tests/support/ScopedMediaRoot.h"

using namespace qrn::halden2::media::decoder;
using namespace qrn::halden2::media::decoder::test;
using namespace qrn::media::decoder;

namespace {

// Space the measured need must leave in the thread's stack: frames that the
// test files did not reach (other stream parameters, error paths, logging).
const size_t MARGIN = 16 * 1024;
// Ample for both the codec threads and the decoder thread, so that a need above
// DecoderThread::STACK_SIZE shows up as a number to compare instead of an overflow.
const size_t PROBE_STACK = 1024 * 1024;

// Encodes three seconds of 44.1 kHz stereo, 132300 frames, into the folder named by QRN_ROOT,
// which must be set. A failing ffmpeg is recorded, but the path is still returned, so the decode
// of that file then fails its own frame check.
std::string media(const std::string& name, const std::string& codecOptions)
{
    std::string path = std::string(std::getenv("QRN_ROOT")) + "/" + name;
    std::string command = "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 "
                          "-ac 2 " + codecOptions + " " + path;
    EXPECT_EQ(0, std::system(command.c_str())) << command;
    return path;
}

// Runs `work` on a thread with a large stack and returns the bytes it used.
template <class Work>
size_t measure(Work work)
{
    struct Job : qrn::common::system::Runnable {
        explicit Job(Work w) : work(w) {}
        void run() override
        {
            // Painting, work and scan all happen inside run(), because the probe looks up the
            // stack of the thread that calls it.
            probe.paint();
            work();
            used = probe.used();
        }
        Work work;
        StackProbe probe;
        size_t used = 0;
    } job(work);
    qrn::common::system::Thread thread("stack.probe", &job);
    thread.startWithStackSize(PROBE_STACK);
    // The job is a local object and the work may hold references to the caller's variables, so the
    // thread must have ended before either is read or goes away.
    thread.join();
    return job.used;
}

// Adds up samples per channel in the counter passed as client data and drops the PCM. Any other
// status than continue would end the decode early and leave deeper calls unmeasured.
FLAC__StreamDecoderWriteStatus flacWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                         const FLAC__int32* const[], void* client)
{
    *static_cast<uint64_t*>(client) += frame->header.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC refuses to initialise without an error callback. Errors are ignored here because a bad
// decode shows in the frame count.
void flacError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

uint64_t decodeFlac(const std::string& path)
{
    uint64_t frames = 0;
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    // The library opens and reads the file itself, so its input path is part of the measurement.
    // If initialisation fails, the count stays 0.
    if (FLAC__stream_decoder_init_file(decoder, path.c_str(), flacWrite, nullptr, flacError, &frames) ==
        FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        FLAC__stream_decoder_process_until_end_of_stream(decoder);
    }
    FLAC__stream_decoder_delete(decoder);
    return frames;
}

uint64_t decodeVorbis(const std::string& path)
{
    uint64_t bytes = 0;
    FILE* file = std::fopen(path.c_str(), "rb");
    // This structure and the 4 KB buffer below live in the measured frame and so count towards
    // Tremor's figure.
    OggVorbis_File vf;
    if (file == nullptr || ov_open(file, &vf, nullptr, 0) != 0) {
        return 0;
    }
    char pcm[4096];
    int section = 0;
    // ov_read returns 0 at the end and a negative value on an error; both stop the loop.
    for (long got = ov_read(&vf, pcm, sizeof pcm, &section); got > 0; got = ov_read(&vf, pcm, sizeof pcm, &section)) {
        bytes += static_cast<uint64_t>(got);
    }
    // Also closes the file, which ov_open took over.
    ov_clear(&vf);
    // Tremor delivers 16-bit samples, so a stereo frame is 4 bytes: 529200 bytes are 132300
    // frames.
    return bytes / 4;
}

uint64_t decodeWithLibavcodec(const std::string& path)
{
    uint64_t frames = 0;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) {
        return 0;
    }
    avformat_find_stream_info(format, nullptr);
    const AVCodec* codec = nullptr;
    int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    // Brings over the codec's setup data from the container, which has to be in the context before
    // it is opened.
    avcodec_parameters_to_context(context, format->streams[stream]->codecpar);
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(context, packet) == 0) {
            // One packet can give no frame or several, so frames are taken until the decoder has
            // none ready.
            while (avcodec_receive_frame(context, frame) == 0) {
                frames += static_cast<uint64_t>(frame->nb_samples);
            }
        }
        // Each packet read holds a reference to its data, including packets of other streams, and
        // must be released before the next read.
        av_packet_unref(packet);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return frames;
}

uint64_t decodeMpeg(const std::string& path)
{
    // The whole file goes into heap memory first, which keeps its size out of the stack figure.
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint64_t frames = 0;
    qrn::media::codec::mpegaudio::MpegAudioStream stream;
    stream.decode(data.data(), data.size(),
                  [&frames](const int16_t*, uint32_t count, const qrn::media::codec::mpegaudio::FrameParams&) {
                      frames += count;
                  });
    return frames;
}

// Uses about `depth` KB of stack.
__attribute__((noinline)) int burn(int depth)
{
    // Volatile makes the writes real, so each level overwrites about 1 KB of the paint.
    volatile char frame[1024];
    for (int i = 0; i < 1024; ++i) {
        frame[i] = static_cast<char>(i);
    }
    // Reading the buffer after the inner call keeps this frame alive during it; a tail call could
    // otherwise reuse one frame for all levels.
    return depth > 1 ? burn(depth - 1) + frame[5] : frame[9];
}

// The decoder thread measuring its own stack around the engine's run.
class ProbedDecoderThread : public TestDecoderThread {
public:
    using TestDecoderThread::TestDecoderThread;
    void run() override
    {
        // Must run on the decoder thread itself and before the engine, or the frames already used
        // would be painted over or missed.
        m_Probe.paint();
        TestDecoderThread::run();
        m_Used = m_Probe.used();
    }
    // Stays 0 until run() has returned, so ask only after the thread is shut down.
    size_t used() const { return m_Used; }

private:
    StackProbe m_Probe;
    size_t m_Used = 0;
};

}

TEST(DecoderThreadStack, HoldsTheDeepestCodecAndTheThreadsOwnPath)
{
    if (qrn::test::sanitizerRuntime()) {
        GTEST_SKIP() << "stack use is not representative under sanitizers";
    }
    struct Codec {
        const char* name;
        std::string path;
        uint64_t (*decode)(const std::string&);
        size_t used;
    } codecs[] = {
        {"libFLAC", media("stack.flac", "-c:a flac"), decodeFlac, 0},
        {"Tremor", media("stack.ogg", "-c:a libvorbis -q:a 4"), decodeVorbis, 0},
        {"libavcodec AAC", media("stack.m4a", "-c:a aac -b:a 128k"), decodeWithLibavcodec, 0},
        {"libavcodec WMA", media("stack.wma", "-c:a wmav2 -b:a 128k"), decodeWithLibavcodec, 0},
        {"own MPEG decoder", media("stack.mp3", "-c:a libmp3lame -b:a 128k"), decodeMpeg, 0},
    };
    // The probe itself: 30 KB of frames must show.
    size_t baseline = measure([] {});
    size_t burnt = measure([] { burn(30); });
    // Thirty levels of 1024 bytes are 30720; requiring 29696 above the baseline allows for overlap
    // with the idle thread's own frames.
    EXPECT_GE(burnt, baseline + 29 * 1024);
    std::printf("stack probe: baseline %zu bytes, 30 KB of frames %zu bytes\n", baseline, burnt);

    size_t deepestCodec = 0;
    for (Codec& c : codecs) {
        uint64_t frames = 0;
        c.used = measure([&c, &frames] { frames = c.decode(c.path); });
        // Two of the three seconds, 88200 frames, must come out; a codec that stopped early would
        // report too little stack.
        EXPECT_GT(frames, 44100u * 2) << c.name << " decoded nothing";
        // What the codec adds to a thread's own frames.
        size_t added = c.used > baseline ? c.used - baseline : 0;
        // The baseline is taken off because the decoder thread's path already contains a thread's
        // own frames. With a baseline of 2000, a codec using 42000 adds 40000.
        deepestCodec = std::max(deepestCodec, added);
        std::printf("stack used by %-18s %6zu bytes (%zu above an idle thread)\n", c.name, c.used, added);
        ::testing::Test::RecordProperty(std::string("stack_") + c.name, static_cast<int>(c.used));
    }

    // The thread's own path: a WAV job played through the real thread.
    std::string wav = std::string(std::getenv("QRN_ROOT")) + "/stack.wav";
    const qrn::test::ScopedMediaRoot root(std::getenv("QRN_ROOT"));
    ASSERT_EQ(0, std::system(("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 1 sine 440").c_str()));
    RecordingSink sink;
    qrn::common::ipc::Object* decoderEnd = nullptr;
    qrn::common::ipc::Object* playerEnd = nullptr;
    ASSERT_TRUE(qrn::common::ipc::createConnectionPair(decoderEnd, playerEnd));
    size_t path = 0;
    {
        ProbedDecoderThread thread(decoderEnd, sink.takeSendEnd(), false, [](int32_t, const PlayerResources& r) {
            return std::unique_ptr<FilePlayer>(new WavTestPlayer(r));
        });
        thread.enableAudioOutput();
        // The large stack is for measuring only; the real size enters in the comparison at the
        // end.
        thread.startWithStackSize(PROBE_STACK);
        qrn::media::decoder::test::DecoderTestClient client(playerEnd);
        ASSERT_TRUE(client.play(DecoderJob(0, DecoderJob::ft_Wav, SPEED_NORMAL, wav)));
        EXPECT_EQ(makeDecoderEvent(ds_Stopped, sf_EndOfTrack), client.eventsUntilStopped().back());
        // The result is stored when run() ends, so the shutdown comes before the read, and the
        // read before the block destroys the thread object.
        thread.shutdown();
        path = thread.used();
    }
    // Both ends are unlinked only after the block, when the thread and the client that use them
    // are gone.
    qrn::common::ipc::unlinkObject(playerEnd);
    qrn::common::ipc::unlinkObject(decoderEnd);
    std::printf("stack used by the decoder thread's path %zu bytes; size %zu\n", path,
                static_cast<size_t>(DecoderThread::STACK_SIZE));
    ::testing::Test::RecordProperty("stack_decoder_path", static_cast<int>(path));

    // Zero would mean that the probed run never finished, and the sum below would pass without a
    // measurement.
    EXPECT_GT(path, 0u);
    std::printf("decoder thread needs %zu + %zu + margin %zu = %zu bytes of %zu\n", path, deepestCodec, MARGIN,
                path + deepestCodec + MARGIN, static_cast<size_t>(DecoderThread::STACK_SIZE));
    // Adding the two maxima assumes the codec is called at the path's deepest point, an upper
    // estimate. For example, 20000 + 40000 + 16384 needs a stack of at least 76384 bytes.
    EXPECT_LE(path + deepestCodec + MARGIN, DecoderThread::STACK_SIZE);
}
