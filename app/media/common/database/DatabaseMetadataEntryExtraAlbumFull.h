// The full extra record of an album entry in cover mode "full": the
// stored-picture flag (slot 0) of the base and the album artist.
#pragma once

#include "app/media/common/database/AlbumArtistExtra.h"
#include "app/media/common/database/DatabaseMetadataEntryExtraCoverArt.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

class DatabaseMetadataEntryExtraAlbumFull
    : public AlbumArtistExtra<DatabaseMetadataEntryExtraCoverArt, DatabaseMetadataEntryExtraAlbumFull> {
};

}}}}}
