/*
 * Builds the text parts of the wrapper's exceptions: a symbolic name looked up from a numeric
 * result code, and a message with an optional context in front.
 */
#include "cppsqlite/CppSqliteException.h"

namespace qrn { namespace cppsqlite {

namespace {
// SQLite's primary result codes 0..25, in code order.
const char* const kPrimaryNames[] = {
    "SQLITE_OK",       "SQLITE_ERROR",      "SQLITE_INTERNAL", "SQLITE_PERM",
    "SQLITE_ABORT",    "SQLITE_BUSY",       "SQLITE_LOCKED",   "SQLITE_NOMEM",
    "SQLITE_READONLY", "SQLITE_INTERRUPT",  "SQLITE_IOERR",    "SQLITE_CORRUPT",
    "SQLITE_NOTFOUND", "SQLITE_FULL",       "SQLITE_CANTOPEN", "SQLITE_PROTOCOL",
    "SQLITE_EMPTY",    "SQLITE_SCHEMA",     "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
    "SQLITE_MISMATCH", "SQLITE_MISUSE",     "SQLITE_NOLFS",    "SQLITE_AUTH",
    "SQLITE_FORMAT",   "SQLITE_RANGE",
};
const int kPrimaryCount = sizeof kPrimaryNames / sizeof kPrimaryNames[0];
}

std::string codeName(int code)
{
    // Only primary codes index the table: 5 gives SQLITE_BUSY, while an extended code such as 261
    // (5 plus 256) falls through to UNKNOWN_ERROR. The table must therefore stay gapless and in
    // code order.
    if (code >= 0 && code < kPrimaryCount) {
        return kPrimaryNames[code];
    }
    switch (code) {
    case 100: return "SQLITE_ROW";
    case 101: return "SQLITE_DONE";
    case 1000: return "CPPSQLITE_ERROR";
    default: return "UNKNOWN_ERROR";
    }
}

std::string withContext(const std::string& message, const std::string& context)
{
    if (context.empty()) {
        return message;
    }
    return "[" + context + "]: " + message;
}

}}
