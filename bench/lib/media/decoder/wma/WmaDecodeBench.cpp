// Decode speed of a 10-minute WMA standard file (128 kbit/s, stereo, 44100
// Hz): the WMA player's decode path (the ASF header and packet readers, the
// fragments copied out as the read-ahead does, and the WMA decoder kit
// handing out 1024-byte PCM buffers) beside `ffmpeg -f s16le` writing to
// /dev/null, in the same run. Each iteration decodes the whole file once;
// the file is made by ffmpeg in a temporary folder. The time of both is
// processor time (user + system): this process's for the player's path, the
// finished child's for ffmpeg, so that a loaded machine does not count. Run
// with --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
// for medians of alternated runs.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/media/decoder/wma/WMAFilePlayer.h"
#include "lib/media/demux/Reader.h"
#include "lib/media/demux/asf/ASFDemuxer.h"
#include "lib/media/demux/asf/ASFObjectIterator.h"
#include "lib/media/demux/asf/ASFPacketReader.h"
#include "platform/codec/wma/WmaDecoderKit.h"
#include "tests/support/ChildProcess.h"

using namespace qrn::media::demux::asf;
namespace kit = qrn::platform::codec::wma;

namespace {

std::string& file()
{
    // Removed with its folder when the program ends.
    static qrn::test::TempDir dir;
    static std::string path;
    if (path.empty()) {
        if (dir.path().empty())
            std::abort();
        path = dir.path() + "/ten.wma";
        const std::string cmd = "ffmpeg -v error -y -f lavfi -i 'sine=frequency=300:duration=600:sample_rate=44100' "
                                "-f lavfi -i 'sine=frequency=2000:duration=600:sample_rate=44100' "
                                "-filter_complex amerge -c:a wmav2 -b:a 128k " + path;
        if (std::system(cmd.c_str()) != 0)
            std::abort();
    }
    return path;
}

double processSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double childrenSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Decodes the whole file as the player does, without the audio output;
// returns the frames decoded.
uint64_t decodeFile(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return 0;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    std::fseek(f, 0, SEEK_SET);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (got != bytes.size())
        return 0;
    struct Memory : qrn::media::demux::Reader {
        const std::vector<uint8_t>& m_Bytes;
        explicit Memory(const std::vector<uint8_t>& b) : m_Bytes(b) {}
        uint32_t read(int64_t position, void* buffer, uint32_t length) override
        {
            if (position < 0 || static_cast<size_t>(position) >= m_Bytes.size())
                return 0;
            const size_t n = std::min<size_t>(length, m_Bytes.size() - static_cast<size_t>(position));
            std::copy(m_Bytes.begin() + position, m_Bytes.begin() + position + static_cast<long>(n),
                      static_cast<uint8_t*>(buffer));
            return static_cast<uint32_t>(n);
        }
        int64_t getSize() override { return static_cast<int64_t>(m_Bytes.size()); }
        bool describe(qrn::media::demux::LocatorBuilder&) override { return false; }
    } reader(bytes);

    char text[580];
    ASFDemuxer demux({text, sizeof text});
    ASFObjectIterator it(&reader, 0, reader.getSize());
    demux.readMetadata(it);
    const ASFStreamInfo& s = demux.getStream();
    ASFPacketReader packets(&reader, demux.getDataDescription(), demux.getDuration(), demux.getPreroll());
    packets.setMaxChunk(s.m_BlockAlign);
    kit::WmaDecoder* d = kit::audecNew(nullptr, 0);
    const kit::WmaFormat format = qrn::media::decoder::wma::WMAFilePlayer::makeFormat(s);
    const kit::PcmFormat pcm = {s.m_SampleRate, s.m_Channels, s.m_ChannelMask, 16, 2, 0};
    kit::WmaPlayerInfo info = {};
    kit::WmaInitOptions options = {};
    kit::AudecState state = kit::audecStateDone;
    uint64_t frames = 0;
    if (kit::audecInit(d, &format, &pcm, &info, &state, &options) >= 0) {
        std::vector<uint8_t> fragment(s.m_BlockAlign);
        uint8_t out[1024];
        while (state == kit::audecStateInput || state == kit::audecStateDecode || state == kit::audecStateGetPCM) {
            if (state == kit::audecStateInput) {
                if (packets.nextFragment() != ASFPacketReader::r_Fragment) {
                    kit::audecInput(d, nullptr, 0, 0, 1, 0, 0, &state, nullptr);
                    continue;
                }
                const uint32_t n = packets.getFragment().read(fragment.data(), static_cast<uint32_t>(fragment.size()));
                kit::audecInput(d, fragment.data(), n, packets.getOffsetIntoMediaObject() == 0, 0, 0, 0, &state,
                                nullptr);
            } else if (state == kit::audecStateDecode) {
                uint32_t ready = 0;
                kit::audecDecode(d, &ready, &state, nullptr);
            } else {
                uint32_t n = 0;
                uint32_t written = 0;
                int64_t timestamp = 0;
                kit::audecGetPCM(d, 1, &n, out, sizeof out, &written, &timestamp, &state, &info, nullptr);
                benchmark::DoNotOptimize(out[0]);
                frames += n;
            }
        }
    }
    kit::audecDelete(d);
    return frames;
}

void BM_PlayerDecodePath(benchmark::State& state)
{
    const std::string path = file();
    for (auto _ : state) {
        const double start = processSeconds();
        const uint64_t frames = decodeFile(path);
        state.SetIterationTime(processSeconds() - start);
        if (frames < 44100ull * 599)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(frames);
    }
}

void BM_FfmpegCommandLine(benchmark::State& state)
{
    const std::string cmd = "ffmpeg -v error -threads 1 -i " + file() + " -f s16le -y /dev/null";
    for (auto _ : state) {
        const double start = childrenSeconds();
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("ffmpeg failed");
        state.SetIterationTime(childrenSeconds() - start);
    }
}

}

BENCHMARK(BM_PlayerDecodePath)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_FfmpegCommandLine)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_MAIN();
