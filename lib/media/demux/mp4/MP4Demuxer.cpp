/*
 * Walks the top level of a file for 'moov' boxes and hands their children to a track reader, which
 * gathers m_Found bits, and a tag reader, which fills m_Tags. Several container levels are entered
 * with descend, so one loop sees the boxes of all of them. Sample tables are located and counted,
 * not loaded. The 'esds' bytes are kept raw in m_Es and parsed once the track proves to be a
 * complete sound track. Results are fetched through the getters after readMetadata returns.
 */
#include "lib/media/demux/mp4/MP4Demuxer.h"

#include <algorithm>
#include <cstring>

#include "lib/media/demux/FormatError.h"
#include "lib/media/demux/ID3TagReader.h"
#include "lib/media/demux/Reader.h"
#include "lib/media/demux/Id3Genre.h"
#include "lib/media/demux/SequentialReader.h"
#include "lib/media/demux/mp4/MP4BoxIterator.h"
#include "lib/media/demux/mp4/MP4BoxReader.h"

namespace qrn { namespace media { namespace demux { namespace mp4 {

namespace {
constexpr uint32_t box(const char (&t)[5]) { return MP4BoxIterator::fourCC(t); }
// The iTunes item types start with the byte 0xA9 ("©").
constexpr uint32_t itunes(const char (&t)[4])
{
    // The text is packed behind the 0xA9 byte in big-endian order, as next() returns it: "nam"
    // gives 0xA96E616D.
    return 0xA9u << 24 | static_cast<uint32_t>(static_cast<uint8_t>(t[0])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(t[2]));
}

const uint32_t SAMPLE_DESCRIPTION = 0x73747364; // 'stsd'
const uint8_t TAG_ES = 3;
const uint8_t TAG_DECODER_CONFIG = 4;
const uint8_t TAG_DECODER_SPECIFIC = 5;
const uint32_t GENRE_COUNT = 148;
const int32_t PICTURE_PNG = 2;
const int32_t PICTURE_JPEG = 3;
const int32_t PICTURE_GIF = 4;
const int32_t PICTURE_BMP = 5;
const int32_t COVER_KIND_EMBEDDED = 2;
}

MP4Demuxer::MP4Demuxer(StringDecoder* decoder, qrn::common::types::BufferDescriptor<char> textBuffer)
    : m_StringDecoder(decoder), m_TextBuffer(textBuffer)
{
}

bool MP4Demuxer::hasSoundTrack() const
{
    // Needs all six boxes of one track and the 'soun' handler; readTrack uses this both to accept
    // a track and to pass over those after it.
    return m_Found == FOUND_ALL && m_HandlerType == box("soun");
}

void MP4Demuxer::readMetadata(MP4BoxIterator& file)
{
    // Only the flags are cleared here. m_Tags keeps what an earlier call put in, so use one
    // demuxer per file.
    m_Found = 0;
    m_Protected = 0;
    while (uint32_t type = file.next()) {
        if (type == box("moov")) {
            MP4BoxIterator moov(file, true);
            readMovie(moov);
        }
    }
    if (m_Tags.getTagState() == 0)
        m_Tags.setTagState(255);
}

void MP4Demuxer::readMovie(MP4BoxIterator& moov)
{
    while (uint32_t type = moov.next()) {
        if (type == box("trak")) {
            MP4BoxIterator trak(moov, true);
            readTrack(trak);
        } else if (type == box("udta")) {
            MP4BoxIterator udta(moov, true);
            readMetadataBox(udta);
        } else if (type == box("meta")) {
            // The 4 bytes of version and flags must go before the child iterator is made, because
            // it starts at the parent's read point.
            moov.skip(4);
            MP4BoxIterator meta(moov, true);
            readMetadataBox(meta);
        }
    }
}

void MP4Demuxer::readTrack(MP4BoxIterator& trak)
{
    // The first complete sound track wins; reading another would overwrite its tables and time
    // scale.
    if (hasSoundTrack())
        return;
    // Flags start afresh for each track, so two incomplete tracks cannot add up to a complete one.
    m_Found = 0;
    while (uint32_t type = trak.next()) {
        if (type == box("mdia") || type == box("minf") || type == box("dinf") || type == box("stbl")) {
            // Descending keeps the walk in this loop, so leaf boxes such as 'mdhd' and 'stts' are
            // met here whatever their depth.
            trak.descend();
        } else if (type == box("dref")) {
            trak.skip(8);
            trak.descend();
        } else if (type == box("udta")) {
            MP4BoxIterator udta(trak, true);
            readMetadataBox(udta);
        } else if (type == box("meta")) {
            trak.skip(4);
            MP4BoxIterator meta(trak, true);
            readMetadataBox(meta);
        } else if (type == box("mdhd")) {
            uint8_t b[32];
            const uint32_t n = trak.readPayload(b, sizeof b);
            // Version 0 has 4-byte times, which puts the time scale at byte 12; version 1 has
            // 8-byte times, which puts it at byte 20. Bytes 00 00 AC 44 give 44100. Other versions
            // or a short box leave FOUND_MDHD unset.
            if (n >= 20 && b[0] == 0) {
                m_TimeScale = static_cast<int32_t>(b[12] << 24 | b[13] << 16 | b[14] << 8 | b[15]);
                m_Found |= FOUND_MDHD;
            } else if (n >= 32 && b[0] == 1) {
                m_TimeScale = static_cast<int32_t>(b[20] << 24 | b[21] << 16 | b[22] << 8 | b[23]);
                m_Found |= FOUND_MDHD;
            }
        } else if (type == box("hdlr")) {
            // Passes version, flags and a reserved field to reach the handler type.
            trak.skip(8);
            m_HandlerType = trak.readU32();
        } else if (type == SAMPLE_DESCRIPTION) {
            trak.skip(8);
            // A separate iterator keeps the descent into a sample entry within 'stsd', while trak
            // goes on after it.
            MP4BoxIterator entries(trak, true);
            readSampleEntries(entries);
        } else if (type == box("stts")) {
            readTable(trak, m_Stts, 8, FOUND_STTS);
        } else if (type == box("stsc")) {
            readTable(trak, m_Stsc, 12, FOUND_STSC);
        } else if (type == box("stsz")) {
            trak.skip(4);
            m_FixedSampleSize = trak.readU32();
            m_Stsz.m_Count = trak.readU32();
            // Every sample takes bytes of the file: per-sample sizes are
            // bounded by the table, a fixed size by what the file can hold.
            const int64_t room = m_FixedSampleSize == 0 ? trak.getPayloadLeft() / 4
                                                         : trak.getFile()->getSize() / m_FixedSampleSize;
            // With 400 payload bytes left, a claimed count of 1000 becomes 100; with a fixed size
            // of 500 in a file of 1000000 bytes the limit is 2000.
            m_Stsz.m_Count = static_cast<uint32_t>(std::min<int64_t>(m_Stsz.m_Count, std::max<int64_t>(room, 0)));
            m_Stsz.m_Position = trak.getPayloadPosition();
            m_Found |= FOUND_STSZ;
        } else if (type == box("stco")) {
            // 32-bit and 64-bit chunk offsets share m_Stco, so whoever reads the table must take
            // the entry width from m_ChunkOffsetSize.
            m_ChunkOffsetSize = 4;
            readTable(trak, m_Stco, 4, FOUND_STCO);
        } else if (type == box("co64")) {
            m_ChunkOffsetSize = 8;
            readTable(trak, m_Stco, 8, FOUND_STCO);
        }
    }
    // Parsing waits until here because the handler type and the other boxes may come before or
    // after 'esds'.
    if (hasSoundTrack())
        parseEsDescriptor();
}

void MP4Demuxer::readTable(MP4BoxIterator& box, Table& table, uint32_t entryBytes, uint16_t flag)
{
    box.skip(4);
    const uint32_t count = box.readU32();
    // The count is cut to the entries the box can hold: 1000 claimed 8-byte entries in 80 bytes
    // become 10. The flag is set even for a count of 0.
    table.m_Count = static_cast<uint32_t>(std::min<int64_t>(count, box.getPayloadLeft() / entryBytes));
    table.m_Position = box.getPayloadPosition();
    m_Found |= flag;
}

void MP4Demuxer::readSampleEntries(MP4BoxIterator& stsd)
{
    while (uint32_t type = stsd.next()) {
        if (type == box("mp4a")) {
            // Together these steps pass the 28 fixed bytes of an audio entry, after which its
            // child boxes, 'esds' among them, begin.
            stsd.skip(16);
            stsd.readU32(); // channel count and sample size: the stream tells
            stsd.skip(4);
            stsd.readU32(); // sample rate
            stsd.descend();
        } else if (type == box("drms")) {
            // The entry is not descended into, so an 'esds' inside it is not seen and cannot
            // complete the track.
            m_Protected = 1;
        } else if (type == box("esds")) {
            readEsds(stsd);
        }
    }
}

void MP4Demuxer::readEsds(MP4BoxIterator& esds)
{
    esds.skip(4);
    m_EsBytes = static_cast<int32_t>(esds.readPayload(m_Es, ES_BYTES));
    // m_DecoderConfig points into m_Es, which has just been overwritten, so the old results must
    // go.
    m_DecoderConfig = nullptr;
    m_DecoderConfigLength = 0;
    m_ObjectType = 0;
    m_StreamType = 0;
    m_Found |= FOUND_ESDS;
}

void MP4Demuxer::parseEsDescriptor()
{
    const uint8_t* p = m_Es;
    const uint8_t* end = m_Es + m_EsBytes;
    while (p < end) {
        const uint8_t tag = *p++;
        if (tag == 0)
            break;
        uint32_t length = 0;
        for (int i = 0; i < 4 && p < end; ++i) {
            const uint8_t b = *p++;
            // Lengths come in 7-bit groups, highest first, with the top bit marking that another
            // byte follows: 0x81 0x05 gives 1 * 128 + 5 = 133.
            length = length << 7 | (b & 0x7F);
            if ((b & 0x80) == 0)
                break;
        }
        // A length beyond the kept bytes is cut, so contentEnd stays within m_Es even when the
        // descriptor was longer than ES_BYTES.
        length = std::min<uint32_t>(length, static_cast<uint32_t>(end - p));
        const uint8_t* content = p;
        const uint8_t* contentEnd = p + length;
        auto skip = [&](uint32_t n) { p = std::min(p + n, contentEnd); };
        // Only the fixed and optional fields are passed. p then stands at the nested descriptors,
        // which the outer loop reads next; jumping to contentEnd would lose the decoder
        // configuration.
        if (tag == TAG_ES) {
            skip(2);
            const uint8_t flags = p < contentEnd ? *p++ : 0;
            if (flags & 0x80)
                skip(2);
            if ((flags & 0x40) && p < contentEnd)
                skip(1u + *p);
            if (flags & 0x20)
                skip(2);
        } else if (tag == TAG_DECODER_CONFIG) {
            m_ObjectType = p < contentEnd ? *p++ : 0;
            // The stream type is the upper six bits: 0x15 gives 5. The 11 bytes skipped next hold
            // the buffer size and two bit rates.
            m_StreamType = p < contentEnd ? static_cast<uint8_t>(*p++ >> 2) : 0;
            skip(11);
        } else if (tag == TAG_DECODER_SPECIFIC) {
            // No copy is made: the pointer handed out by getDecoderConfig is good only while this
            // object lives and m_Es is unchanged.
            m_DecoderConfig = content;
            m_DecoderConfigLength = length;
            p = contentEnd;
        } else {
            p = contentEnd;
        }
    }
}

void MP4Demuxer::readMetadataBox(MP4BoxIterator& list)
{
    // Tested on entry only, so a list that has been started is read to its end, while a later one
    // is passed over once the record has a state.
    if (m_Tags.getTagState() != 0)
        return;
    while (uint32_t type = list.next()) {
        if (type == box("meta")) {
            list.skip(4);
            list.descend();
        } else if (type == box("ilst")) {
            list.descend();
        } else if (type == itunes("nam")) {
            m_Tags.setTitle(readTextItem(list));
        } else if (type == itunes("alb")) {
            m_Tags.setAlbum(readTextItem(list));
        } else if (type == itunes("ART")) {
            m_Tags.setArtist(readTextItem(list));
        } else if (type == box("aART")) {
            const std::string text = readTextItem(list);
            // The album artist only fills a gap; a track artist that comes later in the list still
            // replaces it.
            if (m_Tags.getArtist().empty())
                m_Tags.setArtist(text);
        } else if (type == itunes("gen")) {
            m_Tags.setGenre(readTextItem(list));
        } else if (type == itunes("day")) {
            m_Tags.setYear(readTextItem(list));
        } else if (type == itunes("cmt")) {
            m_Tags.setComment(readTextItem(list));
        } else if (type == box("gnre")) {
            readGenre(list);
        } else if (type == box("trkn")) {
            readTrackNumber(list);
        } else if (type == box("covr")) {
            readCover(list);
        } else if (type == box("ID32")) {
            readId3(list);
        }
    }
}

bool MP4Demuxer::findData(const MP4BoxIterator& item, MP4BoxIterator& data, int64_t skip)
{
    // Starts from a copy of the item's read point, so the caller's list does not move. What `data`
    // held before is discarded.
    data = MP4BoxIterator(item, true);
    while (uint32_t type = data.next()) {
        if (type == box("data")) {
            data.skip(skip);
            return true;
        }
    }
    return false;
}

std::string MP4Demuxer::readTextItem(const MP4BoxIterator& item)
{
    MP4BoxIterator data(item, true);
    // The 8 bytes skipped are the type code and locale ahead of the text. A missing 'data' box or
    // an empty buffer gives an empty string.
    if (m_TextBuffer.isEmpty() || !findData(item, data, 8))
        return std::string();
    const uint32_t n = data.readPayload(m_TextBuffer.getData(), m_TextBuffer.getSize());
    return std::string(m_TextBuffer.getData(), n);
}

void MP4Demuxer::readGenre(const MP4BoxIterator& item)
{
    MP4BoxIterator data(item, true);
    uint8_t b[2];
    if (!findData(item, data, 8) || data.readPayload(b, 2) != 2)
        return;
    // The stored 16-bit number counts from 1 and genreName is called with one less: 18 asks for
    // index 17. Values of 0 or above 148 leave the genre alone.
    if (b[0] == 0 && b[1] != 0 && b[1] <= GENRE_COUNT)
        m_Tags.setGenre(genreName(b[1] - 1u));
}

void MP4Demuxer::readTrackNumber(const MP4BoxIterator& item)
{
    MP4BoxIterator data(item, true);
    uint8_t b[2];
    // Skips the 8-byte data header and 2 reserved bytes; bytes 00 07 then give track 7, and 0
    // counts as no number.
    if (!findData(item, data, 10) || data.readPayload(b, 2) != 2)
        return;
    const int32_t number = b[0] << 8 | b[1];
    if (number != 0)
        m_Tags.setTrackNumber(number);
}

void MP4Demuxer::readCover(const MP4BoxIterator& item)
{
    MP4BoxIterator data(item, true);
    uint8_t header[8];
    // Nothing is skipped here because the header's type code names the picture format; reading it
    // leaves the read point at the picture's first byte.
    if (!findData(item, data, 0) || data.readPayload(header, 8) != 8)
        return;
    int32_t format = 0;
    if (header[3] == 13) {
        format = PICTURE_JPEG;
    } else if (header[3] == 14) {
        format = PICTURE_PNG;
    } else {
        // Look at the picture's first bytes without taking them.
        uint8_t magic[4] = {};
        if (data.getPayloadLeft() < 4)
            return;
        // Reads through the file rather than readPayload, which would advance the read point and
        // cut 4 bytes off the picture range below.
        Reader::readT(*data.getFile(), static_cast<uint64_t>(data.getPayloadPosition()), magic, 4);
        if (magic[0] == 'B' && magic[1] == 'M')
            format = PICTURE_BMP;
        else if (std::memcmp(magic, "GIF", 3) == 0)
            format = PICTURE_GIF;
        else
            return;
    }
    SequentialReader picture(data.getFile(), data.getPayloadPosition(), data.getPayloadLeft());
    m_Tags.offerCover(picture, COVER_KIND_EMBEDDED, format);
}

void MP4Demuxer::readId3(MP4BoxIterator& box)
{
    if (m_Tags.getTagState() != 0)
        return;
    // Passes version, flags and the packed language code. This must come before the MP4BoxReader
    // is built, so that its position 0 is the tag's first byte.
    box.skip(6);
    MP4BoxReader tag(box);
    ID3TagReader reader(m_Tags, m_StringDecoder, m_TextBuffer);
    try {
        reader.read(tag);
    } catch (const FormatError&) {
        // A broken embedded tag costs its tags, not the file.
    }
}

}}}}
