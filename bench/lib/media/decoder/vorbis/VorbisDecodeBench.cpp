// Decode speed of a 10-minute Ogg Vorbis file: the player's path (packet
// provider reading into its ring, Tremor, conversion to 16-bit stereo)
// beside oggdec on the same file, in one run. Usage:
// bench_lib_media_decoder_vorbis [file.ogg]; without a file one is made with
// sox and oggenc.
#include <benchmark/benchmark.h>
#include <tremor/ivorbiscodec.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include "lib/media/common/Loggable.h"
#include "lib/media/decoder/vorbis/AudioPacketAccessor.h"
#include "lib/media/decoder/vorbis/PacketProvider.h"
#include "lib/media/demux/FileHandleReader.h"
#include "tests/support/ChildProcess.h"

using namespace qrn::media::decoder::vorbis;

namespace {

// Wall time, so waiting for the disk or a child process counts too; the steady clock does not jump
// when the system time is set.
double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Decodes every packet as the player does; returns the samples decoded.
uint64_t decodeFile(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return 0;
    // The provider is given pointers to the reader, the ring, the text buffer and the owner, so
    // these are declared before it and destroyed after it.
    qrn::media::demux::FileHandleReader file(fd);
    qrn::media::common::Loggable owner("bench.vorbis", 0);
    std::vector<uint8_t> ring(262144);
    char text[580];
    PacketProvider provider(&file, ring.data(), static_cast<uint32_t>(ring.size()), {text, sizeof text}, &owner);
    provider.setSynchronousMode(true);
    uint64_t total = 0;
    if (provider.parseMetadata()) {
        vorbis_dsp_state dsp;
        vorbis_block block;
        vorbis_synthesis_init(&dsp, provider.getVorbisInfo());
        vorbis_block_init(&dsp, &block);
        int channels = provider.getVorbisInfo()->channels;
        // Index of the channel used for the right side. Vorbis orders three channels as left,
        // centre, right, and layouts of five or more begin the same way, so those take index 2;
        // stereo and quad take 1, and mono takes 0, which feeds both sides from one channel.
        int right = channels == 2 || channels == 4 ? 1 : std::min(2, channels - 1);
        std::vector<int16_t> out(8192);
        while (PacketContainer* container = provider.getNextPacket()) {
            AudioPacketAccessor accessor;
            accessor.set(container);
            // One container can yield several packets: the first is current after set(), and
            // next() moves on until none is left.
            do {
                ogg_packet op;
                std::memset(&op, 0, sizeof op);
                op.packet = accessor.getBuffer();
                op.bytes = accessor.getSize();
                // Both calls return 0 on success, so a packet that fails either one is skipped
                // without ending the decode. The first audio packet gives no samples, because a
                // Vorbis block needs a predecessor to overlap with.
                if (vorbis_synthesis(&block, &op) == 0 && vorbis_synthesis_blockin(&dsp, &block) == 0) {
                    ogg_int32_t** pcm = nullptr;
                    int n = vorbis_synthesis_pcmout(&dsp, &pcm);
                    for (int i = 0; i < n; ++i) {
                        // Full scale in Tremor's fixed point is 1 << 24; shifted by 9 that is
                        // 32768, which the clamp brings to 32767. The buffer holds 4096 pairs and
                        // the index wraps, so pair 4096 would land on entry 0 again.
                        out[(2 * i) % out.size()] = static_cast<int16_t>(std::clamp(pcm[0][i] >> 9, -32768, 32767));
                        out[(2 * i + 1) % out.size()] =
                            static_cast<int16_t>(std::clamp(pcm[right][i] >> 9, -32768, 32767));
                    }
                    // Marks the samples as consumed; while some are pending, the next
                    // vorbis_synthesis_blockin returns an error.
                    vorbis_synthesis_read(&dsp, n);
                    total += static_cast<uint64_t>(std::max(n, 0));
                }
            } while (accessor.next());
            // Comes after the last use of the accessor, which works on this container.
            provider.releaseAudioPacket();
        }
        vorbis_block_clear(&block);
        vorbis_dsp_clear(&dsp);
    }
    ::close(fd);
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    // Google Benchmark's flags (--benchmark_...) are taken, then our own.
    benchmark::Initialize(&argc, argv);
    std::string path;
    for (int i = 1; i < argc; ++i) {
        // An empty name or a bare file name falls through to the usage text and status 2.
        if (std::strncmp(argv[i], "--file=", 7) == 0 && argv[i][7] != '\0') {
            path = argv[i] + 7;
        } else {
            std::fprintf(stderr, "usage: %s [--file=FILE.ogg] [Google Benchmark flags]\n", argv[0]);
            return 2;
        }
    }
    // Declared outside the branch below so that the folder outlives both timed runs.
    qrn::test::TempDir dir;   // removed with the file made in it
    if (!path.empty()) {
        if (::access(path.c_str(), R_OK) != 0) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
    } else {
        if (dir.path().empty())
            return 1;
        path = dir.path() + "/ten.ogg";
        std::string make = "sox -n -r 44100 -c 2 -b 16 " + dir.path() +
                           "/ten.wav synth 600 sine 100-8000 vol 0.5 && oggenc -Q -q 5 -o " + path + " " +
                           dir.path() + "/ten.wav && rm " + dir.path() + "/ten.wav";
        if (std::system(make.c_str()) != 0)
            return 1;
    }
    auto start = std::chrono::steady_clock::now();
    uint64_t samples = decodeFile(path);
    double ours = seconds(start);
    start = std::chrono::steady_clock::now();
    // The reference time includes starting the shell and oggdec; the output is discarded, as it is
    // in decodeFile().
    int rc = std::system(("oggdec -Q -o /dev/null " + path).c_str());
    double reference = seconds(start);
    // Samples are counted per channel, so 26460000 of them at 44100 Hz print as 600.0 s.
    std::printf("file: %s, %.1f s of audio\n", path.c_str(), samples / 44100.0);
    std::printf("provider + Tremor: %.3f s (%.0fx real time)\n", ours, samples / 44100.0 / ours);
    std::printf("oggdec:            %.3f s%s\n", reference, rc == 0 ? "" : " (failed)");
    return 0;
}
