// The settings of the media database: every metadata type, the SQLite
// tuning of the media database and of the cover-art database, and the
// connection-wide values. A project subclasses it, adds its types and
// overrides the values in its constructor; one object serves every database
// that the media-database manager opens and must outlive them all. The
// connection layer reads it at every open and never changes it.
#pragma once

#include <cstdint>

#include "lib/media/database/MetadataTypeList.h"
#include "lib/media/database/PragmaSettings.h"

namespace qrn { namespace media { namespace database {

class Settings {
public:
    Settings();
    virtual ~Settings();

    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    MetadataTypeList m_TypeList;
    PragmaSettings m_MainPragmas;
    PragmaSettings m_CoverArtPragmas;
    // SQLite's process-wide soft heap limit in bytes; negative leaves it.
    int64_t m_SoftHeapLimit;
    // The encoding PRAGMA applied at open; nullptr leaves it.
    const char* m_Encoding;
    // Busy timeout in milliseconds of every connection.
    int m_BusyTimeout;
    // temp_store PRAGMA; 0 leaves it.
    uint8_t m_TempStore;
    // Locking mode "EXCLUSIVE" instead of "NORMAL" for the media database.
    bool m_ExclusiveLocking;
    // Cover pictures go into a separate cover-art database.
    bool m_CoverArtDatabase;
};

}}}
