/*
 * Collects tags, a cover locator, the audio format, timing and the packet area from an ASF file.
 * readMetadata() walks the objects with nested iterators, and dispatch() picks a reader by GUID
 * for the children of the header and of its extension. The attribute lists of the extended content
 * description and the metadata objects meet in applyAttribute(), which fills the track record or
 * passes a picture on. Payloads are read forwards in stored order, so a value that is not wanted
 * must still be skipped for the next field to be found.
 */
#include "lib/media/demux/asf/ASFDemuxer.h"

#include <algorithm>

#include "common/charset/Charset.h"
#include "lib/media/demux/CoverLocator.h"
#include "lib/media/demux/Id3Genre.h"
#include "lib/media/demux/LimitedSequence.h"
#include "lib/media/demux/SequentialReader.h"
#include "lib/media/demux/TextUtils.h"
#include "lib/media/demux/asf/ASFGuids.h"
#include "lib/media/demux/asf/ASFObjectIterator.h"

namespace qrn { namespace media { namespace demux { namespace asf {

namespace {

const uint16_t FORMAT_WMA_STANDARD = 0x0161;
const uint16_t FORMAT_WMA_PRO = 0x0162;
const uint16_t FORMAT_WMA_LOSSLESS = 0x0163;
const uint16_t TYPE_TEXT = 0;
const uint16_t TYPE_BYTES = 1;
const uint16_t TYPE_DWORD = 3;
const uint32_t MAX_MIME_UNITS = 30;

uint16_t le16(const uint8_t* p) { return readLE16(p); }
uint32_t le32(const uint8_t* p) { return readLE32(p); }
uint64_t le64(const uint8_t* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }

// UTF-16 code units as UTF-8: a surrogate pair as one character, an
// unpaired surrogate as U+FFFD.
void appendUtf16(std::string& out, const char16_t* units, uint32_t count)
{
    out += qrn::common::charset::utf16ToUtf8(units, count);
}

// Reads n bytes whole; false when the payload ends first.
bool readFixed(ASFObjectIterator& object, void* destination, uint32_t n)
{
    return object.readExact(destination, n) == n;
}

// Reads UTF-16LE code units up to a 0 unit or the end of the sequence,
// appending the first `keep` of them to `out`.
void readZeroTerminated(Sequence& in, std::string* out, uint32_t keep)
{
    char16_t units[MAX_MIME_UNITS];
    uint32_t count = 0;
    for (;;) {
        uint8_t b[2];
        if (in.read(b, 1) != 1 || in.read(b + 1, 1) != 1)
            break;
        const uint16_t unit = le16(b);
        if (unit == 0)
            break;
        // Units beyond the limit are still consumed, so the sequence ends up behind the 0 unit, at
        // the next field. With keep 0 the call merely skips a string.
        if (count < keep && count < MAX_MIME_UNITS)
            units[count++] = unit;
    }
    if (out != nullptr)
        appendUtf16(*out, units, count);
}

} // namespace

ASFDemuxer::ASFDemuxer(qrn::common::types::BufferDescriptor<char> textBuffer) : m_TextBuffer(textBuffer) {}

void ASFDemuxer::readMetadata(ASFObjectIterator& file)
{
    while (file.next()) {
        if (file.getGuid() == ASF_Header_Object) {
            file.skip(6); // object count, two reserved bytes
            // Iterates over what is left of the payload, so the fixed fields must be skipped first
            // or they would be taken for an object header.
            ASFObjectIterator child(file);
            while (child.next()) {
                if (child.getGuid() == ASF_Header_Extension_Object) {
                    child.skip(22); // reserved GUID, reserved field, data size
                    ASFObjectIterator extension(child);
                    while (extension.next())
                        dispatch(extension);
                } else {
                    dispatch(child);
                }
            }
        } else if (file.getGuid() == ASF_Data_Object) {
            file.skip(26); // file id, total data packets, reserved
            // Taken after the skip, so start and length cover the packets alone: a payload of 1026
            // bytes gives a length of 1000.
            m_Data.m_DataStart = file.getPayload().getPosition();
            m_Data.m_DataLength = file.getPayload().getRemaining();
            m_Flags |= f_DataObject;
        }
    }
    // Reached only when the walk ends without an exception; after one the state may still say that
    // the tags were not read.
    if (m_Metadata.getTagState() == TrackMetadata::TAGS_NOT_READ)
        m_Metadata.setTagState(TrackMetadata::TAGS_NONE);
}

void ASFDemuxer::dispatch(ASFObjectIterator& object)
{
    const ASFGuid& g = object.getGuid();
    if (g == ASF_File_Properties_Object)
        readFileProperties(object);
    else if (g == ASF_Stream_Properties_Object)
        readStreamProperties(object);
    else if (g == ASF_Content_Description_Object)
        readContentDescription(object);
    else if (g == ASF_Extended_Content_Description_Object)
        readExtendedContentDescription(object);
    else if (g == ASF_Metadata_Object || g == ASF_Metadata_Library_Object)
        readMetadataObject(object);
    else if (g == ASF_Content_Encryption_Object)
        m_Flags |= f_ContentEncryption;
}

void ASFDemuxer::readFileProperties(ASFObjectIterator& object)
{
    uint8_t p[80];
    if (!readFixed(object, p, sizeof p))
        return;
    const uint64_t playDuration = le64(p + 40); // 100 ns units
    m_Preroll = le32(p + 56);
    // The high half counts 2^32 units of 100 ns, which is 429496.7296 ms. A low half of
    // 1,800,000,000 and a high half of 0 give 180000 ms.
    const double ms = static_cast<double>(static_cast<uint32_t>(playDuration) / 10000) +
                      static_cast<double>(playDuration >> 32) * 429496.7296;
    // Capped before the cast, because converting a double outside the range of uint32_t is
    // undefined.
    const uint32_t playMs = ms >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
    // A preroll of 3000 turns 180000 ms into 177000; a preroll as long as the play duration or
    // longer gives 0 instead of wrapping.
    m_Duration = m_Preroll < playMs ? playMs - m_Preroll : 0;
    m_Data.m_Broadcast = (le32(p + 64) & 1) != 0;
    m_Data.m_MinPacketSize = le32(p + 68);
    m_Data.m_MaxPacketSize = le32(p + 72);
    m_Flags |= f_FileProperties;
}

void ASFDemuxer::readStreamProperties(ASFObjectIterator& object)
{
    uint8_t p[54];
    if (!readFixed(object, p, sizeof p))
        return;
    ASFGuid type;
    std::copy(p, p + 16, type.m_Bytes);
    const uint32_t typeDataLength = le32(p + 40);
    const uint16_t flags = le16(p + 48);
    if (type == ASF_Video_Media) {
        m_Flags |= f_VideoStream;
        return;
    }
    // At least 18 bytes of type data are required, the size of the fixed audio format, which also
    // keeps the subtraction of 18 below from wrapping.
    if (type != ASF_Audio_Media || typeDataLength <= 17)
        return;
    // An encrypted audio stream is only flagged: m_Stream stays as it was and f_AudioStream is not
    // set here.
    if ((flags & 0x8000) != 0) {
        m_Flags |= f_EncryptedStream;
        return;
    }
    uint8_t w[18];
    if (!readFixed(object, w, sizeof w))
        return;
    const uint16_t extraSize = le16(w + 16);
    // The codec data must fit behind the fixed 18 bytes: a type data length of 28 allows an extra
    // size of up to 10.
    if (typeDataLength - 18 < extraSize)
        return;
    ASFStreamInfo& s = m_Stream;
    s.m_StreamNumber = static_cast<uint8_t>(flags & 0x7F);
    s.m_FormatTag = le16(w);
    s.m_Channels = le16(w + 2);
    s.m_SampleRate = le32(w + 4);
    s.m_AvgBytesPerSecond = le32(w + 8);
    s.m_BlockAlign = le16(w + 12);
    s.m_BitsPerSample = le16(w + 14);
    uint8_t x[18];
    if (s.m_FormatTag == FORMAT_WMA_STANDARD) {
        // When the codec data is too short the method returns with the general fields already
        // stored but without setting f_AudioStream, so a filled format tag alone does not show a
        // usable stream.
        if (extraSize < 10 || !readFixed(object, x, 10))
            return;
        s.m_SamplesPerBlock = le32(x);
        s.m_EncodeOptions = le16(x + 4);
        s.m_SuperBlockAlign = le32(x + 6);
        s.m_AdvancedEncodeOptions = 0;
        s.m_AdvancedEncodeOptions2 = 0;
        // This layout supplies no speaker mask, so one is derived from the channel count: 4 (front
        // centre) for mono, otherwise 3 (front left and right).
        s.m_ChannelMask = s.m_Channels == 1 ? 4 : 3;
    } else if (s.m_FormatTag == FORMAT_WMA_PRO || s.m_FormatTag == FORMAT_WMA_LOSSLESS) {
        if (extraSize < 18 || !readFixed(object, x, 18))
            return;
        s.m_ChannelMask = le32(x + 2);
        s.m_AdvancedEncodeOptions2 = le32(x + 10);
        s.m_EncodeOptions = le16(x + 14);
        s.m_AdvancedEncodeOptions = le16(x + 16);
        s.m_SamplesPerBlock = 0;
        s.m_SuperBlockAlign = 0;
    } else {
        // Other formats still count as an audio stream; the codec fields are zeroed so that none
        // keeps a value from an earlier stream.
        s.m_SamplesPerBlock = 0;
        s.m_EncodeOptions = 0;
        s.m_AdvancedEncodeOptions = 0;
        s.m_SuperBlockAlign = 0;
        s.m_AdvancedEncodeOptions2 = 0;
        s.m_ChannelMask = 0;
    }
    m_Flags |= f_AudioStream;
}

void ASFDemuxer::readContentDescription(ASFObjectIterator& object)
{
    // The lengths of all the texts come first and the texts follow back to back, so they must be
    // taken in this order. An empty text does not replace a value that is already set.
    uint8_t p[10];
    if (!readFixed(object, p, sizeof p))
        return;
    const std::string title = readText(object, le16(p));
    if (!title.empty())
        m_Metadata.setTitle(title);
    const std::string author = readText(object, le16(p + 2));
    if (!author.empty())
        m_Metadata.setArtist(author);
    // The third text is not kept, but must be passed to reach the description.
    object.skip(le16(p + 4));
    const std::string description = readText(object, le16(p + 6));
    if (!description.empty())
        m_Metadata.setComment(description);
}

void ASFDemuxer::readExtendedContentDescription(ASFObjectIterator& object)
{
    uint8_t p[4];
    if (!readFixed(object, p, 2))
        return;
    const uint16_t count = le16(p);
    for (uint32_t i = 0; i < count; ++i) {
        if (!readFixed(object, p, 2))
            return;
        const std::string name = readText(object, le16(p));
        if (!readFixed(object, p, 4))
            return;
        // The value must be consumed by this call, whatever its type, or the next name length
        // would be read from the middle of it. Value lengths have 16 bits here and 32 in the
        // metadata objects.
        applyAttribute(object, le16(p), le16(p + 2), name);
    }
}

void ASFDemuxer::readMetadataObject(ASFObjectIterator& object)
{
    uint8_t p[12];
    if (!readFixed(object, p, 2))
        return;
    const uint16_t count = le16(p);
    for (uint32_t i = 0; i < count; ++i) {
        if (!readFixed(object, p, 12))
            return;
        const uint16_t stream = le16(p + 2);
        const std::string name = readText(object, le16(p + 4));
        // An attribute with a stream number other than 0 belongs to a single stream, not to the
        // file, so its value is skipped. Its name was read above because it lies before the value.
        if (stream != 0)
            object.skip(le32(p + 8));
        else
            applyAttribute(object, le16(p + 6), le32(p + 8), name);
    }
}

void ASFDemuxer::applyAttribute(ASFObjectIterator& object, uint16_t type, uint32_t length, const std::string& name)
{
    if (type == TYPE_TEXT) {
        const std::string value = readText(object, length);
        if (name == "WM/AlbumArtist") {
            // The album artist only stands in for a missing artist. A non-empty author from the
            // content description wins in either order, as it is set without this check.
            if (m_Metadata.getArtist().empty())
                m_Metadata.setArtist(value);
        } else if (name == "WM/AlbumTitle") {
            m_Metadata.setAlbum(value);
        } else if (name == "WM/Genre") {
            m_Metadata.setGenre(value);
        } else if (name == "WM/GenreID") {
            std::string genre = value;
            translateGenre(genre);
            m_Metadata.setGenre(genre);
        } else if (name == "WM/Year") {
            m_Metadata.setYear(value);
        } else if (name == "WM/TrackNumber") {
            m_Metadata.setTrackNumberText(value);
        }
        return;
    }
    if (type == TYPE_BYTES && name == "WM/Picture") {
        readPicture(object, length);
        return;
    }
    if (type == TYPE_DWORD && length >= 4 && name == "WM/TrackNumber") {
        uint8_t v[4];
        if (readFixed(object, v, 4)) {
            const uint32_t number = le32(v);
            // Values outside 1 to 999999999 are ignored; the upper limit also keeps the cast to
            // int32_t in range.
            if (number >= 1 && number <= 999999999u)
                m_Metadata.setTrackNumber(static_cast<int32_t>(number));
        }
        // Passes what follows the four bytes used: a length of 8 leaves 4 to skip.
        object.skip(length - 4);
        return;
    }
    object.skip(length);
}

void ASFDemuxer::readPicture(ASFObjectIterator& object, uint32_t length)
{
    // The value holds a type byte, a 32-bit data length, two zero-terminated strings and then the
    // image. The reader is limited to the value, so a string without its 0 unit cannot run on into
    // the next attribute.
    SequentialReader picture = object.take(length);
    uint8_t p[5];
    if (picture.readExact(p, sizeof p) != sizeof p)
        return;
    const int32_t kind = pictureTypeToCoverKind(p[0]);
    // Decided before the strings are read, so a picture that is no better than the present cover
    // costs only five bytes.
    if (!isBetterCover(m_Metadata.getCoverKind(), kind))
        return;
    std::string mime;
    readZeroTerminated(picture, &mime, MAX_MIME_UNITS);
    // The second string is dropped, but must be consumed so that the reader stands at the first
    // image byte when the cover is offered.
    readZeroTerminated(picture, nullptr, 0);
    // The picture lies inside the value: a data length beyond it names
    // bytes that are not the picture's.
    LimitedSequence data(&picture, std::min<int64_t>(le32(p + 1), picture.getRemaining()));
    m_Metadata.offerCoverMime(data, kind, mime.c_str());
}

std::string ASFDemuxer::readText(ASFObjectIterator& object, uint32_t length)
{
    std::string text;
    if (length == 0)
        return text;
    // Whole code units only, limited by the buffer: a length of 11 gives 5 units, and the skip
    // below passes the odd byte. With a 512-byte buffer a text of 600 bytes gives 256 units and 88
    // bytes to skip.
    const uint32_t units = std::min(length / 2, m_TextBuffer.getSize() / 2);
    char* buffer = m_TextBuffer.getData();
    if (object.readExact(buffer, units * 2) != units * 2)
        return text;
    object.skip(length - units * 2);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(buffer);
    uint32_t count = units;
    // Drops terminators and padding at the end; zeros inside the text stay. Three units holding
    // two letters and a 0 give a count of 2.
    while (count > 0 && le16(bytes + 2 * (count - 1)) == 0)
        --count;
    // Converted in small groups; a group that ends in a high surrogate
    // leaves it for the next one, so pairs stay together.
    char16_t group[16];
    uint32_t filled = 0;
    for (uint32_t i = 0; i < count; ++i) {
        group[filled++] = le16(bytes + 2 * i);
        if (filled == 16 || i + 1 == count) {
            // If the 16th unit is a high surrogate and more follow, 15 units are converted and it
            // becomes the first of the next group. At the end of the text nothing can complete it,
            // so it is converted as it stands.
            const bool keepLast = i + 1 < count && group[filled - 1] >= 0xD800 && group[filled - 1] < 0xDC00;
            appendUtf16(text, group, keepLast ? filled - 1 : filled);
            group[0] = group[filled - 1];
            filled = keepLast ? 1 : 0;
        }
    }
    return text;
}

}}}}
