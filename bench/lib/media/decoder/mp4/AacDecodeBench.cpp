// Decoding speed of a 10-minute stereo AAC file (44100 Hz, 128 kbit/s, made
// by ffmpeg in /tmp on the first run) through the players' path to 16-bit
// PCM before the rate converter: ADTS frames found by the ADTS player's
// search and M4A samples resolved by the MP4 sample table, each decoded by
// the AAC binding's kit. Beside them, in the same run, `ffmpeg -f s16le` of
// the same files (the whole process, so its start-up is included).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lib/media/decoder/mp4/ADTSFilePlayer.h"
#include "lib/media/decoder/mp4/AACDec.h"
#include "lib/media/demux/LocatorBuilder.h"
#include "lib/media/demux/Reader.h"
#include "lib/media/demux/StringDecoder.h"
#include "lib/media/demux/mp4/MP4BoxIterator.h"
#include "lib/media/demux/mp4/MP4Demuxer.h"
#include "lib/media/demux/mp4/MP4SampleTable.h"
#include "platform/codec/aac/AacDecoderKit.h"

namespace {

using namespace qrn::platform::codec::aac;
using qrn::media::decoder::mp4::ADTSFilePlayer;
using qrn::media::decoder::mp4::AACDec;

// Stem of the audio files: makeFiles appends .wav, .aac and .m4a to it. The two encoded files stay
// on disk after the run.
const char* const kBase = "/tmp/qrn-bench-aac";

// Each benchmark body calls this before it touches a file. The static flag makes later calls in
// the same process return at once.
void makeFiles()
{
    static bool made = false;
    if (made)
        return;
    const std::string base = kBase;
    // Files already on disk are taken as they are, so a change to the command below has no effect
    // until they are deleted. If either one is missing, both are made again.
    if (!std::ifstream(base + ".aac").good() || !std::ifstream(base + ".m4a").good()) {
        const std::string cmd = "sox -n -r 44100 -c 2 -b 16 " + base +
                                ".wav synth 600 pluck 220 synth 600 sine mix 100-8000 synth 600 pinknoise mix"
                                " tremolo 3 60 gain -6 2>/dev/null && ffmpeg -v quiet -y -i " + base +
                                ".wav -c:a aac -b:a 128k " + base + ".aac && ffmpeg -v quiet -y -i " + base +
                                ".wav -c:a aac -b:a 128k " + base + ".m4a && rm -f " + base + ".wav";
        // The steps are joined by &&, so one failing step fails the whole command. The program
        // ends here because no benchmark can run without the files.
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "cannot make the AAC files (sox and ffmpeg needed)\n");
            std::exit(1);
        }
    }
    made = true;
}

// Loads the whole file, so the timed loops read memory and not the disk. A file that cannot be
// opened gives an empty vector.
std::vector<uint8_t> slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Keeps a reference, not a copy: the vector must outlive the reader and keep its contents while it
// is in use.
class MemoryReader : public qrn::media::demux::Reader {
public:
    explicit MemoryReader(const std::vector<uint8_t>& data) : m_Data(data) {}
    uint32_t read(int64_t position, void* buffer, uint32_t length) override
    {
        // This test also keeps the subtraction below from wrapping. With 100 bytes, a read of 20
        // at 90 returns 10, and a read at 100 returns 0.
        if (position < 0 || static_cast<size_t>(position) >= m_Data.size())
            return 0;
        const size_t n = std::min<size_t>(length, m_Data.size() - static_cast<size_t>(position));
        std::copy(m_Data.begin() + position, m_Data.begin() + position + static_cast<long>(n),
                  static_cast<uint8_t*>(buffer));
        return static_cast<uint32_t>(n);
    }
    int64_t getSize() override { return static_cast<int64_t>(m_Data.size()); }
    bool describe(qrn::media::demux::LocatorBuilder&) override { return false; }

private:
    const std::vector<uint8_t>& m_Data;
};

class NoDecoder : public qrn::media::demux::StringDecoder {
public:
    std::string decode(const char* b, uint32_t n) override { return std::string(b, n); }
    void setLanguage(const std::string&) override {}
    void onLanguageChanged() override {}
};

// Shared by all decode calls, each writing from the start; only the sample counts are used
// afterwards.
int16_t g_Pcm[AACDec::PCM_BYTES / 2];

// Decodes one frame or access unit; the samples per channel.
int64_t decode(AacDecoder* d, const uint8_t* data, uint32_t size)
{
    uint32_t untaken = 0;
    aacFill(d, data, size, &untaken);
    // A unit that fails to decode counts as 0 samples, so it lowers the reported speed instead of
    // stopping the run.
    if (aacDecodeFrame(d, g_Pcm, sizeof g_Pcm, 0) != AAC_OK)
        return 0;
    return aacGetStreamInfo(d)->m_FrameSize;
}

void BM_OurAdtsPath(benchmark::State& state)
{
    makeFiles();
    const std::vector<uint8_t> file = slurp(std::string(kBase) + ".aac");
    int64_t frames = 0;
    for (auto _ : state) {
        // Opened and closed within each iteration, so decoder set-up is part of the measured time.
        AacDecoder* d = aacOpen(AAC_TRANSPORT_ADTS, 0);
        uint32_t pos = 0;
        while (pos < file.size()) {
            const auto f = ADTSFilePlayer::findFrame(file.data() + pos, static_cast<uint32_t>(file.size() - pos));
            if (!f.m_Found)
                break;
            frames += decode(d, file.data() + pos + f.m_Skipped, f.m_Length);
            // m_Skipped counts from pos to the frame's start. With pos 1000, 3 bytes skipped and a
            // length of 400, the frame is read at 1003 and the next search starts at 1403.
            pos += f.m_Skipped + f.m_Length;
        }
        aacClose(d);
    }
    // The sum covers all iterations, and kIsRate divides it by the measured time: 26460000 samples
    // are 600 s of audio, which decoded in 3 s gives 200.
    state.counters["x realtime"] =
        benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsRate);
}

void BM_OurMp4Path(benchmark::State& state)
{
    makeFiles();
    const std::vector<uint8_t> data = slurp(std::string(kBase) + ".m4a");
    MemoryReader reader(data);
    NoDecoder strings;
    char text[580];
    qrn::media::demux::mp4::MP4Demuxer demux(&strings, {text, sizeof text});
    qrn::media::demux::mp4::MP4BoxIterator it(&reader, 0, reader.getSize());
    // The boxes are parsed once, outside the timing; the loop takes the sample tables and the
    // decoder configuration from demux.
    demux.readMetadata(it);
    std::vector<uint8_t> a(16384), b(16384), c(16384), sample(8192);
    int64_t frames = 0;
    for (auto _ : state) {
        qrn::media::demux::mp4::MP4SampleTable table(
            &reader, demux.getSampleSizes(), demux.getFixedSampleSize(), demux.getSampleToChunk(),
            demux.getChunkOffsets(), demux.getChunkOffsetSize(), {a.data(), 16384}, {b.data(), 16384},
            {c.data(), 16384});
        AacDecoder* d = aacOpen(AAC_TRANSPORT_RAW, 0);
        // Raw access units carry no ADTS header, so the decoder must get its configuration before
        // the first one.
        aacConfigRaw(d, demux.getDecoderConfig(), demux.getDecoderConfigLength());
        for (uint32_t n = 0; n < table.getSampleCount(); ++n) {
            const uint32_t size = table.readSample(n, sample.data(), 8192);
            frames += decode(d, sample.data(), size);
        }
        aacClose(d);
    }
    state.counters["x realtime"] =
        benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsRate);
}

void ffmpegDecode(benchmark::State& state, const std::string& extra, const std::string& file)
{
    makeFiles();
    // The extra options stand before -i because ffmpeg applies them to the input that follows.
    const std::string cmd = "ffmpeg -v quiet -y " + extra + " -i " + std::string(kBase) + file + " -f s16le /dev/null";
    for (auto _ : state) {
        // The work happens in a child process, which this process's own CPU time would miss, so
        // wall time is taken by hand.
        const auto start = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("ffmpeg failed");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // The 600 is the length in seconds that makeFiles asks of sox; the two must change together.
    state.counters["x realtime"] = benchmark::Counter(600.0 * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}

void BM_FfmpegAdts(benchmark::State& state) { ffmpegDecode(state, "", ".aac"); }
// Without the edit list ffmpeg does not trim the track by it, which matches BM_OurMp4Path decoding
// every sample in the table.
void BM_FfmpegM4a(benchmark::State& state) { ffmpegDecode(state, "-ignore_editlist 1", ".m4a"); }

} // namespace

BENCHMARK(BM_OurAdtsPath)->Unit(benchmark::kMillisecond)->Iterations(3);
// UseManualTime is what makes the library use the times given to SetIterationTime, for the rate
// counter too.
BENCHMARK(BM_FfmpegAdts)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_OurMp4Path)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FfmpegM4a)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK_MAIN();
