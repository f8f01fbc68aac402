// Shared diagnostics of the media database: the one form in which caught
// exceptions are logged (so that an SQLite failure is reported and the
// caller carries on), and SQL and query-plan dumps for development.
// With a loggable the exception lines go out at level 4 on its logger, in
// the default colour or, for the highlighted forms, in red; without one they
// go to the static logger.
#pragma once

#include <exception>
#include <string>

namespace qrn { namespace cppsqlite { class Database; class LowLevelException; } }
namespace qrn { namespace media { namespace common { class Loggable; } } }

namespace qrn { namespace media { namespace database {

// "name caught cppsqlite Exception code [text]"
void logCppSqliteException(const std::string& name, const qrn::cppsqlite::LowLevelException& e,
                           qrn::media::common::Loggable* loggable = nullptr);
void logCppSqliteExceptionHighlighted(const std::string& name, const qrn::cppsqlite::LowLevelException& e,
                                      qrn::media::common::Loggable* loggable = nullptr);
// "name caught Exception [text]"
void logException(const std::string& name, const std::exception& e,
                  qrn::media::common::Loggable* loggable = nullptr);
void logExceptionHighlighted(const std::string& name, const std::exception& e,
                             qrn::media::common::Loggable* loggable = nullptr);
// "name caught unknown Exception"
void logUnknownException(const std::string& name, qrn::media::common::Loggable* loggable = nullptr);
void logUnknownExceptionHighlighted(const std::string& name, qrn::media::common::Loggable* loggable = nullptr);

// Inside a catch block: logs the exception being handled in the form of its
// kind. Other exceptions than SQLite failures are always highlighted; SQLite
// failures only when sqliteHighlighted is set.
void logCurrentException(const std::string& name, qrn::media::common::Loggable* loggable, bool sqliteHighlighted);

// The text without trailing blanks, newlines, carriage returns and tabs.
std::string trimTrailingWhitespace(const std::string& text);

void logSqlQuery(const char* className, const char* methodName, const std::string& sql);
// Logs the statement's EXPLAIN QUERY PLAN rows (read by column name, so both
// the old and the 3.24+ column sets work).
void logQueryPlan(qrn::cppsqlite::Database& database, const char* className, const char* methodName,
                  const std::string& sql);
// Logs the statement's EXPLAIN opcodes.
void logQueryOpcodes(qrn::cppsqlite::Database& database, const char* className, const char* methodName,
                     const std::string& sql);

}}}
