// asfdump FILE [--packets]: prints what the ASF readers find in a Windows
// Media file: the header's flags, the audio stream's format, the duration,
// preroll, packet sizes and where the data lies, and the tags with the cover
// locator. With --packets it then lists every fragment the packet reader
// hands out (packet position, stream, presentation time, media-object
// offset, size, "first" for the start of a payload) and how the data ended.
// Exits non-zero when the file cannot be opened or its header cannot be
// read.
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>

#include "lib/media/demux/FileHandleReader.h"
#include "lib/media/demux/asf/ASFDemuxer.h"
#include "lib/media/demux/asf/ASFObjectIterator.h"
#include "lib/media/demux/asf/ASFPacketReader.h"
#include "tools/common/Help.h"

using namespace qrn::media::demux;
using namespace qrn::media::demux::asf;

namespace {

const char* USAGE = "usage: asfdump FILE [--packets]\n";

void printHeader(const ASFDemuxer& d)
{
    const ASFStreamInfo& s = d.getStream();
    const ASFDataDescription& data = d.getDataDescription();
    std::printf("flags: 0x%02X\n", d.getFlags());
    std::printf("stream %u: format 0x%04X, %u channels, %u Hz, %u bytes/s, block align %u, %u bits\n",
                s.m_StreamNumber, s.m_FormatTag, s.m_Channels, s.m_SampleRate, s.m_AvgBytesPerSecond,
                s.m_BlockAlign, s.m_BitsPerSample);
    std::printf("codec data: samples/block %u, encode options 0x%04X, advanced 0x%04X 0x%08X, super block %u, "
                "channel mask 0x%X\n",
                s.m_SamplesPerBlock, s.m_EncodeOptions, s.m_AdvancedEncodeOptions, s.m_AdvancedEncodeOptions2,
                s.m_SuperBlockAlign, s.m_ChannelMask);
    std::printf("duration: %u ms, preroll: %u ms\n", d.getDuration(), d.getPreroll());
    std::printf("packets: %u to %u bytes%s, data at %" PRId64 ", %" PRId64 " bytes\n", data.m_MinPacketSize,
                data.m_MaxPacketSize, data.m_Broadcast ? ", broadcast" : "", data.m_DataStart, data.m_DataLength);
    const TrackMetadata& t = d.getMetadata();
    std::printf("title: %s\nartist: %s\nalbum: %s\ngenre: %s\nyear: %s\ncomment: %s\n", t.getTitle().c_str(),
                t.getArtist().c_str(), t.getAlbum().c_str(), t.getGenre().c_str(), t.getYear().c_str(),
                t.getComment().c_str());
    std::printf("track: %d\ntag state: %u\ncover: %s (kind %d)\n", t.getTrackNumber(), t.getTagState(),
                t.getCoverLocator().c_str(), t.getCoverKind());
}

void printPackets(Reader* file, const ASFDemuxer& d)
{
    ASFPacketReader packets(file, d.getDataDescription(), d.getDuration(), d.getPreroll());
    int32_t r;
    while ((r = packets.nextFragment()) == ASFPacketReader::r_Fragment) {
        std::printf("packet %" PRId64 " stream %u time %u offset %u size %" PRId64 "%s\n", packets.getPacketStart(),
                    packets.getStreamNumber() & 0x7F, packets.getPresentationTime(),
                    packets.getOffsetIntoMediaObject(), packets.getFragment().getRemaining(),
                    packets.isFirstFragment() ? " first" : "");
    }
    std::printf("%s\n", r == ASFPacketReader::r_End ? "end of data" : "malformed packet");
}

} // namespace

int main(int argc, char** argv)
{
    if (qrn::tools::asksForHelp(argc, argv)) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    const bool packets = argc == 3 && std::strcmp(argv[2], "--packets") == 0;
    if (argc != 2 && !packets) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    const int fd = ::open(argv[1], O_RDONLY);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    int status = 0;
    try {
        FileHandleReader file(fd);
        char text[580];
        ASFDemuxer demux({text, sizeof text});
        ASFObjectIterator it(&file, 0, file.getSize());
        demux.readMetadata(it);
        printHeader(demux);
        if (packets)
            printPackets(&file, demux);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "asfdump: %s\n", e.what());
        status = 1;
    }
    ::close(fd);
    return status;
}
