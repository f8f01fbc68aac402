// Cost of one MP4 seek against the length of the track: an M4A sound track
// of 1 000 to 10 000 000 samples (44100 Hz, 1024 samples each, sizes
// varying, 20 samples per chunk; built box by box in memory, tables only,
// and written to /tmp for libavformat), sought to times spread over the
// whole track. Ours: the
// MP4 player's provider finds the first sample after the time by the time
// table's runs and the sample table resolves its offset by chunks and runs.
// Beside it, in the same run: the walk from sample 0 that the provider made
// before (a baseline that grows with the track), and libavformat's mov
// demuxer, which builds an index of every sample at open and then seeks by
// a binary search over it (`av_seek_frame`, the open not timed).
#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/media/decoder/mp4/MP4SampleStreamProvider.h"
#include "lib/media/demux/mp4/MP4BoxIterator.h"
#include "lib/media/demux/mp4/MP4Demuxer.h"
#include "lib/media/demux/mp4/MP4SampleTable.h"
#include "lib/media/demux/mp4/MP4TimeTable.h"
#include "tests/lib/media/demux/Latin1Decoder.h"
#include "tests/lib/media/demux/MemoryReader.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace qrn::media::demux::mp4;

const uint32_t TIME_SCALE = 44100;
const uint32_t DELTA = 1024;
const uint32_t CHUNK_SAMPLES = 20;

void be32(Bytes& b, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(static_cast<uint8_t>(v >> shift));
}

Bytes box(const char* type, const Bytes& payload)
{
    Bytes b;
    be32(b, static_cast<uint32_t>(payload.size() + 8));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes fullBox(const char* type, const Bytes& payload) { return box(type, cat({{0, 0, 0, 0}, payload})); }

uint32_t sampleSize(uint32_t n) { return 150 + n * 7919u % 100; }

// An AAC-LC stereo 44100 Hz track of `count` samples; sample data is not
// stored (a seek reads none).
Bytes makeFile(uint32_t count)
{
    const Bytes config = {0x12, 0x10};
    const Bytes dsi = cat({{5, 2}, config});
    const Bytes dcd = cat({{4, static_cast<uint8_t>(13 + dsi.size()), 0x40, 0x15}, Bytes(11, 0), dsi});
    const Bytes es = cat({{3, static_cast<uint8_t>(3 + dcd.size()), 0, 1, 0}, dcd});
    const Bytes entry = box("mp4a", cat({Bytes(6, 0), {0, 1}, Bytes(8, 0), {0, 2, 0, 16}, Bytes(4, 0),
                                         {0xAC, 0x44, 0, 0}, fullBox("esds", es)}));
    Bytes stts, stsc, stsz, stco;
    be32(stts, 2), be32(stts, count - 1), be32(stts, DELTA), be32(stts, 1), be32(stts, 500);
    const uint32_t chunks = (count + CHUNK_SAMPLES - 1) / CHUNK_SAMPLES;
    be32(stsc, 1), be32(stsc, 1), be32(stsc, CHUNK_SAMPLES), be32(stsc, 1);
    be32(stsz, 0), be32(stsz, count);
    be32(stco, chunks);
    uint32_t offset = 4096;
    for (uint32_t n = 0; n < count; ++n) {
        if (n % CHUNK_SAMPLES == 0)
            be32(stco, offset);
        be32(stsz, sampleSize(n));
        offset += sampleSize(n);
    }
    Bytes mdhd;
    be32(mdhd, 0), be32(mdhd, 0), be32(mdhd, TIME_SCALE);
    be32(mdhd, static_cast<uint32_t>(static_cast<uint64_t>(count) * DELTA));
    be32(mdhd, 0);
    const Bytes hdlr = fullBox("hdlr", cat({Bytes(4, 0), {'s', 'o', 'u', 'n'}, Bytes(13, 0)}));
    const Bytes stbl = box("stbl", cat({fullBox("stsd", cat({{0, 0, 0, 1}, entry})), fullBox("stts", stts),
                                        fullBox("stsc", stsc), fullBox("stsz", stsz), fullBox("stco", stco)}));
    const Bytes mdia = box("mdia", cat({fullBox("mdhd", mdhd), hdlr, box("minf", stbl)}));
    Bytes mvhd(96, 0); // after version and flags
    mvhd[10] = 0x03;   // time scale 1000
    mvhd[11] = 0xE8;
    mvhd[17] = 1;      // rate 1.0
    mvhd[20] = 1;      // volume 1.0
    mvhd[95] = 2;      // next track id
    Bytes tkhd = {0, 0, 0, 7}; // enabled, in movie and preview
    tkhd.resize(84, 0);
    tkhd[15] = 1; // track id
    return cat({box("ftyp", {'M', '4', 'A', ' ', 0, 0, 0, 0, 'M', '4', 'A', ' '}),
                box("moov", cat({fullBox("mvhd", mvhd), box("trak", cat({box("tkhd", tkhd), mdia}))}))});
}

const Bytes& file(uint32_t count)
{
    static std::map<uint32_t, Bytes> files;
    Bytes& f = files[count];
    if (f.empty())
        f = makeFile(count);
    return f;
}

// The tables as the MP4 player builds them, with the player's buffer sizes.
struct Track {
    explicit Track(uint32_t count)
        : reader(file(count)), demux(&strings, {text, sizeof text}), memory(263680)
    {
        MP4BoxIterator it(&reader, 0, reader.getSize());
        demux.readMetadata(it);
        if (!demux.hasSoundTrack() || demux.getSampleSizes().m_Count != count) {
            std::fprintf(stderr, "the built track does not read back\n");
            std::exit(1);
        }
        const uint32_t quarter = static_cast<uint32_t>(memory.size() / 16);
        uint8_t* m = memory.data();
        samples.reset(new MP4SampleTable(&reader, demux.getSampleSizes(), 0, demux.getSampleToChunk(),
                                         demux.getChunkOffsets(), 4, {m, quarter}, {m + quarter, quarter},
                                         {m + 2 * quarter, quarter}));
        times.reset(new MP4TimeTable(&reader, demux.getTimeToSample(), {m + 3 * quarter, quarter}));
        provider.reset(new qrn::media::decoder::mp4::MP4SampleStreamProvider(
            samples.get(), times.get(), TIME_SCALE, m + 4 * quarter, 12 * quarter));
    }
    qrn::media::demux::test::MemoryReader reader;
    qrn::media::demux::test::Latin1Decoder strings;
    char text[580];
    MP4Demuxer demux;
    std::vector<uint8_t> memory;
    std::unique_ptr<MP4SampleTable> samples;
    std::unique_ptr<MP4TimeTable> times;
    std::unique_ptr<qrn::media::decoder::mp4::MP4SampleStreamProvider> provider;
};

uint32_t durationMs(uint32_t count) { return static_cast<uint32_t>(uint64_t(count - 1) * DELTA * 1000 / TIME_SCALE); }

// The k-th target: spread over the whole track, back and forth.
uint32_t target(uint64_t k, uint32_t count) { return static_cast<uint32_t>(k * 7919 % 1000 * durationMs(count) / 1000); }

void BM_OurSeek(benchmark::State& state)
{
    const uint32_t count = static_cast<uint32_t>(state.range(0));
    Track t(count);
    uint64_t k = 0;
    for (auto _ : state) {
        t.provider->setPosition(256, target(k++, count), true);
        benchmark::DoNotOptimize(t.samples->getSampleOffset(static_cast<uint32_t>(t.provider->getNextSample())));
    }
}

void BM_SampleWalkFromZero(benchmark::State& state)
{
    const uint32_t count = static_cast<uint32_t>(state.range(0));
    Track t(count);
    uint64_t k = 0;
    for (auto _ : state) {
        const uint32_t ms = target(k++, count);
        uint32_t n = 0;
        while (n < count && t.provider->getSampleTimeMs(n) <= ms)
            ++n;
        benchmark::DoNotOptimize(n);
    }
}

void BM_FfmpegMovSeek(benchmark::State& state)
{
    const uint32_t count = static_cast<uint32_t>(state.range(0));
    const std::string path = "/tmp/qrn-bench-mp4seek-" + std::to_string(count) + ".m4a";
    {
        const Bytes& f = file(count);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()),
                                                    static_cast<std::streamsize>(f.size()));
    }
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) != 0 || context->nb_streams != 1) {
        state.SkipWithError("libavformat cannot open the built track");
        return;
    }
    uint64_t k = 0;
    for (auto _ : state) {
        const int64_t ts = static_cast<int64_t>(target(k++, count)) * TIME_SCALE / 1000;
        if (av_seek_frame(context, 0, ts, 0) < 0) {
            state.SkipWithError("libavformat refused a seek");
            break;
        }
    }
    avformat_close_input(&context);
    std::remove(path.c_str());
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (int64_t n : {1000, 10000, 100000, 1000000, 10000000})
        b->Arg(n);
}

void walkSizes(benchmark::internal::Benchmark* b)
{
    for (int64_t n : {1000, 100000, 10000000})
        b->Arg(n);
}

} // namespace

BENCHMARK(BM_OurSeek)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SampleWalkFromZero)->Apply(walkSizes)->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(BM_FfmpegMovSeek)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
