/*
 * Walks the first two packets of an Ogg Vorbis file chunk by chunk and turns them into stream
 * values, tags and cover locators. parse pulls chunks from the depacketizer; the first packet
 * fills the stream values, the second goes through processFields, which keeps its place in
 * m_CommentIndex and m_SkipPending between chunks. processTag looks at a field before its bytes
 * are consumed and at most notes a picture, which is offered to the tag record only when the field
 * is known to end inside the packet. m_Valid carries a failed check from the helpers back to the
 * loop.
 */
#include "lib/media/demux/ogg/VorbisMetadataParser.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/errors/Assert.h"
#include "lib/media/demux/Base64.h"
#include "lib/media/demux/CoverLocator.h"
#include "lib/media/demux/LocatorBuilder.h"
#include "lib/media/demux/Reader.h"
#include "lib/media/demux/TextUtils.h"

namespace qrn { namespace media { namespace demux { namespace ogg {

using qrn::common::types::BufferDescriptor;

namespace {

// processTag relies on this order: 1 to 8 are text fields, 9 and 10 are pictures, and 0 marks a
// key missing from the table.
enum FieldType {
    ft_None = 0,
    ft_Date = 6,
    ft_CoverArt = 9,
    ft_BlockPicture = 10
};

// The length counts the equals sign, as the keyLength of processTag does: TITLE= is 6.
struct FieldKey {
    const char* key;
    uint32_t length;
    int type;
};

// Ordered by key length, so that the lookup can stop early.
const FieldKey FIELD_KEYS[] = {
    {"DATE=", 5, 6},          {"TITLE=", 6, 1},         {"ALBUM=", 6, 2},
    {"GENRE=", 6, 5},         {"ARTIST=", 7, 3},        {"COMMENT=", 8, 7},
    {"COVERART=", 9, 9},      {"TRACKNUMBER=", 12, 8},  {"ALBUMARTIST=", 12, 4},
    {"ALBUM ARTIST=", 13, 4}, {"METADATA_BLOCK_PICTURE=", 23, 10},
};

int getTypeFromString(const char* key, uint32_t length)
{
    for (const FieldKey& entry : FIELD_KEYS) {
        if (entry.length > length)
            break;
        if (entry.length == length && equalsNoCase(key, entry.key, length))
            return entry.type;
    }
    return ft_None;
}

// Takes a 4-byte little-endian field from the front; 0 when fewer remain.
uint32_t takeLe32(BufferDescriptor<uint8_t>& data)
{
    if (data.getSize() < 4)
        return 0;
    const uint8_t* p = data.getData();
    data.advance(4);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Big-endian reads of the FLAC picture block, bounded by the decoded bytes.
bool takeBe32(const std::vector<uint8_t>& bytes, size_t& at, uint32_t& value)
{
    if (bytes.size() < 4 || at > bytes.size() - 4)
        return false;
    value = uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
            uint32_t(bytes[at + 2]) << 8 | uint32_t(bytes[at + 3]);
    at += 4;
    return true;
}

bool takeText(const std::vector<uint8_t>& bytes, size_t& at, uint32_t length, std::string& text)
{
    if (length > bytes.size() - at)
        return false;
    text.assign(reinterpret_cast<const char*>(bytes.data() + at), length);
    at += length;
    return true;
}

int32_t flacPictureKind(uint32_t type)
{
    switch (type) {
    case 3: return TrackMetadata::ck_FrontCover;
    case 4: return TrackMetadata::ck_BackCover;
    case 5: return TrackMetadata::ck_Leaflet;
    case 6: return TrackMetadata::ck_Media;
    default: return TrackMetadata::ck_Other;
    }
}

} // namespace

VorbisMetadataParser::VorbisMetadataParser(Reader* file, BufferDescriptor<char> textBuffer)
    : m_File(file), m_Sequence(file, 0, file->getSize()), m_Depacketizer(&m_Sequence),
      m_FileSize(static_cast<uint64_t>(std::max<int64_t>(0, file->getSize()))), m_Valid(false),
      m_Version(0), m_Channels(0), m_SampleRate(0), m_BitRateMaximum(0), m_BitRateNominal(0),
      m_BitRateMinimum(0), m_BlockSize0(0), m_BlockSize1(0), m_CommentCount(0),
      m_CommentIndex(0), m_SkipPending(0), m_TextBuffer(textBuffer)
{
}

void VorbisMetadataParser::setPosition(uint64_t position)
{
    position = std::min(position, m_FileSize);
    // Assigned in place, since the depacketizer holds the address of m_Sequence; its reset then
    // gets the same position, so that logical positions stay file positions.
    m_Sequence = SequentialReader(m_File, static_cast<int64_t>(position),
                                  static_cast<int64_t>(m_FileSize - position));
    m_Depacketizer.reset(position);
}

bool VorbisMetadataParser::parse()
{
    m_Valid = true;
    m_HavePendingPicture = false;
    m_Jumped = false;
    // Lives across the rounds, because bytes that processFields leaves unconsumed are the start of
    // the next chunk.
    OggPacket packet;
    bool packetStart = true;
    uint8_t area[ChunkSize];
    for (;;) {
        BufferDescriptor<uint8_t> destination(area, sizeof area);
        if (!m_Depacketizer.getPacket(destination, packet)) {
            m_Valid = false;
            break;
        }
        if (packetStart && !checkCommonHeader(packet))
            m_Valid = false;
        if (!m_Valid)
            break;
        uint32_t number = packet.m_PacketNumber;
        if (number == 1) {
            if (packetStart)
                parseIdentification(packet.m_Data);
            packet.m_Data.advance(packet.m_Data.getSize());
        } else if (number == 2) {
            if (packetStart)
                parseCommentStart(packet);
            if (m_Valid)
                processFields(packet);
            // All fields are done, or a jump gave up the rest: run to the packet's end, which the
            // checks below wait for.
            if (m_Valid && m_CommentIndex >= m_CommentCount && !packet.m_IsComplete) {
                packet.m_Data.advance(packet.m_Data.getSize());
                m_Depacketizer.skipPacketBytes(0xFFFFFFFFu, packet);
            }
        } else {
            packet.m_Data.advance(packet.m_Data.getSize());
        }
        packetStart = packet.m_IsComplete;
        if (m_Valid && number == 2 && packet.m_IsComplete && m_Jumped)
            checkJumpedPicture();
        if (!m_Valid || number > 2 || (number == 2 && packet.m_IsComplete))
            break;
    }
    // A picture whose field did not end inside the comment packet.
    m_HavePendingPicture = false;
    if (m_Tags.getTagState() == TrackMetadata::TAGS_NOT_READ)
        m_Tags.setTagState(TrackMetadata::TAGS_NONE);
    return m_Valid;
}

// Packet type 2n - 1 followed by "vorbis".
bool VorbisMetadataParser::checkCommonHeader(OggPacket& packet)
{
    BufferDescriptor<uint8_t>& data = packet.m_Data;
    // Packet 1 must begin with byte 1 and packet 2 with byte 3. The seven bytes are consumed only
    // on a match, and they must lie in one chunk.
    if (data.getSize() < 7 || data[0] != 2 * packet.m_PacketNumber - 1 ||
        std::memcmp(data.getData() + 1, "vorbis", 6) != 0)
        return false;
    data.advance(7);
    return true;
}

void VorbisMetadataParser::parseIdentification(BufferDescriptor<uint8_t>& data)
{
    // Version 4, channels 1, sample rate and three bit rates 16, block sizes 1 and framing 1 make
    // 23 bytes, so the reads below need no checks of their own.
    if (data.getSize() < 23) {
        m_Valid = false;
        return;
    }
    m_Version = takeLe32(data);
    m_Channels = data[0];
    data.advance(1);
    m_SampleRate = takeLe32(data);
    m_BitRateMaximum = takeLe32(data);
    m_BitRateNominal = takeLe32(data);
    m_BitRateMinimum = takeLe32(data);
    uint8_t sizes = data[0];
    uint8_t framing = data[1];
    data.advance(2);
    // Each half of the byte is a power of two: 0xB8 gives 1 << 8 = 256 for the short block and 1
    // << 11 = 2048 for the long one.
    m_BlockSize0 = static_cast<uint16_t>(1u << (sizes & 15));
    uint32_t block1 = 1u << (sizes >> 4);
    m_BlockSize1 = static_cast<uint16_t>(std::min<uint32_t>(block1, 0x8000));
    if (m_Version != 0 || m_Channels == 0 || m_SampleRate == 0 || m_BlockSize0 < 64 ||
        block1 < m_BlockSize0 || block1 > 8192 || (framing & 1) == 0)
        m_Valid = false;
}

// Vendor string and comment count, which must lie in the first chunk.
void VorbisMetadataParser::parseCommentStart(OggPacket& packet)
{
    BufferDescriptor<uint8_t>& data = packet.m_Data;
    m_CommentCount = 0;
    m_CommentIndex = 0;
    m_SkipPending = 0;
    if (data.getSize() < 4) {
        m_Valid = false;
        return;
    }
    uint32_t vendor = takeLe32(data);
    // Of a 4096-byte chunk 7 bytes went to the common header and 4 to this length, and 4 are
    // needed for the count, so a vendor string over 4081 bytes fails the parse.
    if (vendor > data.getSize()) {
        m_Valid = false;
        return;
    }
    data.advance(vendor);
    if (data.getSize() < 4) {
        m_Valid = false;
        return;
    }
    m_CommentCount = takeLe32(data);
}

void VorbisMetadataParser::processFields(OggPacket& packet)
{
    BufferDescriptor<uint8_t>& data = packet.m_Data;
    while (m_CommentIndex < m_CommentCount) {
        // The tail of a field that an earlier skip could not finish; offering its picture waits
        // until the last byte is gone.
        if (m_SkipPending > 0) {
            uint32_t n = std::min(m_SkipPending, data.getSize());
            data.advance(n);
            m_SkipPending -= n;
            if (m_SkipPending > 0) {
                QRN_ASSERT_FATAL(data.getSize() == 0);
                return;
            }
            offerPending();
            ++m_CommentIndex;
            continue;
        }
        if (data.getSize() < 4) {
            // Kept for the next chunk, which starts with them.
            if (packet.m_IsComplete)
                data.advance(data.getSize());
            return;
        }
        uint32_t length = takeLe32(data);
        // Must run before the advance: the packet's first unconsumed byte is still the field's
        // first, and the picture position is worked out from it.
        processTag(packet, length);
        uint32_t held = data.getSize();
        data.advance(std::min(length, held));
        if (length <= held) {
            offerPending();
            ++m_CommentIndex;
            continue;
        }
        uint32_t restToSkip = length - held;
        uint64_t next = m_Depacketizer.getLogicalPosition();
        if (next + restToSkip > m_FileSize) {
            // The length promises more than the file holds: no further field
            // can be found behind it.
            m_CommentIndex = m_CommentCount;
            return;
        }
        if (restToSkip >= JumpThreshold) {
            // Page headers lie between, so the field ends here or later.
            m_JumpedFieldEnd = next + restToSkip;
            m_Jumped = true;
            // With next at 10000 and 4000000 bytes to go, the end is at 4010000 or later. Landing
            // one MaxPageSize before it keeps the header of the page around that point ahead of
            // the depacketizer, which starts over by looking for one.
            setPosition(next + restToSkip - OggDepacketizer::MaxPageSize);
            packet.clear();
            m_SkipPending = 0;
            // Fields behind a jumped one are given up, since the exact end of the jumped field is
            // not known.
            m_CommentIndex = m_CommentCount;
            return;
        }
        uint32_t skipped = m_Depacketizer.skipPacketBytes(restToSkip, packet);
        QRN_ASSERT_FATAL(skipped <= restToSkip);
        // With 5000 bytes in the field and 3000 in the chunk, 2000 are to be skipped; if 1980
        // were, the last 20 come from the next chunk at the top of the loop.
        m_SkipPending = restToSkip - skipped;
        if (m_SkipPending == 0) {
            offerPending();
            ++m_CommentIndex;
        }
        // The packet ended inside the field, so its picture is not offered and parse drops it.
        if (packet.m_IsComplete && m_SkipPending > 0)
            return;
    }
}

void VorbisMetadataParser::processTag(OggPacket& packet, uint32_t length)
{
    const BufferDescriptor<uint8_t>& data = packet.m_Data;
    // Only this chunk is searched, so a field whose key does not end in it is ignored.
    uint32_t available = std::min(length, data.getSize());
    const char* text = reinterpret_cast<const char*>(data.getData());
    const void* equals = available > 0 ? std::memchr(text, '=', available) : nullptr;
    if (equals == nullptr)
        return;
    uint32_t keyLength = static_cast<uint32_t>(static_cast<const char*>(equals) - text) + 1;
    int type = getTypeFromString(text, keyLength);
    if (type == ft_None)
        return;
    if (type < ft_CoverArt) {
        if (m_TextBuffer.getSize() == 0)
            return;
        // Text is cut to the buffer and to this chunk; a 256-byte buffer takes 255 bytes and the
        // terminator.
        uint32_t n = std::min(m_TextBuffer.getSize() - 1, available);
        std::memcpy(m_TextBuffer.getData(), text, n);
        m_TextBuffer[n] = '\0';
        m_Tags.applyVorbisComment(m_TextBuffer.getData());
        return;
    }
    Picture picture;
    uint32_t bodyOffset = 0;
    if (!packet.locateFirstUnconsumed(picture.pagePosition, bodyOffset))
        return;
    // Counts payload bytes from the page's first body byte: a COVERART= field 60 bytes into the
    // body has its text at 69.
    picture.offset = bodyOffset + keyLength;
    picture.base64Length = length - keyLength;
    picture.headerSkip = 0;
    if (type == ft_CoverArt) {
        picture.mimeType = "unknown_coverart";
        picture.kind = TrackMetadata::ck_Other;
    } else if (!readPictureBlock(packet, length, picture)) {
        return;
    }
    keepPicture(picture);
}

void VorbisMetadataParser::keepPicture(const Picture& picture)
{
    m_PendingPicture = picture;
    m_HavePendingPicture = true;
}

void VorbisMetadataParser::offerPending()
{
    if (m_HavePendingPicture)
        offerPicture(m_PendingPicture);
    m_HavePendingPicture = false;
}

void VorbisMetadataParser::checkJumpedPicture()
{
    // The packet the jump landed in ended here: it is the comment packet
    // when it ends on a header page (granule 0), and the field lies inside
    // it when it ends no earlier than the field.
    m_Jumped = false;
    const bool headerPage = m_Depacketizer.getPage().m_GranulePosition == 0;
    // Page headers only move the end further on, so with an estimate of 4010000 a packet ending at
    // 4009000 cannot hold the whole field.
    if (headerPage && m_Depacketizer.getLogicalPosition() >= m_JumpedFieldEnd)
        offerPending();
    else
        m_HavePendingPicture = false;
}

// Decodes the FLAC picture block header from the base64 text in this chunk.
bool VorbisMetadataParser::readPictureBlock(const OggPacket& packet, uint32_t length,
                                            Picture& picture)
{
    uint32_t keyLength = length - picture.base64Length;
    // processTag found the equals sign within these bytes, so the difference is not negative.
    // Base64 decodes in groups of four: of 4075 characters 4072 are used, which give up to 3054
    // bytes.
    uint32_t available = std::min(length, packet.m_Data.getSize()) - keyLength;
    std::string text(reinterpret_cast<const char*>(packet.m_Data.getData()) + keyLength,
                     available & ~3u);
    std::vector<uint8_t> bytes = base64Decode(text);
    size_t at = 0;
    uint32_t type = 0, mimeLength = 0, descriptionLength = 0, dataLength = 0, ignored = 0;
    std::string description;
    // A picture whose block header does not fit into the chunk fails here or in the reads below
    // and is ignored.
    if (!takeBe32(bytes, at, type) || !takeBe32(bytes, at, mimeLength) ||
        !takeText(bytes, at, mimeLength, picture.mimeType) ||
        !takeBe32(bytes, at, descriptionLength) ||
        !takeText(bytes, at, descriptionLength, description))
        return false;
    for (int i = 0; i < 4; ++i) {
        if (!takeBe32(bytes, at, ignored))
            return false;
    }
    if (!takeBe32(bytes, at, dataLength))
        return false;
    // Eight 4-byte numbers plus the two texts: image/jpeg and no description make 42.
    uint64_t headerSkip = 32ull + mimeLength + descriptionLength;
    if (headerSkip > picture.base64Length)
        return false;
    picture.headerSkip = static_cast<uint32_t>(headerSkip);
    picture.base64Length -= picture.headerSkip;
    picture.kind = flacPictureKind(type);
    // For this type the data is a reference and not an image, and it is needed whole now.
    if (picture.mimeType == "-->" && !takeText(bytes, at, dataLength, picture.reference))
        return false;
    return true;
}

void VorbisMetadataParser::offerPicture(const Picture& picture)
{
    if (!isBetterCover(m_Tags.getCoverKind(), picture.kind))
        return;
    if (picture.mimeType == "-->") {
        const std::string& name = picture.reference;
        if (name.empty() || name.size() > 256 || name.find_first_of("/\\") != std::string::npos)
            return;
        m_Tags.setCover(makeFileLocator(name), picture.kind);
        return;
    }
    int32_t format = mimeTypeToPictureFormat(picture.mimeType.c_str());
    if (format == pf_Unknown) {
        // COVERART fields name no type, so they go on with format 0, while other unknown types are
        // dropped.
        if (picture.mimeType != "unknown_coverart")
            return;
        format = 0;
    }
    LocatorBuilder builder;
    if (!m_File->describe(builder))
        return;
    // Reaches to the end of the file, because the picture's length in the file, page headers
    // included, is not known; the range inside the payload sets the real limit.
    builder.addRange(static_cast<int64_t>(picture.pagePosition),
                     static_cast<int64_t>(m_FileSize - picture.pagePosition));
    builder.addOgg();
    // The sum restores the full text length: 10000 characters with a 42-byte header were stored as
    // 9958.
    builder.addRange(picture.offset, int64_t(picture.headerSkip) + picture.base64Length);
    builder.addBase64(picture.headerSkip);
    builder.addType(format);
    m_Tags.setCover("F/" + builder.getText(), picture.kind);
}

}}}}
