// mpegdecode INPUT OUTPUT: decodes an MPEG audio file (layers I to III) with the media
// process's own decoder to raw signed 16-bit little-endian PCM, interleaved, at the
// stream's own sample rate and channel count. The file is read and the PCM written
// frame by frame, so memory use does not grow with the file's length; OUTPUT may be
// /dev/stdout, as every diagnostic goes to standard error. Exits non-zero when the
// input holds no MPEG audio or a read or write fails.
#include "lib/media/codec/mpegaudio/InputBitStream.h"
#include "lib/media/codec/mpegaudio/LayerThreeTables.h"
#include "lib/media/codec/mpegaudio/MpegAudioStream.h"
#include "lib/media/codec/mpegaudio/SynthesisFilter.h"

#include "tools/common/Help.h"

#include <cstdio>
#include <vector>

using qrn::media::codec::mpegaudio::FrameParams;
using qrn::media::codec::mpegaudio::MpegAudioStream;

namespace {

// Little-endian 16-bit samples of one frame, all channels or the first only.
void appendPcm(std::vector<uint8_t>& bytes, const int16_t* pairs, uint32_t count, int channels)
{
    bytes.clear();
    for (uint32_t i = 0; i < count; ++i) {
        for (int c = 0; c < channels; ++c) {
            const uint16_t v = static_cast<uint16_t>(pairs[2 * i + c]);
            bytes.push_back(static_cast<uint8_t>(v & 0xFF));
            bytes.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
}

}  // namespace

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
    FILE* in = fopen(argv[1], "rb");
    if (in == nullptr) {
        fprintf(stderr, "mpegdecode: cannot open '%s'\n", argv[1]);
        return 1;
    }

    // The tables are built without the decoder thread's start-up line, and overruns
    // are reported on standard error: standard output may be the PCM destination.
    qrn::media::codec::mpegaudio::InputBitStream::SetDiagnostics(stderr);
    qrn::media::codec::mpegaudio::SynthesisFilter::ensureTables();
    qrn::media::codec::mpegaudio::InitImdctTables();

    int channels = 0;
    unsigned sampleRate = 0;
    FILE* out = nullptr;
    bool writeFailed = false;
    bool readFailed = false;
    std::vector<uint8_t> bytes;
    MpegAudioStream stream;
    const MpegAudioStream::Stats stats = stream.decode(
        [&](uint8_t* buffer, size_t capacity) {
            const size_t n = fread(buffer, 1, capacity, in);
            readFailed = readFailed || ferror(in) != 0;
            return n;
        },
        [&](const int16_t* pairs, uint32_t count, const FrameParams& p) {
            if (writeFailed) {
                return;
            }
            if (out == nullptr) {
                // Opened at the first frame: a file that holds no audio leaves no output.
                channels = p.stereo;
                sampleRate = p.sample_rate;
                out = fopen(argv[2], "wb");
                if (out == nullptr) {
                    fprintf(stderr, "mpegdecode: cannot write '%s'\n", argv[2]);
                    writeFailed = true;
                    return;
                }
            }
            appendPcm(bytes, pairs, count, channels);
            writeFailed = fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size();
        });
    fclose(in);
    if (readFailed) {
        fprintf(stderr, "mpegdecode: read of '%s' failed\n", argv[1]);
    }
    if (out != nullptr && fclose(out) != 0) {
        writeFailed = true;
    }
    if (writeFailed) {
        fprintf(stderr, "mpegdecode: write to '%s' failed\n", argv[2]);
        return 1;
    }
    if (stats.frames == 0) {
        fprintf(stderr, "mpegdecode: '%s' is not MPEG audio (no decodable frame)\n", argv[1]);
        return 1;
    }
    fprintf(stderr, "mpegdecode: %u frames, %d channel(s), %u Hz; %u damaged, %u without main data, %llu bytes skipped\n",
            stats.frames, channels, sampleRate, stats.damaged, stats.withoutOutput,
            static_cast<unsigned long long>(stats.skippedBytes));
    return readFailed ? 1 : 0;
}
