// The SQLite tuning of one database file (the media database or the
// cover-art database), applied by the connection layer at every open. Each
// field has a value that leaves SQLite's own setting in place.
#pragma once

#include <cstdint>

namespace qrn { namespace media { namespace database {

struct PragmaSettings {
    // Journal modes as the journal_mode PRAGMA names them; 0 leaves it.
    enum JournalMode {
        JournalMode_Default = 0,
        JournalMode_Off = 1,
        JournalMode_Delete = 2,
        JournalMode_Truncate = 3,
        JournalMode_Persist = 4,
        JournalMode_Memory = 5,
        JournalMode_Wal = 6
    };

    // cache_size in pages; 0 leaves it.
    int m_CacheSize = 1000;
    // wal_autocheckpoint in pages; applied only in journal mode 6.
    int m_WalAutoCheckpoint = 1000;
    // max_page_count; 0 leaves it.
    int m_MaxPageCount = 0;
    // journal_size_limit in bytes; negative leaves it.
    int m_JournalSizeLimit = 0;
    // page_size in bytes, applied at open and read back; 0 leaves it.
    uint16_t m_PageSize = 1024;
    int m_JournalMode = JournalMode_Default;
    // synchronous; 2 leaves it.
    uint8_t m_Synchronous = 2;

    // The journal_mode text of a mode, or nullptr for 0 and unknown codes.
    static const char* journalModeText(int mode);
};

}}}
