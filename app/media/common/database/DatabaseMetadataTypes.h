// The process-wide objects of the file-system player's database model: the
// settings object of every partition database and the five album extra-info
// requests, windows of AlbumSlots. The partition database class derives
// from this holder, so they read as Database::Settings and so on.
#pragma once

#include <cstdint>

#include "app/media/common/database/DatabaseProjectSettings.h"
#include "app/media/common/database/PSExtraInfoRequest.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

struct DatabaseMetadataTypes {
    static DatabaseProjectSettings Settings;
    // {0, 256, 1, 257, 258, 259, 2, 3}.
    static const uint32_t AlbumSlots[8];
    static const PSExtraInfoRequest AlbumInfoRequestCFFullAll;
    static const PSExtraInfoRequest AlbumInfoRequestCFLiteAll;
    static const PSExtraInfoRequest AlbumInfoRequestCFFullCover;
    static const PSExtraInfoRequest AlbumInfoRequestCFLiteCover;
    static const PSExtraInfoRequest AlbumInfoRequestArtist;
};

}}}}}
