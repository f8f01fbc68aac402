// The position of a database list in the category tree: a level code and
// the database indexes of the artist, album, genre or playlist chosen on the
// way down. The database browsers show the list a path names and derive from
// it the range to play; the media player reads a playback folder's path.
#pragma once

#include <cstdint>

#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

enum DatabaseLevel : int32_t {
    dl_None = 0,
    dl_AllArtists = 1,
    dl_AllAlbums = 2,
    dl_AllGenres = 3,
    dl_ArtistAlbums = 5,
    dl_GenreArtists = 6,
    dl_GenreArtistAlbums = 7,
    dl_AllPlaylists = 8,
    dl_TrackLevel = 0x100,
    dl_AllSongs = 257,
    dl_ArtistAlbumSongs = 258,
    dl_AlbumSongs = 259,
    dl_GenreArtistAlbumSongs = 260,
    dl_PlaylistSongs = 261,
};

class DatabaseBrowsePath {
public:
    int32_t level = 0;
    int32_t index1 = 0;
    int32_t index2 = 0;
    int32_t index3 = 0;

    DatabaseBrowsePath() = default;
    DatabaseBrowsePath(int32_t level, int32_t index1, int32_t index2, int32_t index3)
        : level(level), index1(index1), index2(index2), index3(index3)
    {
    }

    void clear() { *this = DatabaseBrowsePath(); }
    // The top list of a root category entry (id up to 255); false, unchanged, otherwise.
    bool fromCategory(int32_t categoryType, int64_t id);
    // One step down (or back up) the category tree by the chosen entry.
    bool descend(int32_t entryType, int64_t id);
    bool isTrackLevel() const { return (level & dl_TrackLevel) != 0; }
    bool isValid() const { return level != dl_None; }
    void serialize(qrn::common::ipc::RpcBuffer& buffer) const;
    void deserialize(qrn::common::ipc::RpcBuffer& buffer);

    bool operator==(const DatabaseBrowsePath& o) const
    {
        return level == o.level && index1 == o.index1 && index2 == o.index2 && index3 == o.index3;
    }
};

}}}}
