// The media-database settings of the file-system player: the metadata types
// Album, Artist and Genre (type ids 3, 4 and 5) after the built-in ones,
// the cover mode, and the SQLite tuning of the main and the cover-art
// database. One static instance (DatabaseMetadataTypes::Settings) serves
// every partition database of the process.
#pragma once

#include "app/media/common/database/DatabaseAlbumMetadataType.h"
#include "app/media/common/database/DatabaseArtistMetadataType.h"
#include "app/media/common/database/DatabaseGenreMetadataType.h"
#include "lib/media/database/Settings.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

class DatabaseProjectSettings : public qrn::media::database::Settings {
public:
    enum CoverMode { CoverMode_None = 0, CoverMode_Lite = 1, CoverMode_Full = 2 };

    DatabaseProjectSettings();
    ~DatabaseProjectSettings() override;

    qrn::media::database::MetadataType* getGenreType() const { return m_IndexTypes[kGenre]; }
    qrn::media::database::MetadataType* getArtistType() const { return m_IndexTypes[kArtist]; }
    qrn::media::database::MetadataType* getAlbumType() const { return m_IndexTypes[kAlbum]; }

    // 0 none, 1 lite (cover links), 2 full (cover-art database).
    int m_CoverMode;

private:
    enum { kGenre = 0, kArtist = 1, kAlbum = 2, kTypeCount = 3 };

    void setPragmas();

    // Genre, artist, album: the composite index of each type on the table of
    // files is the tail of this array that starts at the type (Album alone;
    // Artist, Album; Genre, Artist, Album).
    qrn::media::database::MetadataType* m_IndexTypes[kTypeCount];
    DatabaseAlbumMetadataType m_AlbumType;
    DatabaseArtistMetadataType m_ArtistType;
    DatabaseGenreMetadataType m_GenreType;
};

}}}}}
