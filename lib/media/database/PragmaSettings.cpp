#include "lib/media/database/PragmaSettings.h"

namespace qrn { namespace media { namespace database {

const char* PragmaSettings::journalModeText(int mode)
{
    static const char* const kTexts[] = {"OFF", "DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL"};
    if (mode < JournalMode_Off || mode > JournalMode_Wal) {
        return nullptr;
    }
    return kTexts[mode - JournalMode_Off];
}

}}}
