/*
 * Turns caught exceptions into log lines and dumps SQL statements with their query plan or
 * opcodes. The exception functions end in one of three helpers, one per line form, which use the
 * caller's logger with level and colour or, without one, the static logger. The two dumps put an
 * EXPLAIN prefix before the statement, so SQLite describes it instead of running it.
 */
#include "lib/media/database/QueryDiagnostics.h"

#include "cppsqlite/Database.h"
#include "cppsqlite/LowLevelException.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace media { namespace database {

using qrn::cppsqlite::Database;
using qrn::cppsqlite::LowLevelException;
using qrn::cppsqlite::Query;
using qrn::cppsqlite::Statement;
using qrn::media::common::Loggable;

namespace {
const int kWarning = 4;
const int kDefaultColour = 0;
const int kRed = 2;

// The format must take exactly two strings, the name and then the text. The static logger gets
// neither level nor colour, so highlighting shows only with a loggable.
void logCaught(Loggable* loggable, int colour, const char* format, const std::string& name, const char* text)
{
    if (loggable != nullptr) {
        loggable->logLevelColour(kWarning, colour, format, name.c_str(), text);
    } else {
        Loggable::logStatic(format, name.c_str(), text);
    }
}

// Kept apart from logCaught because this format has an integer, the error code, between its two
// strings.
void logCode(Loggable* loggable, int colour, const std::string& name, const LowLevelException& e)
{
    static const char kFormat[] = "%s caught cppsqlite Exception %d [%s]";
    std::string text = trimTrailingWhitespace(e.what());
    if (loggable != nullptr) {
        loggable->logLevelColour(kWarning, colour, kFormat, name.c_str(), e.getCode(), text.c_str());
    } else {
        Loggable::logStatic(kFormat, name.c_str(), e.getCode(), text.c_str());
    }
}

void logUnknown(Loggable* loggable, int colour, const std::string& name)
{
    if (loggable != nullptr) {
        loggable->logLevelColour(kWarning, colour, "%s caught unknown Exception", name.c_str());
    } else {
        Loggable::logStatic("%s caught unknown Exception", name.c_str());
    }
}

// An integer field of a plan row by column name; 0 when the column is absent.
int readNamedInt(const Query& row, const char* name, const char* oldName)
{
    int index = row.resultColumnIndex(name);
    // SQLite 3.24 renamed these columns: on an older library "id" is not found, the index is
    // negative and "selectid" is looked up instead.
    if (index < 0) {
        index = row.resultColumnIndex(oldName);
    }
    return index < 0 ? 0 : row.readIntColumn(index, 0);
}

// Takes the first step here, so the callers' loops test atEnd before they read a row and step only
// after it. The prefix covers just the first statement in sql. Exceptions from preparing or
// stepping are not caught and reach the caller of the dump.
Statement explain(Database& database, const std::string& prefix, const std::string& sql)
{
    Statement statement = database.createStatement(prefix + sql);
    statement.step();
    return statement;
}
}

void logCurrentException(const std::string& name, Loggable* loggable, bool sqliteHighlighted)
{
    try {
        // Rethrowing the active exception lets the handlers sort it by type; with no exception
        // active, this throw would end the program through std::terminate. Handlers are tried in
        // order, so the SQLite one stands first: a more general one would log the failure without
        // its code.
        throw;
    } catch (const LowLevelException& e) {
        logCode(loggable, sqliteHighlighted ? kRed : kDefaultColour, name, e);
    } catch (const std::exception& e) {
        logExceptionHighlighted(name, e, loggable);
    } catch (...) {
        logUnknownExceptionHighlighted(name, loggable);
    }
}

void logCppSqliteException(const std::string& name, const LowLevelException& e, Loggable* loggable)
{
    logCode(loggable, kDefaultColour, name, e);
}

void logCppSqliteExceptionHighlighted(const std::string& name, const LowLevelException& e, Loggable* loggable)
{
    logCode(loggable, kRed, name, e);
}

void logException(const std::string& name, const std::exception& e, Loggable* loggable)
{
    // The trimmed temporary lives until the end of the whole call expression, so the pointer stays
    // valid while the line is logged.
    logCaught(loggable, kDefaultColour, "%s caught Exception [%s]", name, trimTrailingWhitespace(e.what()).c_str());
}

void logExceptionHighlighted(const std::string& name, const std::exception& e, Loggable* loggable)
{
    logCaught(loggable, kRed, "%s caught Exception [%s]", name, trimTrailingWhitespace(e.what()).c_str());
}

void logUnknownException(const std::string& name, Loggable* loggable)
{
    logUnknown(loggable, kDefaultColour, name);
}

void logUnknownExceptionHighlighted(const std::string& name, Loggable* loggable)
{
    logUnknown(loggable, kRed, name);
}

std::string trimTrailingWhitespace(const std::string& text)
{
    // For "ab \n" the last kept character is at 1 and the first two characters are returned. Empty
    // or all-blank text gives npos and so an empty string.
    size_t end = text.find_last_not_of(" \n\r\t");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

void logSqlQuery(const char* className, const char* methodName, const std::string& sql)
{
    Loggable::logStatic("database::%s::%s: SQL Query [%s]", className, methodName, sql.c_str());
}

void logQueryPlan(Database& database, const char* className, const char* methodName, const std::string& sql)
{
    Loggable::logStatic("database::%s::%s: Query Plan [%s]", className, methodName, sql.c_str());
    for (Statement plan = explain(database, "EXPLAIN QUERY PLAN ", sql); !plan.atEnd(); plan.step()) {
        // The labels keep the old column names whichever set is read: with the newer one, selectid
        // shows id, order shows parent and from shows notused.
        Loggable::logStatic(" - %s (selectid: %d, order: %d, from: %d)",
                            plan.readTextColumn(plan.resultColumnIndex("detail"), "").c_str(),
                            readNamedInt(plan, "id", "selectid"), readNamedInt(plan, "parent", "order"),
                            readNamedInt(plan, "notused", "from"));
    }
}

void logQueryOpcodes(Database& database, const char* className, const char* methodName, const std::string& sql)
{
    Loggable::logStatic("database::%s::%s: Query Opcodes [%s]", className, methodName, sql.c_str());
    Loggable::logStatic("   %4s %30s %2s %2s %2s %20s %2s %20s", "addr", "opcode", "p1", "p2", "p3", "p4", "p5",
                        "comment");
    // Opcode rows are read by position, unlike plan rows: columns 0 to 7 are addr, opcode, p1 to
    // p5 and comment. The field widths match those of the heading line above, so a change to one
    // needs the same change in the other.
    for (Statement ops = explain(database, "EXPLAIN ", sql); !ops.atEnd(); ops.step()) {
        Loggable::logStatic(" - %4d %30s %2d %2d %2d %20s %2d %20s", ops.readIntColumn(0, 0),
                            ops.readTextColumn(1, "").c_str(), ops.readIntColumn(2, 0), ops.readIntColumn(3, 0),
                            ops.readIntColumn(4, 0), ops.readTextColumn(5, "").c_str(), ops.readIntColumn(6, 0),
                            ops.readTextColumn(7, "").c_str());
    }
}

}}}
