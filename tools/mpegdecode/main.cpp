// mpegdecode INPUT OUTPUT: decodes an MPEG audio file (layers I to III) with the media
// process's own decoder to raw signed 16-bit little-endian PCM, interleaved, at the
// stream's own sample rate and channel count. Exits non-zero when the input holds no
// MPEG audio.
#include "lib/media/codec/mpegaudio/LayerThreeTables.h"
#include "lib/media/codec/mpegaudio/MpegAudioStream.h"
#include "lib/media/codec/mpegaudio/SynthesisFilter.h"

#include "tools/common/Help.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

using qrn::media::codec::mpegaudio::FrameParams;
using qrn::media::codec::mpegaudio::MpegAudioStream;

int main(int argc, char** argv)
{
    const char* usage = "usage: mpegdecode INPUT OUTPUT\n"
                        "  decodes MPEG audio to raw 16-bit little-endian PCM at the stream's rate and channels\n";
    if (qrn::tools::asksForHelp(argc, argv)) {
        fputs(usage, stdout);
        return 0;
    }
    if (argc != 3) {
        fputs(usage, stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        fprintf(stderr, "mpegdecode: cannot open '%s'\n", argv[1]);
        return 1;
    }
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // The tables are built without the decoder thread's start-up line: standard output
    // may be the PCM destination.
    qrn::media::codec::mpegaudio::SynthesisFilter::ensureTables();
    qrn::media::codec::mpegaudio::InitImdctTables();

    std::vector<int16_t> pcm;
    int channels = 0;
    unsigned sampleRate = 0;
    MpegAudioStream stream;
    const MpegAudioStream::Stats stats =
        stream.decode(data.data(), data.size(), [&](const int16_t* pairs, uint32_t count, const FrameParams& p) {
            if (channels == 0) {
                channels = p.stereo;
                sampleRate = p.sample_rate;
            }
            if (channels == 2) {
                pcm.insert(pcm.end(), pairs, pairs + 2 * count);
            } else {
                for (uint32_t i = 0; i < count; ++i) {
                    pcm.push_back(pairs[2 * i]);
                }
            }
        });
    if (stats.frames == 0) {
        fprintf(stderr, "mpegdecode: '%s' is not MPEG audio (no decodable frame)\n", argv[1]);
        return 1;
    }
    FILE* out = fopen(argv[2], "wb");
    if (out == nullptr) {
        fprintf(stderr, "mpegdecode: cannot write '%s'\n", argv[2]);
        return 1;
    }
    std::vector<uint8_t> bytes(pcm.size() * 2);
    for (size_t i = 0; i < pcm.size(); ++i) {
        const uint16_t v = static_cast<uint16_t>(pcm[i]);
        bytes[2 * i] = static_cast<uint8_t>(v & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    const bool written = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (fclose(out) != 0 || !written) {
        fprintf(stderr, "mpegdecode: write to '%s' failed\n", argv[2]);
        return 1;
    }
    fprintf(stderr, "mpegdecode: %u frames, %d channel(s), %u Hz; %u damaged, %u without main data, %llu bytes skipped\n",
            stats.frames, channels, sampleRate, stats.damaged, stats.withoutOutput,
            static_cast<unsigned long long>(stats.skippedBytes));
    return 0;
}
