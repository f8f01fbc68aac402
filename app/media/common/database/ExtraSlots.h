// The extra slot codes of the file-system player's album entries. Codes
// from 256 on are columns of the Albums table; codes below 256 are computed
// by the list queries.
#pragma once

#include <cstdint>

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

enum ExtraSlot : uint32_t {
    // The album has a stored picture in the cover-art database (0 or 1).
    Slot_HasCoverArt = 0,
    // Name of the artist of slot 256.
    Slot_ArtistName = 1,
    // Folder path of the cover file (slot 259), each name followed by "/".
    Slot_CoverFolderPath = 2,
    // Name of the cover file (slot 258).
    Slot_CoverFileName = 3,
    Slot_ArtistID = 256,
    Slot_CFLiteCoverLink = 257,
    Slot_CFLiteFileID = 258,
    Slot_CFLiteDirectoryID = 259
};

}}}}}
