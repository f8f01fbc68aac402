// The tag record of one media file: the texts the tag readers find, the
// locator and kind of the best cover, the track number, the play time of a
// VBR header and a state that says how far tags were read. Tag readers fill
// it, players keep one per play and hand it to the decoder's clients in its
// RpcBuffer wire form (version 2); the media database import, the file-system
// player and the network source read that form back.
#pragma once

#include <cstdint>
#include <string>

#include "common/ipc/RpcBuffer.h"
#include "common/types/BufferDescriptor.h"

namespace qrn { namespace media { namespace demux {

class Sequence;

class TrackMetadata {
public:
    static constexpr int32_t NO_TRACK_NUMBER = 999999999;
    static constexpr int32_t NO_PLAY_TIME = -1;
    static constexpr uint8_t WIRE_VERSION = 2;

    // Tag states.
    static constexpr uint8_t TAGS_NOT_READ = 0;
    static constexpr uint8_t TAGS_ID3V1_ONLY = 1;
    static constexpr uint8_t TAGS_PRESENT = 254;
    static constexpr uint8_t TAGS_NONE = 255;

    // Cover kinds, best last but one; ID3_OTHER is the ID3 picture type 0.
    enum CoverKind {
        ck_None = 0,
        ck_Other = 1,
        ck_FrontCover = 2,
        ck_BackCover = 3,
        ck_Leaflet = 4,
        ck_Media = 5,
        ck_Artist = 6,
        ck_Id3Other = 7
    };

    // Flags of makeDisplayName.
    static constexpr uint32_t DISPLAY_USE_TAGS = 0x1;
    static constexpr uint32_t DISPLAY_FILE_NAME_ONLY = 0x4;

    TrackMetadata() { clear(); }

    void clear();

    // Texts are stored without leading and trailing blanks and tabs. A
    // non-empty text (before trimming) moves the tag state from "not read" or
    // "none" to "present".
    void setTitle(const std::string& text) { setText(m_Title, text); }
    void setAlbum(const std::string& text) { setText(m_Album, text); }
    void setArtist(const std::string& text) { setText(m_Artist, text); }
    void setGenre(const std::string& text) { setText(m_Genre, text); }
    void setComment(const std::string& text) { setText(m_Comment, text); }
    void setYearString(const std::string& text) { setText(m_Year, text); }
    // Stores the leading decimal digits of a date; ignores a date that does not
    // begin with a digit.
    void setYear(const std::string& date);
    // Ignores an empty locator; the caller decides whether the cover is better.
    void setCover(const std::string& locator, int kind);
    // Offers a picture that `picture` is positioned at (nothing of it read
    // yet): when its kind beats the stored cover, the sequence describes its
    // position and the record keeps "F/" with that locator and the format.
    // A sequence that cannot describe itself changes nothing.
    void offerCover(Sequence& picture, int32_t kind, int32_t format);
    // As offerCover with the format that the MIME type names; a MIME type of
    // no known picture format changes nothing.
    void offerCoverMime(Sequence& picture, int32_t kind, const char* mimeType);
    // Ignores numbers above 999999998 and negative ones.
    void setTrackNumber(int32_t number);
    // Reads leading decimal digits ("7/12" gives 7); 0 changes nothing.
    void setTrackNumberText(const std::string& text);
    void setTagState(uint8_t state) { m_TagState = state; }
    void setPlayTime(int32_t seconds) { m_PlayTime = seconds; }
    void setVbr(bool vbr) { m_Vbr = vbr; }

    const std::string& getTitle() const { return m_Title; }
    const std::string& getAlbum() const { return m_Album; }
    const std::string& getArtist() const { return m_Artist; }
    const std::string& getGenre() const { return m_Genre; }
    const std::string& getYear() const { return m_Year; }
    const std::string& getComment() const { return m_Comment; }
    const std::string& getCoverLocator() const { return m_CoverLocator; }
    int32_t getCoverKind() const { return m_CoverKind; }
    int32_t getTrackNumber() const { return m_TrackNumber; }
    int32_t getPlayTime() const { return m_PlayTime; }
    bool isVbr() const { return m_Vbr; }
    uint8_t getTagState() const { return m_TagState; }

    // Tags read, title, album, artist, year, comment set and a track number
    // above 0 known.
    bool isComplete() const;

    // The text to show for the file: the title with " (artist)" when tags are
    // to be used and a title exists, else the file name without its folder
    // (and, with DISPLAY_USE_TAGS, without its extension and with "_" shown as
    // blanks).
    void makeDisplayName(std::string& out, const std::string& fileName, uint32_t flags) const;

    // Applies one Vorbis comment line ("TITLE=...") by its key; other keys
    // are ignored.
    void applyVorbisComment(const char* line);

    // Applies every entry of a Vorbis comment list in order unless the record
    // is already complete. Entry is any type with `length` and `entry`
    // members whose bytes end with a NUL (such as the FLAC library's comment
    // entries); an entry longer than `work` is cut to it.
    template <class Entry>
    static void applyVorbisCommentList(uint32_t count, const Entry* entries, TrackMetadata& md,
                                       qrn::common::types::BufferDescriptor<char> work)
    {
        if (md.isComplete() || entries == nullptr)
            return;
        for (uint32_t i = 0; i < count; ++i)
            md.applyVorbisCommentEntry(reinterpret_cast<const char*>(entries[i].entry),
                                       entries[i].length, work);
    }

    void applyVorbisCommentEntry(const char* entry, uint32_t length,
                                 qrn::common::types::BufferDescriptor<char> work);

    // Wire form, version 2; reading also accepts versions 0 and 1.
    void serialize(qrn::common::ipc::RpcBuffer& buffer) const;
    void deserialize(qrn::common::ipc::RpcBuffer& buffer);

    bool operator==(const TrackMetadata& other) const;
    bool operator!=(const TrackMetadata& other) const { return !(*this == other); }

private:
    void setText(std::string& field, const std::string& text);
    void markTagsPresent();

    std::string m_Title;
    std::string m_Album;
    std::string m_Artist;
    std::string m_Genre;
    std::string m_Year;
    std::string m_Comment;
    std::string m_CoverLocator;
    int32_t m_CoverKind;
    int32_t m_TrackNumber;
    int32_t m_PlayTime;
    bool m_Vbr;
    uint8_t m_TagState;
};

}}}
