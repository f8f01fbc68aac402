// Decode speed of a 10-minute 16-bit stereo 44100 Hz FLAC file: the FLAC
// player's decode path (the library's stream decoder with the player's
// 16-bit conversion into its 8 KB chunk buffer) beside `flac -d` writing
// raw PCM to /dev/null, in the same run. Each iteration decodes the whole
// file once; the file is made by sox and flac in a temporary folder.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/media/decoder/flac/FLACDecodeDriver.h"
#include "tests/support/ChildProcess.h"

using qrn::media::decoder::flac::FLACDecodeDriver;

namespace {

std::string& file()
{
    // Removed with its folder when the program ends.
    static qrn::test::TempDir dir;
    static std::string path;
    if (path.empty()) {
        if (dir.path().empty())
            std::abort();
        path = dir.path() + "/ten.flac";
        const std::string cmd = "sox -n -r 44100 -c 2 -b 16 " + dir.path() +
                                "/ten.wav synth 600 sine 200-2000 sine 300 vol 0.7 && flac -s -f -o " + path + " " +
                                dir.path() + "/ten.wav && rm " + dir.path() + "/ten.wav";
        if (std::system(cmd.c_str()) != 0)
            std::abort();
    }
    return path;
}

// The library's file decoder with the player's conversion of every block.
class ConvertingDecoder : public FLAC::Decoder::File {
public:
    uint64_t m_Samples = 0;

protected:
    ::FLAC__StreamDecoderWriteStatus write_callback(const ::FLAC__Frame* frame,
                                                    const FLAC__int32* const buffer[]) override
    {
        int16_t pcm[FLACDecodeDriver::CHUNK_BYTES / 2];
        const uint32_t channels = std::min<uint32_t>(frame->header.channels, 2);
        const uint32_t chunk = FLACDecodeDriver::CHUNK_BYTES / (2 * channels);
        for (uint32_t first = 0; first < frame->header.blocksize; first += chunk) {
            const uint32_t n = std::min(chunk, frame->header.blocksize - first);
            FLACDecodeDriver::fillAudioOutputBuffer(pcm, buffer, first, n, frame->header.bits_per_sample,
                                                    frame->header.channels, channels);
            benchmark::DoNotOptimize(pcm[0]);
        }
        m_Samples += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    void error_callback(::FLAC__StreamDecoderErrorStatus) override {}
};

void BM_PlayerDecodePath(benchmark::State& state)
{
    const std::string path = file();
    for (auto _ : state) {
        ConvertingDecoder decoder;
        decoder.set_metadata_ignore_all();
        if (decoder.init(path) != FLAC__STREAM_DECODER_INIT_STATUS_OK || !decoder.process_until_end_of_stream())
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(decoder.m_Samples);
    }
}

void BM_FlacCommandLine(benchmark::State& state)
{
    const std::string cmd = "flac -s -f -d --force-raw-format --endian=little --sign=signed -o /dev/null " + file();
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("flac -d failed");
    }
}

}

BENCHMARK(BM_PlayerDecodePath)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlacCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
