// Decoding speed of 10-minute stereo files, layer III at 128 and 320 kbit/s and layer II
// at 192 kbit/s, with the own decoder, libmad and libmpg123, each decoding the same file
// from memory to 16-bit PCM in memory, frame by frame as a player streams it. The
// files are made with sox, lame and ffmpeg in /tmp on the first run. The argument is
// the bit rate; 192 is the layer II file.
#include "lib/media/codec/mpegaudio/LayerThreeTables.h"
#include "lib/media/codec/mpegaudio/MpegAudioStream.h"
#include "lib/media/codec/mpegaudio/SynthesisFilter.h"

#include <benchmark/benchmark.h>
#include <mad.h>
#include <mpg123.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using qrn::media::codec::mpegaudio::FrameParams;
using qrn::media::codec::mpegaudio::MpegAudioStream;

// Measures how many times faster than real time three decoders turn the same encoded file into
// 16-bit stereo. testFile() makes the file if needed and keeps its bytes in memory by bit rate,
// and pcmBuffer() lends every case the same output buffer. Each timed pass sets up a fresh
// decoder, runs it over the whole file and tears it down. report() then turns the passes into a
// rate and publishes the sample count of the last one, so that the decoders' output lengths can be
// compared.
constexpr double kSeconds = 600.0;
constexpr int kLayerTwoKbps = 192;

const std::vector<uint8_t>& testFile(int kbps)
{
    // References into a std::map stay valid when other rates are added, so callers may keep the
    // returned one.
    static std::map<int, std::vector<uint8_t>> files;
    auto it = files.find(kbps);
    if (it != files.end()) {
        return it->second;
    }
    const std::string mp3 = "/tmp/qrn-bench-mpegaudio-" + std::to_string(kbps) + ".mp3";
    // A file left by an earlier run is used as it is. After a change to the commands below, the
    // old files in /tmp must be deleted for it to take effect.
    if (std::ifstream(mp3).good() == false) {
        const std::string wav = "/tmp/qrn-bench-mpegaudio-source.wav";
        // Ten minutes of two different signals: plucked tones over a sweep, and noise.
        const std::string make = "sox -n -r 44100 -c 2 -b 16 " + wav +
                                 " synth 600 pluck 220 synth 600 sine mix 100-8000 synth 600 pinknoise mix"
                                 " tremolo 3 60 gain -6 2>/dev/null";
        // Only the rate 192 goes to ffmpeg for layer II; other rates go to lame, whose -t leaves
        // out the informational tag frame.
        const std::string encode = kbps == kLayerTwoKbps
                                       ? "ffmpeg -v quiet -y -i " + wav + " -c:a mp2 -b:a 192k -f mp2 " + mp3
                                       : "lame --quiet -t -b " + std::to_string(kbps) + " " + wav + " " + mp3;
        // The encoder runs only if sox succeeded, because || stops at the first failure.
        if (std::system(make.c_str()) != 0 || std::system(encode.c_str()) != 0) {
            std::fprintf(stderr, "cannot make %s (sox and lame needed)\n", mp3.c_str());
            std::exit(1);
        }
        std::remove(wav.c_str());
    }
    std::ifstream in(mp3, std::ios::binary);
    files[kbps] = std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return files[kbps];
}

// Room for the whole decoded file, written by every decoder in turn.
std::vector<int16_t>& pcmBuffer()
{
    // 600 s * 44100 * 2 channels is 52,920,000 values; the extra 176,400 are two more seconds of
    // stereo, for the padding that encoding adds.
    static std::vector<int16_t> pcm(static_cast<size_t>(kSeconds * 44100 * 2 + 44100 * 4));
    return pcm;
}

void report(benchmark::State& state, size_t samples)
{
    // kIsRate divides by the measured time: 10 passes in 2 seconds give 600 * 10 / 2 = 3000 times
    // real time.
    state.counters["x_realtime"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["samples"] = static_cast<double>(samples);
}

void BM_Own(benchmark::State& state)
{
    const std::vector<uint8_t>& file = testFile(static_cast<int>(state.range(0)));
    // The shared tables are filled before the loop, so building them is not charged to the first
    // pass.
    qrn::media::codec::mpegaudio::SynthesisFilter::ensureTables();
    qrn::media::codec::mpegaudio::InitImdctTables();
    std::vector<int16_t>& pcm = pcmBuffer();
    size_t samples = 0;
    for (auto _ : state) {
        MpegAudioStream stream;
        samples = 0;
        stream.decode(file.data(), file.size(), [&](const int16_t* pairs, uint32_t count, const FrameParams&) {
            // count is in left/right pairs, hence the factor of two. A block that does not fit is
            // dropped while decoding goes on.
            if (samples + 2 * count <= pcm.size()) {
                std::copy(pairs, pairs + 2 * count, pcm.data() + samples);
                samples += 2 * count;
            }
        });
        benchmark::DoNotOptimize(pcm.data());
    }
    report(state, samples);
}

void BM_Mpg123(benchmark::State& state)
{
    const std::vector<uint8_t>& file = testFile(static_cast<int>(state.range(0)));
    std::vector<int16_t>& pcm = pcmBuffer();
    size_t samples = 0;
    for (auto _ : state) {
        int err = 0;
        mpg123_handle* mh = mpg123_new(nullptr, &err);
        mpg123_param(mh, MPG123_FLAGS, MPG123_QUIET, 0.0);
        // Clears the list of accepted output formats so that the next call leaves just one, 44.1
        // kHz 16-bit stereo. In the opposite order nothing would be accepted.
        mpg123_format_none(mh);
        mpg123_format(mh, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
        mpg123_open_feed(mh);
        samples = 0;
        size_t done = 0;
        // The first call hands over the whole file. It normally stops with MPG123_NEW_FORMAT,
        // before any audio, so the loop below has to go on for that result as well as for
        // MPG123_OK.
        int r = mpg123_decode(mh, file.data(), file.size(), reinterpret_cast<unsigned char*>(pcm.data()),
                              pcm.size() * 2, &done);
        samples += done / 2;
        while (r == MPG123_NEW_FORMAT || r == MPG123_OK) {
            // No new input: this drains what was fed above, until the decoder asks for more data
            // or fails. done counts bytes, two to a sample.
            r = mpg123_decode(mh, nullptr, 0, reinterpret_cast<unsigned char*>(pcm.data() + samples),
                              (pcm.size() - samples) * 2, &done);
            samples += done / 2;
        }
        mpg123_delete(mh);
        benchmark::DoNotOptimize(pcm.data());
    }
    report(state, samples);
}

// Rounds, clips and shifts libmad's fixed-point value, with 28 fraction bits, down to 16 bits. For
// 0.5, 134217728 + 4096 shifted right by 13 gives 16384.
inline int16_t madScale(mad_fixed_t sample)
{
    sample += (1L << (MAD_F_FRACBITS - 16));
    // Clipping comes after the rounding, which can itself push a value up to 1.0. The limits come
    // out as 32767 and -32768.
    if (sample >= MAD_F_ONE) {
        sample = MAD_F_ONE - 1;
    } else if (sample < -MAD_F_ONE) {
        sample = -MAD_F_ONE;
    }
    return static_cast<int16_t>(sample >> (MAD_F_FRACBITS + 1 - 16));
}

void BM_Mad(benchmark::State& state)
{
    const std::vector<uint8_t>& file = testFile(static_cast<int>(state.range(0)));
    std::vector<int16_t>& pcm = pcmBuffer();
    size_t samples = 0;
    for (auto _ : state) {
        mad_stream stream;
        mad_frame frame;
        mad_synth synth;
        mad_stream_init(&stream);
        mad_frame_init(&frame);
        mad_synth_init(&synth);
        mad_stream_buffer(&stream, file.data(), file.size());
        samples = 0;
        for (;;) {
            if (mad_frame_decode(&frame, &stream) != 0) {
                // After a recoverable error, such as a damaged frame, the next call goes on
                // further along the stream. Running out of input is not recoverable, so the break
                // below is also the normal end of the file.
                if (MAD_RECOVERABLE(stream.error)) {
                    continue;
                }
                break;
            }
            mad_synth_frame(&synth, &frame);
            const unsigned n = synth.pcm.length;
            if (samples + 2 * n > pcm.size()) {
                break;
            }
            for (unsigned i = 0; i < n; ++i) {
                pcm[samples++] = madScale(synth.pcm.samples[0][i]);
                // A mono frame has its only channel written twice, which keeps the output in
                // pairs.
                pcm[samples++] = madScale(synth.pcm.samples[synth.pcm.channels == 2 ? 1 : 0][i]);
            }
        }
        mad_synth_finish(&synth);
        mad_frame_finish(&frame);
        mad_stream_finish(&stream);
        benchmark::DoNotOptimize(pcm.data());
    }
    report(state, samples);
}

BENCHMARK(BM_Own)->Arg(128)->Arg(320)->Arg(kLayerTwoKbps)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Mpg123)->Arg(128)->Arg(320)->Arg(kLayerTwoKbps)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Mad)->Arg(128)->Arg(320)->Arg(kLayerTwoKbps)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
