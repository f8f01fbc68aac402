// The file names of a medium's databases. A medium identifier comes from
// outside (a disc id, a card id, a USB identity), so before it becomes part
// of a file name, a "file:" URI or an ATTACH statement every byte outside
// [A-Za-z0-9_-] is written as "=" and two upper-case hex digits; an
// identifier whose longest file name would not fit into one directory entry
// is replaced by "=MD5-" and the MD5 of the identifier. The encoded stem can
// therefore never leave the database folder, end a quoted SQL text or carry
// URI syntax, and two identifiers never share a stem. Used by the manager.
#pragma once

#include <string>

namespace qrn { namespace media { namespace database {

enum class DatabaseFileKind {
    Main,              // stem + ".sqlite"
    MainCompanion,     // stem + ".sqlite-wal", "-shm" or "-journal"
    CoverArt,          // stem + "coverart-sqlite"
    CoverArtCompanion  // stem + "coverart-sqlite-wal", "-shm" or "-journal"
};

// The stem of an identifier's files.
std::string databaseFileStem(const std::string& identifier);
// Whether a file name (no folder) is one of this layer's database files;
// gives its stem and kind. Only whole names match.
bool parseDatabaseFileName(const std::string& name, std::string& stem, DatabaseFileKind& kind);

// The suffixes SQLite adds to a database file for its companion files.
extern const char* const kCompanionSuffixes[3];

}}}
