// The full extra record of an album entry in cover mode "lite": the cover
// location of the base and the album artist.
#pragma once

#include "app/media/common/database/AlbumArtistExtra.h"
#include "app/media/common/database/DatabaseMetadataEntryExtraCFLite.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

class DatabaseMetadataEntryExtraCFLiteFull
    : public AlbumArtistExtra<DatabaseMetadataEntryExtraCFLite, DatabaseMetadataEntryExtraCFLiteFull> {
};

}}}}}
