// The file-system player's side of a partition's media database: the
// database name of a partition and the functions that the media database
// calls back into the player (the "EXTERNALCOLLATOR" collation over the
// player's sort predicate). The settings and the album requests are
// inherited, so they read as Database::Settings and so on.
#pragma once

#include <cstdint>
#include <string>

#include "app/media/common/database/DatabaseMetadataTypes.h"
#include "lib/media/database/DatabaseCallbacks.h"

namespace qrn { namespace halden2 { namespace media { namespace common {
class FSSortPredicate;
}}}}

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

class Database : public DatabaseMetadataTypes {
public:
    // The partition identifier, the sort language, and the decimal stamp
    // when there is one (0: none). The manager makes the file name from it.
    static std::string makeName(const std::string& identifier, const std::string& language, uint64_t stamp);
    // Compares two UTF-8 texts with the sort predicate given as context.
    static int sqliteCompare(void* context, int length1, const void* text1, int length2, const void* text2);
    // The callbacks of a partition database sorted by the predicate.
    static qrn::media::database::DatabaseCallbacks makeCallbacks(FSSortPredicate& predicate);
};

}}}}}
