// One audio file of the play tree: its decoder file type and time stamp as
// the creator gives them, its tag record once read, the database row ids of
// its artist, album and genre, and whether it played (its readability).
// The file-system tree reader derives its file class from it.
#pragma once

#include <cstdint>
#include <string>

#include "lib/media/demux/TrackMetadata.h"
#include "lib/media/playlist/Item.h"

namespace qrn { namespace media { namespace playlist {

class File : public Item {
public:
    // The stored readability before anything was determined; reads back as 0.
    static constexpr uint32_t ReadabilityPending = 4;

    File(Group* parent, const std::string& name, uint32_t id, uint32_t type, uint32_t time);

    void detach() override {}
    void statusChanged(uint8_t, uint8_t) override {}
    bool canUnload() override { return true; }
    // Forgets the tags and the row ids; the readability stays.
    void unload() override;

    uint32_t getType() const { return m_Type; }
    uint32_t getTime() const { return m_Time; }
    qrn::media::demux::TrackMetadata& getMetadata() { return m_Metadata; }
    const qrn::media::demux::TrackMetadata& getMetadata() const { return m_Metadata; }
    uint32_t getArtistId() const { return m_ArtistId; }
    void setArtistId(uint32_t id) { m_ArtistId = id; }
    uint32_t getAlbumId() const { return m_AlbumId; }
    void setAlbumId(uint32_t id) { m_AlbumId = id; }
    uint32_t getGenreId() const { return m_GenreId; }
    void setGenreId(uint32_t id) { m_GenreId = id; }

    // 0 readable or never failed, 1 to 3 the kinds of playback failure.
    uint32_t getReadability() const { return m_Readability == ReadabilityPending ? 0 : m_Readability; }
    void setReadability(uint32_t readability) { m_Readability = readability; }
    bool isReadabilityPending() const { return m_Readability == ReadabilityPending; }

private:
    uint32_t m_Type;
    uint32_t m_Time;
    qrn::media::demux::TrackMetadata m_Metadata;
    uint32_t m_ArtistId;
    uint32_t m_AlbumId;
    uint32_t m_GenreId;
    uint32_t m_Readability;
};

}}}
