// libFuzzer target over the ASF readers: the input is a whole file, read
// through a reader that delivers short counts. The header is demuxed, then
// every fragment of the data is read, then the reader seeks by time and
// reads on. A cover locator must name bytes inside the file, and every
// fragment must lie inside the data.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/media/demux/FormatError.h"
#include "lib/media/demux/IOError.h"
#include "lib/media/demux/asf/ASFDemuxer.h"
#include "lib/media/demux/asf/ASFObjectIterator.h"
#include "lib/media/demux/asf/ASFPacketReader.h"
#include "lib/media/demux/fuzz/FuzzInput.h"

using namespace qrn::media::demux;
using namespace qrn::media::demux::asf;

namespace {

void readFragments(ASFPacketReader& reader, const ASFDataDescription& data, uint32_t limit)
{
    uint8_t buffer[256];
    for (uint32_t n = 0; n < limit && reader.nextFragment() == ASFPacketReader::r_Fragment; ++n) {
        SequentialReader& f = reader.getFragment();
        if (f.getPosition() < data.m_DataStart ||
            f.getPosition() + f.getRemaining() > data.m_DataStart + data.m_DataLength)
            std::abort();
        while (f.read(buffer, sizeof buffer) != 0) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::BytesReader file(data, size);
    char text[580];
    ASFDemuxer demuxer({text, sizeof text});
    try {
        ASFObjectIterator it(&file, 0, static_cast<int64_t>(size));
        demuxer.readMetadata(it);
    } catch (const FormatError&) {
        return 0;
    } catch (const IOError&) {
        return 0;
    }
    if (!fuzz::coverInside(demuxer.getMetadata().getCoverLocator(), size))
        std::abort();
    const ASFDataDescription& d = demuxer.getDataDescription();
    ASFPacketReader reader(&file, d, demuxer.getDuration(), demuxer.getPreroll());
    reader.setMaxChunk(demuxer.getStream().m_BlockAlign);
    try {
        readFragments(reader, d, 10000);
        reader.seekByTime(demuxer.getPreroll() + demuxer.getDuration() / 2);
        readFragments(reader, d, 10000);
    } catch (const FormatError&) {
    } catch (const IOError&) {
    }
    return 0;
}
