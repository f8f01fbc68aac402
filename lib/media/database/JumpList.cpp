/*
 * Builds sparse bookmarks and a letter index over a sorted SQLite entry list, so that a page deep
 * in the list can start near its place. Each build step reads rows after m_LastReferenceID, adds
 * the passing ones to m_AnalyzedCount and stores the reached position with the last entry id in a
 * temporary table. Steps repeat until a read finds no rows, the reference entry is gone or a
 * failure occurs. Lookups check that the entry of a stored target still exists before using it.
 * Table, counters and letters belong together and are cleared together.
 */
#include "lib/media/database/JumpList.h"

#include <algorithm>
#include <exception>

#include "common/errors/Assert.h"
#include "cppsqlite/Database.h"
#include "cppsqlite/LowLevelException.h"
#include "lib/media/database/IEntryQueryBuilder.h"
#include "lib/media/database/QueryDiagnostics.h"
#include "lib/media/database/QueryInformation.h"

namespace qrn { namespace media { namespace database {

using qrn::cppsqlite::LowLevelException;
using qrn::cppsqlite::Statement;

const uint32_t JumpList::JumpRange = 500;

namespace {
// The timer gets this value after the step has ended, so it cannot cut a step short.
const uint32_t kStepBudgetMs = 200;

// Logs a caught exception in the form of its kind on the logger.
void logCaught(const char* name, qrn::media::common::Loggable* logger)
{
    try {
        throw;
    } catch (const LowLevelException& e) {
        logCppSqliteException(name, e, logger);
    } catch (const std::exception& e) {
        logException(name, e, logger);
    } catch (...) {
        logUnknownException(name, logger);
    }
}
}

JumpList::JumpList(IMediaConnection& connection, uint32_t id)
    : m_Connection(connection), m_ConnectionLifetime(connection.getLifetime()),
      m_QueryTimer(connection.getLogger(), "JumpList"), m_AnalyzedCount(0),
      m_LastReferenceID(0), m_AlphaIndexPosition(0), m_StopOnCharacterSwitch(false), m_JumpListFull(false)
{
    prepareTable(id);
}

// The weak pointer tells whether the connection behind the reference still exists, so it is tested
// before m_Connection is touched. Exceptions have to end here, since one leaving a destructor
// terminates the program.
JumpList::~JumpList()
{
    // The temporary table goes with a destroyed connection.
    if (!isOperational() || m_ConnectionLifetime.expired()) {
        return;
    }
    try {
        m_Connection.getDatabase().executeSql("DROP TABLE IF EXISTS temp.JumpList" + m_Identifier);
    } catch (...) {
        logCaught("JumpList::~JumpList", m_Connection.getLogger());
    }
}

// isOperational tests for an empty m_Identifier, so id 0 returns before it is set and marks the
// list full, which tells callers that no build step is due.
void JumpList::prepareTable(uint32_t id)
{
    if (id == 0) {
        m_JumpListFull = true;
        return;
    }
    m_Identifier = std::to_string(id);
    const std::string table = "temp.JumpList" + m_Identifier;
    qrn::cppsqlite::Database& database = m_Connection.getDatabase();
    // The table comes before the statements, because SQLite resolves table names when it prepares
    // them. TargetRow is the rowid, so the nearest-row queries seek instead of scanning.
    database.executeSql("CREATE TEMPORARY TABLE IF NOT EXISTS " + table +
                        "(TargetRow INTEGER PRIMARY KEY, ReferenceID INTEGER)");
    m_ClearStatement = database.createStatement("DELETE FROM " + table);
    m_ClearStatement.reset();
    // A batch in which no row passes the filter yields the previous position again; REPLACE then
    // stores the newer reference id instead of failing on the key.
    m_InsertStatement = database.createStatement("INSERT OR REPLACE INTO " + table + " VALUES(?1,?2)");
    m_PreviousTargetQuery = database.createStatement("SELECT TargetRow,ReferenceID FROM " + table +
                                                     " WHERE TargetRow<?1 ORDER BY TargetRow DESC LIMIT 1");
    m_NextTargetQuery = database.createStatement("SELECT TargetRow,ReferenceID FROM " + table +
                                                 " WHERE TargetRow>?1 ORDER BY TargetRow LIMIT 1");
}

int JumpList::stepCreateJumpTarget(IEntryQueryBuilder& filter, uint8_t metadataType, uint32_t entryCount,
                                   const SortOrder* sortOrder)
{
    QRN_ASSERT_FATAL(isOperational());
    QRN_ASSERT_FATAL(!m_JumpListFull);
    m_QueryTimer.start();
    int result = 0;
    try {
        QueryInformation queryinfo;
        filter.prepareQueryInfo(queryinfo, metadataType, 0, 0, entryCount, sortOrder);
        bool referenceGone = false;
        if (m_LastReferenceID != 0) {
            queryinfo.Reference = filter.getEntryDetail(queryinfo, m_LastReferenceID, false);
            // A returned id other than the one asked for means that the entry no longer exists, so
            // there is no place to resume from.
            referenceGone = queryinfo.Reference.getEntryID() != m_LastReferenceID;
            queryinfo.UseReference = !referenceGone;
        }
        if (referenceGone) {
            // The list changed under the build: keep what was found.
            m_JumpListFull = true;
        } else {
            // Batch mode walks the unfiltered list in slices and reads the filter result as a
            // column, so the work of a step is bounded by rows read and not by how rarely the
            // filter matches.
            bool batchMode = queryinfo.FilterCount == 0 || entryCount >= IEntryQueryBuilder::ScopeThreshold;
            result = analyzeEntryList(filter, queryinfo, batchMode);
        }
    } catch (...) {
        logCaught("JumpList::stepCreateJumpTarget", m_Connection.getLogger());
        // Marking the list full keeps a failing step from being repeated; targets stored by
        // earlier steps stay usable.
        m_JumpListFull = true;
        result = 0;
    }
    m_QueryTimer.stop("stepCreateJumpTarget", kStepBudgetMs);
    return result;
}

// analyzeEntryList reads the columns by index: 0 is the filter result, 1 the entry id, 2 the start
// of the name. The reference parameters start at 1, as in its bindReference call.
std::string JumpList::buildAnalyzeQuery(IEntryQueryBuilder& filter, const QueryInformation& queryinfo,
                                        bool batchMode)
{
    std::string condition;
    filter.prepareFilterPart(queryinfo, condition);
    if (!condition.empty() && queryinfo.ForeignFilter) {
        // A foreign filter's condition arrives with two brackets still open; they must be closed
        // before more SQL follows.
        condition += "))";
    }
    std::string sql = "SELECT ";
    // In batch mode the first column tells whether the row passes the filter.
    if (batchMode && !condition.empty()) {
        sql += "(" + condition + "),";
    } else {
        sql += "1,";
    }
    sql += queryinfo.IDColumn + ",substr(" + queryinfo.NameColumn + ",1,2) FROM " + queryinfo.TableName;
    if (!batchMode && !condition.empty()) {
        sql += " WHERE " + condition;
        if (queryinfo.UseReference) {
            sql += " AND ";
        }
    } else if (queryinfo.UseReference) {
        sql += " WHERE ";
    }
    filter.prepareReferenceQueryPart(queryinfo, sql, 1);
    filter.prepareOrderPart(queryinfo, sql);
    if (batchMode) {
        // The limit counts rows read, not rows that pass: if 120 of 500 pass, the next step still
        // starts after the 500th row.
        filter.prepareLimitPart(sql, JumpRange, false);
    }
    return sql;
}

int JumpList::analyzeEntryList(IEntryQueryBuilder& filter, QueryInformation& queryinfo, bool batchMode)
{
    Statement query = m_Connection.getDatabase().createStatement(buildAnalyzeQuery(filter, queryinfo, batchMode));
    filter.bindReference(queryinfo, query, 1);
    query.step();
    // Only a step that gets no row at all completes the build: 800 unfiltered entries take one
    // step of 500, one of 300 and a third that finds the end.
    m_JumpListFull = query.atEnd();
    if (m_JumpListFull) {
        return 0;
    }
    std::vector<std::string> names;
    names.reserve(JumpRange);
    while (!query.atEnd()) {
        m_LastReferenceID = static_cast<uint32_t>(query.readIntColumn(1));
        // Rows that fail the filter move the reference on but take no place.
        if (query.readIntColumn(0) != 0) {
            names.push_back(query.readTextColumn(2));
        }
        query.step();
    }
    FirstLetterCountFunction countLetters = m_Connection.getFirstLetterCountFunction();
    QRN_ASSERT_FATAL(countLetters != nullptr);
    // The size is taken before the names are moved away. The letter function gets the count of the
    // earlier steps, so m_AnalyzedCount is raised only after the call.
    uint32_t counted = static_cast<uint32_t>(names.size());
    countLetters(m_Connection.getFirstLetterCountContext(), m_LetterTable, m_AnalyzedCount, std::move(names));
    m_AnalyzedCount += counted;
    // Before any entry was counted the position is -1.
    return insertJumpTarget(m_AnalyzedCount - 1, m_LastReferenceID);
}

int JumpList::insertJumpTarget(uint32_t targetRow, uint32_t referenceID)
{
    // The cast stores an unsigned 0 - 1 as -1, which sorts below position 0 and can therefore
    // serve as the target before any position.
    m_InsertStatement.bind_int(1, static_cast<int>(targetRow));
    m_InsertStatement.bind_int(2, static_cast<int>(referenceID));
    int changed = m_InsertStatement.execute();
    m_InsertStatement.clearBindings();
    m_InsertStatement.reset();
    return changed;
}

// Repeated calls page through the table: with 26 pairs and a count of 10 they return 10, 10, 6 and
// then 0.
uint32_t JumpList::getLetterMatchingIndexes(LetterPair* out, uint32_t count, bool restart)
{
    if (restart) {
        // The position goes back even when the checks below hand out nothing, which also meets the
        // precondition of setStopOnCharacterSwitch.
        m_AlphaIndexPosition = 0;
    }
    if (!isOperational() || out == nullptr || !m_StopOnCharacterSwitch || count == 0 || !m_JumpListFull) {
        return 0;
    }
    // This cannot wrap: the position grows only by pairs copied and returns to 0 wherever the
    // table is cleared or replaced.
    uint32_t available = static_cast<uint32_t>(m_LetterTable.size()) - m_AlphaIndexPosition;
    uint32_t n = std::min(count, available);
    std::copy_n(m_LetterTable.begin() + m_AlphaIndexPosition, n, out);
    m_AlphaIndexPosition += n;
    return n;
}

void JumpList::setStopOnCharacterSwitch(bool stop)
{
    QRN_ASSERT_FATAL(m_AlphaIndexPosition == 0);
    m_StopOnCharacterSwitch = stop && m_Connection.getFirstLetterCountFunction() != nullptr;
}

void JumpList::clearTable()
{
    m_ClearStatement.execute();
    m_ClearStatement.reset();
}

void JumpList::resetState()
{
    // The stop option goes too, so it has to be set again before letters can be read from a
    // rebuilt list.
    m_StopOnCharacterSwitch = false;
    m_AnalyzedCount = 0;
    m_LetterTable.clear();
    m_LastReferenceID = 0;
    m_AlphaIndexPosition = 0;
}

void JumpList::clearJumpList()
{
    if (isOperational()) {
        try {
            clearTable();
        } catch (...) {
            logCaught("JumpList::clearJumpList", m_Connection.getLogger());
        }
        m_JumpListFull = false;
    } else {
        // Without a table nothing can be built, and stepCreateJumpTarget asserts on such a list.
        m_JumpListFull = true;
    }
    resetState();
}

// Both lists must use the same connection, since SQLite shows a temporary table only to the
// connection that made it; otherwise the insert fails and this list is cleared.
void JumpList::copy(const JumpList& other)
{
    if (!isOperational() || !other.isOperational()) {
        clearJumpList();
        return;
    }
    bool failed = false;
    try {
        clearTable();
        m_Connection.getDatabase().executeSql("INSERT OR IGNORE INTO temp.JumpList" + m_Identifier +
                                              " SELECT * FROM temp.JumpList" + other.m_Identifier);
    } catch (...) {
        logCaught("JumpList::copy", m_Connection.getLogger());
        failed = true;
    }
    m_AlphaIndexPosition = 0;
    m_AnalyzedCount = other.m_AnalyzedCount;
    m_LastReferenceID = other.m_LastReferenceID;
    if (m_StopOnCharacterSwitch) {
        m_LetterTable = other.m_LetterTable;
    } else {
        m_LetterTable.clear();
    }
    m_JumpListFull = other.m_JumpListFull;
    // The state was taken over although rows may be missing, so everything is dropped and the
    // build starts again.
    if (failed) {
        clearJumpList();
    }
}

// The distance is the number of entries between target and range. With first 600, the target at
// 499 gives 599 - 499 = 100; with last 620, the target at 999 gives 999 - 620 - 1 = 378. A tie
// keeps the current reference.
bool JumpList::takeCloserTarget(Statement& query, uint32_t bound, bool before, QueryInformation& queryinfo,
                                uint32_t& candidate)
{
    query.bind_int(1, static_cast<int>(bound));
    query.step();
    bool taken = false;
    if (!query.atEnd()) {
        uint32_t targetRow = static_cast<uint32_t>(query.readIntColumn(0));
        uint32_t distance = before ? (bound - 1) - targetRow : targetRow - bound - 1;
        if (distance < queryinfo.ReferenceDistance) {
            queryinfo.ReferenceDistance = distance;
            queryinfo.UseReference = true;
            // Reading runs forward from a target before the range and backward from one behind it.
            queryinfo.ReferenceDirection = before ? 0 : 1;
            candidate = static_cast<uint32_t>(query.readIntColumn(1));
            taken = true;
        }
    }
    // SQLite accepts new bindings only on a reset statement, and both queries are reused by later
    // lookups.
    query.reset();
    query.clearBindings();
    return taken;
}

void JumpList::getNearestJumpEntryByBound(IEntryQueryBuilder& filter, QueryInformation& queryinfo, uint32_t first,
                                          uint32_t last)
{
    if (!isOperational()) {
        return;
    }
    QRN_ASSERT_FATAL(queryinfo.MaxResultCount < JumpRange);
    if (queryinfo.ReferenceDistance == 0) {
        return;
    }
    // 0 stands for no target taken, just as it does in m_LastReferenceID.
    uint32_t candidate = 0;
    takeCloserTarget(m_PreviousTargetQuery, first, true, queryinfo, candidate);
    if (queryinfo.ReferenceDistance != 0) {
        takeCloserTarget(m_NextTargetQuery, last, false, queryinfo, candidate);
    }
    if (candidate != 0) {
        queryinfo.Reference = filter.getEntryDetail(queryinfo, candidate, false);
        if (queryinfo.Reference.getEntryID() != candidate) {
            // The target's entry is gone: the caller counts instead.
            queryinfo.UseReference = false;
        }
    }
}

void JumpList::getJumpEntryBefore(IEntryQueryBuilder& filter, const QueryInformation& queryinfo,
                                  uint32_t& referenceID, uint32_t& targetRow)
{
    referenceID = 0;
    targetRow = 0;
    if (!isOperational()) {
        return;
    }
    // Works on a copy, so the caller's direction and reference flag stay as they are.
    QueryInformation before = queryinfo;
    before.ReferenceDirection = 1;
    before.UseReference = true;
    const std::string table = "temp.JumpList" + m_Identifier;
    // SQLite takes the bare ReferenceID from the row that holds the maximum, so both values belong
    // to one target. EXISTS drops targets whose entry has left the table.
    std::string sql = "SELECT MAX(TargetRow),ReferenceID FROM " + table + " WHERE EXISTS (SELECT 1 FROM " +
                      before.TableName + " WHERE " + before.IDColumn + "=" + table + ".ReferenceID AND ";
    filter.prepareReferenceQueryPart(before, sql, 1);
    sql += ")";
    Statement query = m_Connection.getDatabase().createStatement(sql);
    filter.bindReference(before, query, 1);
    query.step();
    // An aggregate without GROUP BY returns one row even when no target matches; its columns are
    // NULL then.
    if (!query.atEnd()) {
        targetRow = static_cast<uint32_t>(query.readIntColumn(0));
        referenceID = static_cast<uint32_t>(query.readIntColumn(1));
    }
    query.reset();
    query.clearBindings();
}

}}}
