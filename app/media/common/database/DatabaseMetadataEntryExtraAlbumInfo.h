// The extra record of an album entry that carries only the album artist:
// made for the artist request and, without cover data, for the full one.
#pragma once

#include "app/media/common/database/AlbumArtistExtra.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

class DatabaseMetadataEntryExtraAlbumInfo
    : public AlbumArtistExtra<NoExtraValues, DatabaseMetadataEntryExtraAlbumInfo> {
};

}}}}}
