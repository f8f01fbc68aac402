/*
 * Fills a track's metadata from the tags around the audio and narrows m_AudioStart and m_AudioEnd
 * to the audio between them. read takes the ID3v2 tag at the front first, then the trailing ID3v1
 * tag, which fills just what is still empty, and steps over an APEv2 tag. Frames go through nested
 * sequences to handleFrame, which picks text, comment or picture reading by the frame's id. Text
 * frames share the work buffer, so a text is decoded into its own string before the next frame is
 * read. readWithVbrHeader runs read first, as it needs the audio's start.
 */
#include "lib/media/demux/ID3TagReader.h"

#include <cctype>
#include <cstring>

#include "common/charset/Charset.h"
#include "lib/media/demux/CoverLocator.h"
#include "lib/media/demux/Id3Genre.h"
#include "lib/media/demux/LimitedSequence.h"
#include "lib/media/demux/Reader.h"
#include "lib/media/demux/SequentialReader.h"
#include "lib/media/demux/StringDecoder.h"
#include "lib/media/demux/TrackMetadata.h"
#include "lib/media/demux/UnsyncSequence.h"
#include "lib/media/demux/XingHeader.h"

namespace qrn { namespace media { namespace demux {

namespace {

const uint32_t ID3V1_SIZE = 128;
const uint32_t TRAILER_SIZE = 160; // an ID3v1 tag and an APEv2 footer before it
const uint32_t APE_FOOTER_SIZE = 32;
const uint32_t XING_PROBE_SIZE = 512;
const uint32_t MAX_LINK_SIZE = 256;
const uint32_t MIME_STORED = 29;

uint32_t readBE(const uint8_t* p, uint32_t n)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Seven bits a byte, the bytes not masked (as the tag writers' readers do).
uint32_t readSynchsafe(const uint8_t* p)
{
    // 00 00 02 01 gives 2 * 128 + 1 = 257. Even four bytes of 0xFF stay below 2^32, so the sum
    // cannot wrap.
    return ((static_cast<uint32_t>(p[0]) * 128 + p[1]) * 128 + p[2]) * 128 + p[3];
}

// Reads until n bytes or the end; the count.
uint32_t readFull(Sequence& s, void* destination, uint32_t n)
{
    uint8_t* out = static_cast<uint8_t*>(destination);
    uint32_t done = 0;
    while (done < n) {
        uint32_t got = s.read(out + done, n - done);
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

bool readByte(Sequence& s, uint8_t& byte, int64_t& consumed)
{
    if (s.read(&byte, 1) != 1)
        return false;
    ++consumed;
    return true;
}

// Passes a zero-terminated description: one 0x00 for the one-byte
// encodings, a 0x00 0x00 pair on a two-byte boundary for UTF-16.
bool skipDescription(Sequence& s, uint8_t encoding, int64_t& consumed)
{
    if (encoding == 0 || encoding == 3) {
        uint8_t c;
        do {
            if (!readByte(s, c, consumed))
                return false;
        } while (c != 0);
        return true;
    }
    // Whole units are compared, so 01 00 00 02 does not end the text although two zeros meet in
    // it.
    uint8_t unit[2];
    do {
        if (readFull(s, unit, 2) != 2)
            return false;
        consumed += 2;
    } while (unit[0] != 0 || unit[1] != 0);
    return true;
}

// Offset of the text after a description in a frame body held in memory;
// `length` when the description does not end.
uint32_t skipDescriptionInMemory(const uint8_t* p, uint32_t length, uint8_t encoding)
{
    if (encoding == 0 || encoding == 3) {
        const void* zero = std::memchr(p, 0, length);
        return zero == nullptr ? length : static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - p) + 1;
    }
    for (uint32_t i = 0; i + 1 < length; i += 2) {
        if (p[i] == 0 && p[i + 1] == 0)
            return i + 2;
    }
    return length;
}

std::string utf16ToUtf8(const uint8_t* p, uint32_t length, bool bigEndian)
{
    std::u16string units;
    for (uint32_t i = 0; i + 1 < length; i += 2) {
        units.push_back(static_cast<char16_t>(bigEndian ? (p[i] << 8) | p[i + 1] : (p[i + 1] << 8) | p[i]));
    }
    return qrn::common::charset::utf16ToUtf8(units);
}

void trimTrailingControls(std::string& text)
{
    while (!text.empty() && static_cast<unsigned char>(text.back()) < 0x20)
        text.pop_back();
}

bool idIs(const char* id, const char* v22, const char* v23)
{
    size_t n = std::strlen(id);
    return std::strcmp(id, n == 3 ? v22 : v23) == 0;
}

bool approximatelyEqual(int64_t a, int64_t b)
{
    int64_t d = a > b ? a - b : b - a;
    // The difference may reach 1/1024 of the mean: 4000000 and 4003000 match, since 3000 is below
    // 8003000 / 2048 = 3907.
    return d <= (a + b) / 2048;
}

} // namespace

ID3TagReader::ID3TagReader(TrackMetadata& out, StringDecoder* decoder,
                           qrn::common::types::BufferDescriptor<char> work)
    : m_AudioStart(0), m_AudioEnd(0), m_Out(out), m_Decoder(decoder), m_Work(work)
{
}

// The order matters: the trailing tags are measured against the audio start that the front tag
// sets, and the ID3v1 merge looks at the tag state and the fields it left. A file under 10 bytes
// has no room for an ID3v2 header.
void ID3TagReader::read(Reader& file)
{
    const int64_t size = file.getSize();
    m_Out.clear();
    m_AudioStart = 0;
    m_AudioEnd = size;
    if (size >= 10)
        readId3v2(file, size);
    readTrailingTags(file);
    if (m_Out.getTagState() == TrackMetadata::TAGS_NOT_READ)
        m_Out.setTagState(TrackMetadata::TAGS_NONE);
}

void ID3TagReader::readWithVbrHeader(Reader& file, XingHeader& xing)
{
    read(file);
    uint8_t probe[XING_PROBE_SIZE];
    uint32_t got = 0;
    while (got < XING_PROBE_SIZE && m_AudioStart + got < m_AudioEnd) {
        uint32_t n = file.read(m_AudioStart + got, probe + got, XING_PROBE_SIZE - got);
        if (n == 0)
            break;
        got += n;
    }
    xing.parse(probe, got);
    const int64_t stated = xing.getByteCount();
    // The stated byte count is accepted when it fits the file up to the audio's end or the audio
    // alone. Otherwise, as with a file cut after encoding, the header is cleared and its play time
    // is not used.
    if (xing.isValid() &&
        (approximatelyEqual(m_AudioEnd, stated) || approximatelyEqual(m_AudioEnd - m_AudioStart, stated))) {
        m_Out.setVbr(xing.isVbr());
        m_Out.setPlayTime(xing.getPlayTime());
    } else {
        xing.clear();
    }
}

void ID3TagReader::readId3v2(Reader& file, int64_t size)
{
    uint8_t header[10];
    Reader::readT(file, 0, header, sizeof header);
    if (std::memcmp(header, "ID3", 3) != 0)
        return;
    const int64_t tagSize = readSynchsafe(header + 6);
    // The stored size leaves out the 10 header bytes and is cut to what the file holds, so the
    // audio start cannot lie beyond the end.
    const int64_t limit = tagSize < size - 10 ? tagSize : size - 10;
    SequentialReader tag(&file, 10, limit);
    const uint8_t version = header[3];
    const uint8_t flags = header[5];
    // Set before the version and flags are judged, so a tag that cannot be read is still stepped
    // over.
    m_AudioStart = 10 + limit;
    switch (version) {
    case 2:
    case 3: {
        m_Out.setTagState(version);
        if ((version == 3 && (flags & 0x1F) != 0) || (version == 2 && (flags & 0x7F) != 0))
            return; // flags we do not know: the tag cannot be read safely
        UnsyncSequence unsync(&tag, false);
        // In these versions unsynchronisation covers the whole tag, so the frame headers are read
        // through the filter as well.
        Sequence& frames = (flags & 0x80) ? static_cast<Sequence&>(unsync) : tag;
        if (version == 2)
            readFrames22(frames);
        else
            readFrames23(frames, (flags & 0x40) != 0);
        return;
    }
    case 4:
        m_Out.setTagState(4);
        if ((flags & 0x0F) == 0)
            readFrames24(tag, (flags & 0x40) != 0); // version 4 unsynchronises frame by frame
        return;
    // The tag state stays unset, so an ID3v1 tag at the end counts as the sole source.
    default:
        return;
    }
}

// Headers have 6 bytes here, a 3-letter id and a 3-byte size. Padding shows as an id of zeros and
// ends the loop, as does an empty frame.
void ID3TagReader::readFrames22(Sequence& tag)
{
    uint8_t h[6];
    while (readFull(tag, h, 6) == 6) {
        const uint32_t id = readBE(h, 3);
        const uint32_t size = readBE(h + 3, 3);
        if (id == 0 || size == 0)
            return;
        char name[4] = {static_cast<char>(h[0]), static_cast<char>(h[1]), static_cast<char>(h[2]), 0};
        LimitedSequence frame(&tag, size);
        handleFrame(name, frame, size);
        frame.skipRest();
    }
}

void ID3TagReader::readFrames23(Sequence& tag, bool extendedHeader)
{
    uint8_t h[10];
    if (extendedHeader) {
        // Passed over: nothing in it changes how the frames are read here.
        if (readFull(tag, h, 4) != 4)
            return;
        // In this version the size leaves out its own 4 bytes, so all of it is still ahead.
        tag.skip(readBE(h, 4));
    }
    while (readFull(tag, h, 10) == 10) {
        const uint32_t id = readBE(h, 4);
        const uint32_t size = readBE(h + 4, 4);
        if (id == 0 || size == 0)
            return;
        char name[5] = {static_cast<char>(h[0]), static_cast<char>(h[1]), static_cast<char>(h[2]),
                        static_cast<char>(h[3]), 0};
        LimitedSequence frame(&tag, size);
        if (h[9] == 0) // compressed, encrypted or grouped frames are skipped
            handleFrame(name, frame, size);
        frame.skipRest();
    }
}

void ID3TagReader::readFrames24(Sequence& tag, bool extendedHeader)
{
    uint8_t h[10];
    if (extendedHeader) {
        // Its size counts itself, unlike in version 2.3.
        if (readFull(tag, h, 4) != 4)
            return;
        const uint32_t size = readSynchsafe(h);
        // A size of 6 leaves 2 bytes to pass. Below 4 the subtraction would wrap.
        if (size > 3)
            tag.skip(size - 4);
    }
    while (readFull(tag, h, 10) == 10) {
        const uint32_t id = readBE(h, 4);
        const uint32_t size = readSynchsafe(h + 4);
        if (id == 0 || size == 0)
            return;
        char name[5] = {static_cast<char>(h[0]), static_cast<char>(h[1]), static_cast<char>(h[2]),
                        static_cast<char>(h[3]), 0};
        LimitedSequence frame(&tag, size);
        const uint8_t format = h[9];
        // Frames with other format bits, such as compression or encryption, are passed over
        // undecoded.
        if ((format & 0xFC) == 0) {
            int64_t bodySize = size;
            if (format & 0x01)
                bodySize -= frame.skip(4); // data length indicator
            if (format & 0x02) {
                UnsyncSequence unsync(&frame, false);
                handleFrame(name, unsync, bodySize);
            } else {
                handleFrame(name, frame, bodySize);
            }
        }
        frame.skipRest();
    }
}

void ID3TagReader::handleFrame(const char* id, Sequence& frame, int64_t frameSize)
{
    if (idIs(id, "TT2", "TIT2")) {
        m_Out.setTitle(readTextFrame(frame));
    } else if (idIs(id, "TP1", "TPE1")) {
        m_Out.setArtist(readTextFrame(frame));
    } else if (idIs(id, "TP2", "TPE2")) {
        std::string band = readTextFrame(frame);
        // TPE1 wins in either order: a band does not replace it here, and a TPE1 that comes later
        // overwrites the band.
        if (m_Out.getArtist().empty())
            m_Out.setArtist(band);
    } else if (idIs(id, "TAL", "TALB")) {
        m_Out.setAlbum(readTextFrame(frame));
    } else if (idIs(id, "TYE", "TYER")) {
        m_Out.setYear(readTextFrame(frame));
    } else if (std::strcmp(id, "TDRC") == 0) {
        // ID3v2.4 has no TYER; its recording time starts with the year
        // ("2019-05-01T10:00"). TYER wins where a tag has both.
        const std::string time = readTextFrame(frame);
        if (m_Out.getYear().empty())
            m_Out.setYear(time.substr(0, 4));
    } else if (idIs(id, "TRK", "TRCK")) {
        m_Out.setTrackNumberText(readTextFrame(frame));
    } else if (idIs(id, "TCO", "TCON")) {
        std::string genre = readTextFrame(frame);
        translateGenre(genre);
        m_Out.setGenre(genre);
    } else if (idIs(id, "COM", "COMM")) {
        m_Out.setComment(readCommentFrame(frame));
    } else if (idIs(id, "PIC", "APIC")) {
        readPictureFrame(frame, frameSize, std::strlen(id) == 3);
    }
}

// Byte 0 is the encoding, the rest the text. A frame longer than the work buffer is cut there, and
// the frame loop skips what remains.
std::string ID3TagReader::readTextFrame(Sequence& frame)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(m_Work.getData());
    uint32_t n = readFull(frame, m_Work.getData(), m_Work.getSize());
    if (n == 0)
        return std::string();
    std::string text = decodeText(p[0], p + 1, n - 1, 3);
    trimTrailingControls(text);
    return text;
}

std::string ID3TagReader::readCommentFrame(Sequence& frame)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(m_Work.getData());
    uint32_t n = readFull(frame, m_Work.getData(), m_Work.getSize());
    if (n <= 4)
        return std::string();
    const uint8_t encoding = p[0];
    // Byte 0 is the encoding and bytes 1 to 3 the language. For 00 "eng" 00 "Hi" n is 7, rest 3
    // and textStart 1, which leaves the 2 bytes of "Hi".
    const uint8_t* description = p + 4;
    uint32_t rest = n - 4;
    uint32_t textStart = skipDescriptionInMemory(description, rest, encoding);
    std::string text = decodeText(encoding, description + textStart, rest - textStart, 2);
    trimTrailingControls(text);
    return text;
}

// With encoding 1 a byte order mark chooses the byte order and is dropped; text without one is
// read as little-endian. A mark counts from minBom bytes on, 3 for text frames and 2 for comments.
// An unknown encoding gives an empty text.
std::string ID3TagReader::decodeText(uint8_t encoding, const uint8_t* data, uint32_t length, uint32_t minBom)
{
    switch (encoding) {
    case 0:
        return decodeLatin1(reinterpret_cast<const char*>(data), length);
    case 1:
        if (length >= minBom && data[0] == 0xFE && data[1] == 0xFF)
            return utf16ToUtf8(data + 2, length - 2, true);
        if (length >= minBom && data[0] == 0xFF && data[1] == 0xFE)
            return utf16ToUtf8(data + 2, length - 2, false);
        return utf16ToUtf8(data, length, false);
    case 2:
        return utf16ToUtf8(data, length, true);
    case 3:
        return std::string(reinterpret_cast<const char*>(data), length);
    default:
        return std::string();
    }
}

std::string ID3TagReader::decodeLatin1(const char* bytes, uint32_t length)
{
    if (m_Decoder != nullptr)
        return m_Decoder->decode(bytes, length);
    return qrn::common::charset::latin1ToUtf8(bytes, length);
}

// Reads the fields before the picture and leaves the frame at the picture's first byte, from where
// the metadata takes it. The early returns need no cleanup, since the frame loop skips the rest.
// consumed counts the bytes passed, to tell whether a picture follows.
void ID3TagReader::readPictureFrame(Sequence& frame, int64_t frameSize, bool v22)
{
    int64_t consumed = 0;
    uint8_t encoding;
    uint8_t type;
    char format[MIME_STORED + 1] = {0};
    if (v22) {
        uint8_t h[5];
        if (readFull(frame, h, 5) != 5)
            return;
        consumed = 5;
        encoding = h[0];
        std::memcpy(format, h + 1, 3);
        type = h[4];
    } else {
        if (!readByte(frame, encoding, consumed))
            return;
        uint32_t stored = 0;
        uint8_t c;
        for (;;) {
            if (!readByte(frame, c, consumed))
                return;
            if (c == 0)
                break;
            // Reading goes on to the zero after the room is used up, or the type byte would be
            // taken from the wrong place. Lower case suits the exact comparison of MIME types.
            if (stored < MIME_STORED)
                format[stored++] = static_cast<char>(std::tolower(c));
        }
        if (!readByte(frame, type, consumed))
            return;
    }
    const int32_t kind = pictureTypeToCoverKind(type);
    if (!isBetterCover(m_Out.getCoverKind(), kind))
        return;
    if (encoding > 3 || !skipDescription(frame, encoding, consumed))
        return;
    if (consumed >= frameSize)
        return;
    if (std::strcmp(format, "-->") == 0) {
        // A link: the name of a picture file beside the media file.
        char link[MAX_LINK_SIZE + 1];
        uint32_t n = readFull(frame, link, MAX_LINK_SIZE);
        link[n] = 0;
        std::string name(link); // up to the first 0x00
        if (name.find_first_of("/\\") == std::string::npos)
            m_Out.setCover(makeFileLocator(name), kind);
        return;
    }
    if (v22) {
        if (std::strcmp(format, "PNG") == 0)
            m_Out.offerCover(frame, kind, pf_Png);
        else if (std::strcmp(format, "JPG") == 0)
            m_Out.offerCover(frame, kind, pf_Jpeg);
    } else {
        m_Out.offerCoverMime(frame, kind, format);
    }
}

// The last 160 bytes cover both layouts: an ID3v1 tag starts at byte 32 of them with a possible
// APE footer before it at 0; without that tag the footer may be at 128. Less audio than 160 bytes
// is left as it is.
void ID3TagReader::readTrailingTags(Reader& file)
{
    if (m_AudioEnd - m_AudioStart < TRAILER_SIZE)
        return;
    uint8_t t[TRAILER_SIZE];
    Reader::readT(file, static_cast<uint64_t>(m_AudioEnd - TRAILER_SIZE), t, TRAILER_SIZE);
    const uint8_t* footer = t + TRAILER_SIZE - APE_FOOTER_SIZE;
    if (std::memcmp(t + 32, "TAG", 3) == 0) {
        m_AudioEnd -= ID3V1_SIZE;
        mergeId3v1(t + 32);
        footer = t;
    }
    static const uint8_t ZEROS[8] = {0};
    if (std::memcmp(footer, "APETAGEX", 8) == 0 && std::memcmp(footer + 24, ZEROS, 8) == 0) {
        // The little-endian size covers the items and the footer but not the header: 1000 with the
        // header flag removes 1032 bytes.
        int64_t apeSize = static_cast<int64_t>(footer[12]) | (static_cast<int64_t>(footer[13]) << 8) |
                          (static_cast<int64_t>(footer[14]) << 16) | (static_cast<int64_t>(footer[15]) << 24);
        if (footer[23] & 0x80)
            apeSize += APE_FOOTER_SIZE; // a header precedes the items
        // A larger size is ignored, so the audio's end never moves before its start.
        if (apeSize <= m_AudioEnd - m_AudioStart)
            m_AudioEnd -= apeSize;
    }
}

void ID3TagReader::mergeId3v1(const uint8_t* tag)
{
    auto field = [this, tag](uint32_t offset, uint32_t length) {
        const char* p = reinterpret_cast<const char*>(tag + offset);
        // The field ends at its first zero or at full length, then trailing spaces go, so both
        // ways of padding work.
        const void* zero = std::memchr(p, 0, length);
        uint32_t n = zero == nullptr ? length : static_cast<uint32_t>(static_cast<const char*>(zero) - p);
        while (n > 0 && p[n - 1] == ' ')
            --n;
        return n == 0 ? std::string() : decodeLatin1(p, n);
    };
    const std::string title = field(3, 30);
    const std::string artist = field(33, 30);
    const std::string album = field(63, 30);
    const std::string year = field(93, 4);
    const std::string comment = field(97, 30);
    const char* genre = genreName(tag[127]);
    // A zero at 125 marks a track number at 126 and also ends the comment read above, after at
    // most 28 characters.
    const bool hasTrack = tag[125] == 0 && tag[126] >= 1 && tag[126] <= 254;

    // No ID3v2 tag of a known version came first, so the fields are set outright. The state must
    // be set too, or read would report no tags.
    if (m_Out.getTagState() == TrackMetadata::TAGS_NOT_READ) {
        m_Out.setTitle(title);
        m_Out.setArtist(artist);
        m_Out.setAlbum(album);
        m_Out.setComment(comment);
        if (genre != nullptr)
            m_Out.setGenre(genre);
        m_Out.setYearString(year);
        if (hasTrack)
            m_Out.setTrackNumber(tag[126]);
        m_Out.setTagState(TrackMetadata::TAGS_ID3V1_ONLY);
        return;
    }
    // An ID3v2 tag came first and can hold longer texts than these 30-byte fields, so its values
    // stay and just the gaps are filled.
    if (m_Out.getTitle().empty())
        m_Out.setTitle(title);
    if (m_Out.getArtist().empty())
        m_Out.setArtist(artist);
    if (m_Out.getAlbum().empty())
        m_Out.setAlbum(album);
    if (m_Out.getComment().empty())
        m_Out.setComment(comment);
    if (m_Out.getGenre().empty() && genre != nullptr)
        m_Out.setGenre(genre);
    if (m_Out.getYear().empty())
        m_Out.setYearString(year);
    if (hasTrack && m_Out.getTrackNumber() == TrackMetadata::NO_TRACK_NUMBER)
        m_Out.setTrackNumber(tag[126]);
}

}}}
