/*
 * Collects tag values into one record and carries it over the wire. The text setters and the cover
 * go through setText, which trims and raises the tag state, so a reader need not mark the record
 * itself. Vorbis entries are cut to fit if needed, matched by key and passed to the same setters.
 * The order of the calls in serialize is the wire format, and deserialize must take the fields in
 * exactly that order, branching on the version byte.
 */
#include "lib/media/demux/TrackMetadata.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "lib/media/demux/CoverLocator.h"
#include "lib/media/demux/LocatorBuilder.h"
#include "lib/media/demux/Sequence.h"
#include "lib/media/demux/TextUtils.h"

namespace qrn { namespace media { namespace demux {

using qrn::common::ipc::RpcBuffer;


// Also serves as the constructor's initialisation, so every field needs a value here. Track number
// and play time get their "unknown" marks rather than 0.
void TrackMetadata::clear()
{
    m_Title.clear();
    m_Album.clear();
    m_Artist.clear();
    m_Genre.clear();
    m_Year.clear();
    m_Comment.clear();
    m_CoverLocator.clear();
    m_CoverKind = ck_None;
    m_TrackNumber = NO_TRACK_NUMBER;
    m_PlayTime = NO_PLAY_TIME;
    m_Vbr = false;
    m_TagState = TAGS_NOT_READ;
}

void TrackMetadata::markTagsPresent()
{
    // Version states of a tag reader (1 to 4) are more telling and stay.
    if (m_TagState == TAGS_NOT_READ || m_TagState == TAGS_NONE)
        m_TagState = TAGS_PRESENT;
}

void TrackMetadata::setText(std::string& field, const std::string& text)
{
    field = trim(text);
    if (!text.empty())
        markTagsPresent();
}

void TrackMetadata::setYear(const std::string& date)
{
    size_t digits = 0;
    // "2003-05-01" stores "2003". The cast is needed because isdigit is undefined for negative
    // char values. Without a leading digit the year stored earlier stays.
    while (digits < date.size() && std::isdigit(static_cast<unsigned char>(date[digits])))
        ++digits;
    if (digits > 0)
        setYearString(date.substr(0, digits));
}

void TrackMetadata::setCover(const std::string& locator, int kind)
{
    if (locator.empty())
        return;
    // Going through setText means that a cover alone is enough to turn "not read" or "none" into
    // "present".
    setText(m_CoverLocator, locator);
    m_CoverKind = kind;
}

void TrackMetadata::offerCover(Sequence& picture, int32_t kind, int32_t format)
{
    // Tested first, so that no locator is built for a picture that would lose against the stored
    // one.
    if (!isBetterCover(m_CoverKind, kind))
        return;
    LocatorBuilder builder;
    // The builder is local, so whatever a failing describe has already added is dropped and the
    // old cover stays.
    if (!picture.describe(builder))
        return;
    // The format follows the position tokens. SequenceChain takes the text after "F/" and reports
    // the format through getFormat.
    builder.addType(format);
    setCover("F/" + builder.getText(), kind);
}

void TrackMetadata::offerCoverMime(Sequence& picture, int32_t kind, const char* mimeType)
{
    int32_t format = mimeTypeToPictureFormat(mimeType);
    if (format != pf_Unknown)
        offerCover(picture, kind, format);
}

void TrackMetadata::setTrackNumber(int32_t number)
{
    // The cast turns negative numbers into large ones (-1 becomes 4294967295), so one comparison
    // rejects both ends. It also rejects 999999999, which is NO_TRACK_NUMBER.
    if (static_cast<uint32_t>(number) > 999999998u)
        return;
    m_TrackNumber = number;
    if (number != 0)
        markTagsPresent();
}

void TrackMetadata::setTrackNumberText(const std::string& text)
{
    unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    // A value beyond 32 bits (or a negative text, which strtoul wraps) is as
    // much out of range as anything above 999999998.
    if (value == 0 || value > 999999998ul)
        return;
    setTrackNumber(static_cast<int32_t>(value));
}

bool TrackMetadata::isComplete() const
{
    // NO_TRACK_NUMBER is itself above 0, hence the separate test for it. Genre, cover and play
    // time do not count, so a record can be complete without them.
    return m_TagState != TAGS_NOT_READ && !m_Title.empty() && !m_Album.empty() &&
           !m_Artist.empty() && !m_Year.empty() && !m_Comment.empty() && m_TrackNumber > 0 &&
           m_TrackNumber != NO_TRACK_NUMBER;
}

void TrackMetadata::makeDisplayName(std::string& out, const std::string& fileName,
                                    uint32_t flags) const
{
    bool useTags = (flags & DISPLAY_USE_TAGS) != 0;
    if (!useTags || (flags & DISPLAY_FILE_NAME_ONLY) != 0 || m_Title.empty()) {
        // The folder goes first, so that a dot in a folder name is not taken for the extension.
        // With DISPLAY_USE_TAGS and no title, "/music/My_Song.v2.mp3" becomes "My Song.v2";
        // without the flag it stays "My_Song.v2.mp3".
        size_t slash = fileName.rfind('/');
        out = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
        if (useTags) {
            size_t dot = out.rfind('.');
            if (dot != std::string::npos)
                out.erase(dot);
            for (char& c : out) {
                if (c == '_')
                    c = ' ';
            }
        }
        return;
    }
    out = m_Title;
    if (!m_Artist.empty())
        out += " (" + m_Artist + ")";
}

void TrackMetadata::applyVorbisComment(const char* line)
{
    // The '=' belongs to each key, so "ALBUM=" cannot match an "ALBUM ARTIST=" line and the order
    // of the tests does not matter. When a key is repeated, the later line replaces the earlier
    // one.
    const char* value;
    if ((value = startsWithNoCase(line, "TITLE=")) != nullptr)
        setTitle(value);
    else if ((value = startsWithNoCase(line, "ALBUM=")) != nullptr)
        setAlbum(value);
    else if ((value = startsWithNoCase(line, "ARTIST=")) != nullptr)
        setArtist(value);
    else if ((value = startsWithNoCase(line, "ALBUM ARTIST=")) != nullptr) {
        if (m_Artist.empty())
            setArtist(value);
    } else if ((value = startsWithNoCase(line, "GENRE=")) != nullptr)
        setGenre(value);
    else if ((value = startsWithNoCase(line, "DATE=")) != nullptr)
        setYear(value);
    else if ((value = startsWithNoCase(line, "COMMENT=")) != nullptr)
        setComment(value);
    else if ((value = startsWithNoCase(line, "TRACKNUMBER=")) != nullptr)
        setTrackNumberText(value);
}

void TrackMetadata::applyVorbisCommentEntry(const char* entry, uint32_t length,
                                            qrn::common::types::BufferDescriptor<char> work)
{
    if (entry == nullptr)
        return;
    // A fitting entry is used in place, as its bytes end with a NUL. An empty work area also takes
    // this path, because the cut below would compute size - 1 from 0.
    if (length <= work.getSize() || work.getSize() == 0) {
        applyVorbisComment(entry);
        return;
    }
    // Too long for the work area: keep what fits and end it there.
    std::memcpy(work.getData(), entry, work.getSize());
    // Overwrites the last copied byte: a 300-byte entry and a work area of 256 keep 255
    // characters.
    work[work.getSize() - 1] = '\0';
    applyVorbisComment(work.getData());
}

void TrackMetadata::serialize(RpcBuffer& buffer) const
{
    buffer.storeString(m_Title);
    buffer.storeString(m_Album);
    buffer.storeString(m_Artist);
    // The version comes after three texts, not first, because the oldest form begins with the same
    // three texts and has its 0 here.
    buffer.storeChar(static_cast<char>(WIRE_VERSION));
    buffer.storeChar(static_cast<char>(m_CoverKind & 0xFF));
    buffer.storeChar(static_cast<char>(m_Vbr ? 1 : 0));
    buffer.storeChar(static_cast<char>(m_TagState));
    buffer.storeString(m_Genre);
    buffer.storeString(m_Year);
    buffer.storeString(m_Comment);
    buffer.storeString(m_CoverLocator);
    buffer.storeInt(m_PlayTime);
    buffer.storeInt(m_TrackNumber);
}

void TrackMetadata::deserialize(RpcBuffer& buffer)
{
    // Assigned directly instead of through the setters, since the tag state is set from the buffer
    // or derived below.
    m_Title = buffer.getString();
    m_Album = buffer.getString();
    m_Artist = buffer.getString();
    uint8_t version = static_cast<uint8_t>(buffer.getChar());

    if (version == 0) {
        // The oldest form ends here.
        m_Vbr = false;
        m_CoverKind = ck_None;
        bool anyText = !m_Title.empty() || !m_Artist.empty() || !m_Album.empty();
        // This form carries no state, so it is derived from whether any of the three texts is
        // filled. The other fields are reset because the record may hold values from earlier use.
        m_TagState = anyText ? TAGS_PRESENT : TAGS_NONE;
        m_Genre.clear();
        m_Year.clear();
        m_Comment.clear();
        m_CoverLocator.clear();
        m_PlayTime = NO_PLAY_TIME;
        m_TrackNumber = 0;
        return;
    }

    m_CoverKind = static_cast<uint8_t>(buffer.getChar());
    m_Vbr = buffer.getChar() != 0;
    // Through uint8_t, since 254 and 255 would be negative where char is signed.
    m_TagState = static_cast<uint8_t>(buffer.getChar());
    m_Genre = buffer.getString();
    m_Year = buffer.getString();
    m_Comment = buffer.getString();
    m_CoverLocator = buffer.getString();
    m_PlayTime = buffer.getInt();
    // Version 1 ends before the track number, so nothing more may be taken from the buffer.
    if (version == 1)
        m_TrackNumber = 0;
    else
        setTrackNumber(buffer.getInt());
}

bool TrackMetadata::operator==(const TrackMetadata& o) const
{
    // Compares every field; a new one must be added here as well as in clear and, if it is sent,
    // in both wire methods.
    return m_Title == o.m_Title && m_Album == o.m_Album && m_Artist == o.m_Artist &&
           m_Genre == o.m_Genre && m_Year == o.m_Year && m_Comment == o.m_Comment &&
           m_CoverLocator == o.m_CoverLocator && m_CoverKind == o.m_CoverKind &&
           m_TrackNumber == o.m_TrackNumber && m_PlayTime == o.m_PlayTime && m_Vbr == o.m_Vbr &&
           m_TagState == o.m_TagState;
}

}}}
