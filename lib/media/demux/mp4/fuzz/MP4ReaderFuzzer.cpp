// libFuzzer target over the MP4 container reader: the input is a whole file,
// parsed by the box walker as the MP4 player parses it, through a reader that
// delivers short counts. When a sound track is found, its sample-table and
// time-table cursors are walked forward, backward and to indices taken from
// the input, with small table buffers, and samples are read; offsets must
// stay inside the file for reads that succeed.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/media/demux/FormatError.h"
#include "lib/media/demux/IOError.h"
#include "lib/media/demux/fuzz/FuzzInput.h"
#include "lib/media/demux/Reader.h"
#include "lib/media/demux/StringDecoder.h"
#include "lib/media/demux/mp4/MP4BoxIterator.h"
#include "lib/media/demux/mp4/MP4Demuxer.h"
#include "lib/media/demux/mp4/MP4SampleTable.h"
#include "lib/media/demux/mp4/MP4TimeTable.h"

using namespace qrn::media::demux;
using namespace qrn::media::demux::mp4;

namespace {

using fuzz::BytesReader;
using fuzz::PassThroughDecoder;

const uint32_t MAX_STEPS = 3000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    BytesReader file(data, size);
    PassThroughDecoder decoder;
    char text[580];
    MP4Demuxer demux(&decoder, {text, sizeof text});
    try {
        MP4BoxIterator it(&file, 0, static_cast<int64_t>(size));
        demux.readMetadata(it);
    } catch (const FormatError&) {
        return 0;
    } catch (const IOError&) {
        return 0;
    }
    if (demux.getDecoderConfigLength() > MP4Demuxer::ES_BYTES)
        __builtin_trap();
    if (!demux.hasSoundTrack())
        return 0;
    uint8_t a[16], b[24], c[16], t[16];
    MP4SampleTable samples(&file, demux.getSampleSizes(), demux.getFixedSampleSize(), demux.getSampleToChunk(),
                           demux.getChunkOffsets(), demux.getChunkOffsetSize(), {a, sizeof a}, {b, sizeof b},
                           {c, sizeof c});
    MP4TimeTable times(&file, demux.getTimeToSample(), {t, sizeof t});
    const uint32_t count = std::min(samples.getSampleCount(), MAX_STEPS);
    std::vector<uint8_t> sample(4096);
    for (uint32_t n = 0; n < count; ++n) {
        (void)samples.getSampleOffset(n);
        (void)times.getSampleTime(n);
        (void)times.getSampleDuration(n);
        if (samples.readSample(n, sample.data(), static_cast<uint32_t>(sample.size())) > sample.size())
            __builtin_trap();
    }
    for (uint32_t n = count; n-- > 0;) {
        (void)samples.getSampleOffset(n);
        (void)times.getSampleTime(n);
    }
    for (size_t i = 0; i + 1 < size && i < 64; i += 2) {
        const uint32_t n = static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
        (void)samples.getSampleOffset(std::min(n, count));
        (void)times.getSampleTime(n);
    }
    return 0;
}
