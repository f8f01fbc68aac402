// The entry filter's object, its filter values and scope table, the query
// description and the assembly of every SQL text, the binding of the
// reference values and the count query.
#include "lib/media/database/MetadataEntryFilter.h"

#include "common/errors/Assert.h"
#include "cppsqlite/Query.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/database/Connection.h"
#include "lib/media/database/ExtraInfoRequest.h"
#include "lib/media/database/JumpList.h"
#include "lib/media/database/MetadataType.h"
#include "lib/media/database/QueryDiagnostics.h"
#include "lib/media/database/Settings.h"
#include "lib/media/database/SortOrder.h"

namespace qrn { namespace media { namespace database {

using qrn::cppsqlite::Query;
using qrn::cppsqlite::Statement;

namespace {
// Passed to the query timer when getEntryCount ends, on the failure path as well.
const uint32_t kCountBudgetMs = 400;

// The parameter number of sort column i of reference instance k. Up to two
// columns (and in the default order) it is (i + 2) * k; with more columns
// instance 2 would reuse numbers of instance 1, so its columns follow those
// of instance 1 instead.
uint32_t parameterNumber(uint32_t column, uint32_t columnCount, uint32_t instance)
{
    // Number 1 is never handed out, because the result query keeps it for its OFFSET. Two columns
    // give ?2 and ?3 for instance 1 and ?4 and ?6 for instance 2. A third column would take ?4 in
    // instance 1 and so meet the first column of instance 2.
    if (columnCount <= 2 || instance == 1) {
        return (column + 2) * instance;
    }
    // The shift by MaxSlotCount keeps the instances apart as long as a sort order has no more
    // columns than that. Column 0 of instance 2 gets 2 + MaxSlotCount.
    return column + 2 + SortOrder::MaxSlotCount * (instance - 1);
}
}

// The connection is used at once and must not be null. The weak lifetime handle lets the
// destructor find out whether the connection still exists. The type list is held by reference and
// has to outlive the filter.
MetadataEntryFilter::MetadataEntryFilter(Connection* connection, uint32_t identifier, JumpList* jumpList)
    : m_Connection(connection), m_ConnectionLifetime(connection->getLifetime()),
      m_QueryTimer(connection->getLogger(), "MetadataEntryFilter"),
      m_TypeList(connection->getSettings().m_TypeList), m_JumpList(jumpList), m_ExtraInfoRequest(nullptr),
      m_FilterMaxCount(m_TypeList.getTypeCount())
{
    // Sized here and not in the initializer list: m_FilterIDs is declared before m_FilterMaxCount,
    // so the count is not yet set when the vector is constructed.
    m_FilterIDs.assign(m_FilterMaxCount, 0);
    // An empty m_Identifier is the mark for "no scope table" that prepareQueryInfo and the
    // destructor test.
    if (identifier == 0) {
        return;
    }
    m_Identifier = std::to_string(identifier);
    // As INTEGER PRIMARY KEY, ForeignRowID is the table's rowid in SQLite. That is why
    // last_insert_rowid() returns the id of the last candidate inserted, which the scope walk in
    // getMetadataListGeneric relies on. Filters with the same identifier on one connection would
    // share the table, so live filters need different identifiers.
    m_Connection->executeSql("CREATE TEMPORARY TABLE IF NOT EXISTS temp.FilterScope" + m_Identifier +
                             "(ForeignRowID INTEGER PRIMARY KEY)");
    m_ClearScope = m_Connection->createStatement("DELETE FROM temp.FilterScope" + m_Identifier);
    m_LastInsertRowID = m_Connection->createStatement("SELECT last_insert_rowid()");
}

MetadataEntryFilter::~MetadataEntryFilter()
{
    // Both statements are released before the DROP, since SQLite refuses to drop a table while a
    // statement of the same connection is still reading.
    m_ClearScope.finalize();
    m_LastInsertRowID.finalize();
    // The temporary table goes with a destroyed connection.
    if (m_Identifier.empty() || m_ConnectionLifetime.expired()) {
        return;
    }
    // A destructor is noexcept by default, so an exception leaving it would end the process. A
    // failed DROP is therefore only logged.
    try {
        m_Connection->executeSql("DROP TABLE IF EXISTS temp.FilterScope" + m_Identifier);
    } catch (...) {
        logCurrentException("MetadataEntryFilter::~MetadataEntryFilter", m_Connection->getLogger(), false);
    }
}

// An entryID of 0 takes the filter off this type, because 0 means "not filtered" in m_FilterIDs.
// Built-in types are refused by the first assertion.
bool MetadataEntryFilter::setFilter(uint8_t targetTypeID, uint32_t entryID)
{
    QRN_ASSERT_FATAL(targetTypeID >= MetadataTypeList::BuiltInTypeCount);
    QRN_ASSERT_FATAL(targetTypeID < m_FilterMaxCount);
    const bool changed = m_FilterIDs[targetTypeID] != entryID;
    m_FilterIDs[targetTypeID] = entryID;
    return changed;
}

void MetadataEntryFilter::clearFilter()
{
    m_FilterIDs.assign(m_FilterMaxCount, 0);
}

bool MetadataEntryFilter::hasSameFilter(const MetadataEntryFilter& other) const
{
    return m_FilterIDs == other.m_FilterIDs;
}

void MetadataEntryFilter::copyFilter(const MetadataEntryFilter& other)
{
    // Runs over this filter's own size, which never changes, so m_FilterMaxCount stays a valid
    // bound for the ids.
    for (size_t i = 0; i < m_FilterIDs.size(); ++i) {
        m_FilterIDs[i] = i < other.m_FilterIDs.size() ? other.m_FilterIDs[i] : 0;
    }
}

// The stem is the base of the SQL names: stem plus "s" is the type's table, stem plus "ID" the
// column in Files that refers to it. A stem of Album gives Albums and AlbumID.
std::string MetadataEntryFilter::stemOf(uint8_t typeID) const
{
    return m_TypeList.getType(typeID)->getNameStem();
}

// Starts from a fresh record and settles what depends on the type, the filter and the list size.
// Reference, direction and Descending keep their defaults here; callers that need them set them
// afterwards, before the SQL is built.
void MetadataEntryFilter::prepareQueryInfo(QueryInformation& queryinfo, uint8_t targetTypeID, uint32_t minResultCount,
                                           uint32_t maxResultCount, uint32_t resultSize, const SortOrder* sortOrder)
{
    QRN_ASSERT_FATAL(targetTypeID < m_FilterMaxCount);
    queryinfo = QueryInformation();
    uint8_t filterCount = 0;
    for (uint32_t id : m_FilterIDs) {
        filterCount += id != 0 ? 1 : 0;
    }
    queryinfo.FilterCount = filterCount;
    queryinfo.MinResultCount = minResultCount;
    queryinfo.MaxResultCount = maxResultCount;
    queryinfo.ResultSize = resultSize;
    queryinfo.TargetTypeID = targetTypeID;
    queryinfo.BuiltInTarget = targetTypeID <= MetadataTypeList::BuiltInType_Directory;
    // The filter columns are conditions on Files. A project type lives in its own table, so a
    // filter on it has to go through a subquery on Files, while titles take the conditions
    // directly.
    queryinfo.ForeignFilter = !queryinfo.BuiltInTarget && filterCount > 0;
    // Needs a filtered project type, a list above the threshold and a scope table. Callers that
    // pass a resultSize of 0, such as the count query, never get a scope.
    queryinfo.UseScope = queryinfo.ForeignFilter && resultSize > ScopeThreshold && !m_Identifier.empty();
    const std::string stem = stemOf(targetTypeID);
    queryinfo.TableName = stem + "s";
    if (targetTypeID == MetadataTypeList::BuiltInType_Title) {
        queryinfo.IDColumn = "rowid";
        queryinfo.NameColumn = "Title";
    } else if (targetTypeID == MetadataTypeList::BuiltInType_Playlist) {
        queryinfo.IDColumn = "rowid";
        queryinfo.NameColumn = "Name";
        // Playlists cannot be filtered, so asking for them while a filter value is set is a caller
        // error.
        QRN_ASSERT_FATAL(queryinfo.FilterCount == 0);
    } else {
        // Directories land here too, although they count as built in.
        queryinfo.IDColumn = "ID";
        queryinfo.NameColumn = "Name";
        queryinfo.ForeignIDColumn = stem + "ID";
    }
    if (sortOrder != nullptr) {
        // An order without columns would leave an ORDER BY with nothing after it.
        QRN_ASSERT_FATAL(sortOrder->getColumnCount() > 0);
        if (resultSize > ScopeThreshold) {
            m_Connection->getLogger()->logLevel(
                4, "Database WARNING: There was a external sort order specified while the result size (%u) is larger "
                   "than the scope threshold.It is quite likely that this will result in performance problems.",
                resultSize);
        }
    }
    // The pointer is stored, not a copy, so the sort order must live as long as the record is
    // used.
    queryinfo.ExternalSortOrder = sortOrder;
}

// Result columns are read by index, so their order is fixed: id, name, for titles the three extra
// fields and one id per project type, then the extra-info columns. A new column shifts the ones
// behind it for the code that reads the rows.
void MetadataEntryFilter::prepareSelectPart(const QueryInformation& queryinfo, std::string& sql)
{
    sql += "SELECT " + queryinfo.IDColumn + "," + queryinfo.NameColumn;
    if (queryinfo.TargetTypeID == MetadataTypeList::BuiltInType_Title) {
        sql += ",Name,FileFlags,TrackNumber";
        for (uint8_t i = 0; i < m_TypeList.getProjectTypeCount(); ++i) {
            sql += "," + m_TypeList.getProjectType(i)->getIdColumnName();
        }
    }
    if (m_ExtraInfoRequest == nullptr) {
        return;
    }
    // A slot with a code not listed here adds no column, so there can be fewer extra columns than
    // slots.
    for (uint32_t i = 0; i < m_ExtraInfoRequest->getSlotCount(); ++i) {
        switch (m_ExtraInfoRequest->getSlotCode(i)) {
        case 256: sql += ",ArtistID"; break;
        case 257: sql += ",CFLiteCoverLink"; break;
        case 258: sql += ",CFLiteFileID"; break;
        case 259: sql += ",CFLiteDirectoryID"; break;
        default: break;
        }
    }
}

// For a foreign filter this leaves two parentheses open, and the caller must append "))" after it.
// With stem Album and a genre filter of 3 the scoped form reads (EXISTS (SELECT 1 FROM Files WHERE
// AlbumID=Albums.ID AND GenreID=3.
void MetadataEntryFilter::prepareFilterPart(const QueryInformation& queryinfo, std::string& sql)
{
    if (queryinfo.ForeignFilter) {
        if (queryinfo.UseScope) {
            // This subquery runs once per candidate row, which stays affordable because the scope
            // table limits the candidates.
            sql += "(EXISTS (SELECT 1 FROM Files WHERE " + queryinfo.ForeignIDColumn + "=" + queryinfo.TableName +
                   "." + queryinfo.IDColumn + " AND ";
        } else {
            // In SQLite the unary plus keeps the term from being used for an index lookup, which
            // leaves the planner free to follow the sort order instead.
            sql += "+(" + queryinfo.IDColumn + " IN (SELECT " + "DISTINCT " + queryinfo.ForeignIDColumn +
                   " FROM Files WHERE ";
        }
    }
    if (queryinfo.FilterCount == 0) {
        return;
    }
    bool first = true;
    // Joins the set values with AND: artist 5 and genre 7 give ArtistID=5 AND GenreID=7.
    for (uint8_t i = 0; i < m_FilterMaxCount; ++i) {
        if (m_FilterIDs[i] == 0) {
            continue;
        }
        if (!first) {
            sql += " AND ";
        }
        first = false;
        sql += stemOf(i) + "ID=" + std::to_string(m_FilterIDs[i]);
    }
}

void MetadataEntryFilter::prepareOrderPart(const QueryInformation& queryinfo, std::string& sql)
{
    sql += " ORDER BY ";
    // The direction goes on every column, so a descending query returns exactly the reverse of the
    // ascending one. Reading backwards from a reference depends on that.
    const char* descending = queryinfo.Descending ? " DESC" : "";
    const SortOrder* order = queryinfo.ExternalSortOrder;
    if (order != nullptr) {
        for (uint32_t i = 0; i < order->getColumnCount(); ++i) {
            sql += (i == 0 ? "" : ",") + order->getColumnName(i) + descending;
        }
        return;
    }
    sql += queryinfo.NameColumn + descending;
    // Names of built-in entries may repeat, and rowid settles their order. Project types are
    // sorted by name alone.
    if (queryinfo.BuiltInTarget) {
        sql += std::string(",rowid") + descending;
    }
}

// Writes the condition for rows strictly beyond the reference in list order. Direction 0 means
// after it, any other value before it. Nothing is written without a reference, so the caller must
// not leave an open WHERE or AND in that case. bindReference has to supply the values under the
// same numbers.
void MetadataEntryFilter::prepareReferenceQueryPart(const QueryInformation& queryinfo, std::string& sql,
                                                    uint32_t referenceinstance)
{
    if (!queryinfo.UseReference) {
        return;
    }
    QRN_ASSERT_FATAL(referenceinstance != 0);
    const std::string op = queryinfo.ReferenceDirection == 0 ? " >" : " <";
    const std::string opp = queryinfo.ReferenceDirection == 0 ? " <" : " >";
    const uint32_t k = referenceinstance;
    const SortOrder* order = queryinfo.ExternalSortOrder;
    if (order == nullptr) {
        // For a title after the reference, instance 1 gives Title >= ?2 AND NOT (Title = ?2 AND
        // rowid <= ?3). A project type gets just Name > ?2.
        sql += queryinfo.NameColumn + op + (queryinfo.BuiltInTarget ? "=" : "") + " ?" + std::to_string(2 * k);
        if (queryinfo.BuiltInTarget) {
            sql += " AND NOT (" + queryinfo.NameColumn + " = ?" + std::to_string(2 * k) + " AND rowid" + opp +
                   "= ?" + std::to_string(3 * k) + ")";
        }
        return;
    }
    const uint32_t n = order->getColumnCount();
    sql += order->getColumnName(0) + op + (n > 1 ? "=" : "") + " ?" + std::to_string(parameterNumber(0, n, k));
    // Each round cuts out the rows that equal the reference in the first g columns but lie on its
    // wrong side in column g. Columns A, B, C give A >= ?2 AND NOT (A = ?2 AND B < ?3) AND NOT (A
    // = ?2 AND B = ?3 AND C <= ?4). The equality on the last column drops the reference itself,
    // along with rows that tie with it in all columns.
    for (uint32_t g = 1; g < n; ++g) {
        sql += " AND NOT (";
        for (uint32_t i = 0; i < g; ++i) {
            sql += order->getColumnName(i) + " = ?" + std::to_string(parameterNumber(i, n, k)) + " AND ";
        }
        sql += order->getColumnName(g) + opp + (g == n - 1 ? "=" : "") + " ?" +
               std::to_string(parameterNumber(g, n, k)) + ")";
    }
}

void MetadataEntryFilter::prepareLimitPart(std::string& sql, uint32_t count, bool withOffset)
{
    sql += " LIMIT " + std::to_string(count);
    if (withOffset) {
        // Parameter 1 belongs to the offset; a statement built with it needs that value bound
        // before it is stepped.
        sql += " OFFSET ?1";
    }
}

void MetadataEntryFilter::prepareResultQuery(const QueryInformation& queryinfo, std::string& sql)
{
    prepareSelectPart(queryinfo, sql);
    sql += " FROM " + queryinfo.TableName;
    if (queryinfo.FilterCount > 0 || queryinfo.UseReference || queryinfo.ForeignFilter || queryinfo.UseScope) {
        sql += " WHERE ";
    }
    prepareFilterPart(queryinfo, sql);
    if (queryinfo.ForeignFilter) {
        sql += "))";
    }
    // Joins the filter to whichever condition follows, the scope or the reference.
    if (queryinfo.FilterCount > 0 && (queryinfo.UseScope || queryinfo.UseReference)) {
        sql += " AND ";
    }
    // With a scope the reference is left out, because the candidates in the table were already
    // chosen beyond it by prepareNewFilterScope. The limit is then JumpRange, which is as many
    // rows as one scope can hold.
    if (queryinfo.UseScope) {
        QRN_ASSERT_FATAL(!m_Identifier.empty());
        sql += queryinfo.IDColumn + " IN (SELECT ForeignRowID FROM temp.FilterScope" + m_Identifier + ")";
    } else {
        prepareReferenceQueryPart(queryinfo, sql, 1);
    }
    prepareOrderPart(queryinfo, sql);
    prepareLimitPart(sql, queryinfo.UseScope ? JumpList::JumpRange : queryinfo.MaxResultCount, true);
}

// Takes the next JumpRange entries of the type's table in list order without applying the filter;
// the result query does that later. The ORDER BY also makes the last inserted row the last
// candidate in walking order. With a reference set, its values must be bound as instance 1 before
// each execution.
Statement MetadataEntryFilter::prepareNewFilterScope(const QueryInformation& queryinfo, const std::string& prefix,
                                                     const std::string& selectColumn)
{
    QRN_ASSERT_FATAL(!m_Identifier.empty());
    std::string sql;
    sql.reserve(128);
    sql += "INSERT INTO " + prefix + m_Identifier + " SELECT " +
           (selectColumn.empty() ? queryinfo.IDColumn : selectColumn) + " FROM " + queryinfo.TableName;
    if (queryinfo.UseReference) {
        sql += " WHERE ";
    }
    prepareReferenceQueryPart(queryinfo, sql, 1);
    prepareOrderPart(queryinfo, sql);
    prepareLimitPart(sql, JumpList::JumpRange, false);
    return m_Connection->createStatement(sql);
}

// The counterpart of prepareReferenceQueryPart: same branches, same parameter numbers. A change to
// one has to be made in the other.
void MetadataEntryFilter::bindReference(const QueryInformation& queryinfo, Statement& statement,
                                        uint32_t referenceinstance)
{
    if (!queryinfo.UseReference) {
        return;
    }
    QRN_ASSERT_FATAL(referenceinstance != 0);
    const uint32_t k = referenceinstance;
    const TrackEntry& reference = queryinfo.Reference;
    const SortOrder* order = queryinfo.ExternalSortOrder;
    if (order == nullptr) {
        statement.bind_text(static_cast<int>(2 * k), reference.getName());
        // A project type's text has no id parameter, and SQLite reports an error when a number
        // beyond the statement's highest is bound.
        if (queryinfo.BuiltInTarget) {
            statement.bind_int64(static_cast<int>(3 * k), reference.getEntryID());
        }
        return;
    }
    const uint32_t n = order->getColumnCount();
    // One bind per column is enough even where a number occurs several times in the text, since
    // equal numbers share their value.
    for (uint32_t i = 0; i < n; ++i) {
        const int parameter = static_cast<int>(parameterNumber(i, n, k));
        if (order->getDataType(i) == SortOrder::DataTypeText) {
            statement.bind_text(parameter, order->getDataTypeString(i, reference));
        } else if (order->getColumn(i) == SortOrder::SortColumnID) {
            // Ids are unsigned 32-bit values; bound as 64-bit, the upper half does not turn
            // negative.
            statement.bind_int64(parameter, reference.getEntryID());
        } else {
            statement.bind_int(parameter, order->getDataTypeInt32(i, reference));
        }
    }
}

uint32_t MetadataEntryFilter::getEntryCount(uint8_t targetTypeID)
{
    QRN_ASSERT_FATAL(targetTypeID < m_FilterMaxCount);
    QRN_ASSERT_FATAL(m_FilterIDs[targetTypeID] == MetadataTypeList::BuiltInType_Title);
    m_QueryTimer.start();
    uint32_t count = 0;
    try {
        QueryInformation queryinfo;
        prepareQueryInfo(queryinfo, targetTypeID, 0, 0, 0, nullptr);
        std::string sql;
        sql.reserve(256);
        sql += "SELECT COUNT(";
        // A filtered project type is counted through Files, for example COUNT(DISTINCT AlbumID)
        // with WHERE ArtistID=5, as many files can share one album. Clearing ForeignFilter makes
        // prepareFilterPart write the bare conditions instead of a subquery.
        if (!queryinfo.BuiltInTarget && queryinfo.FilterCount > 0) {
            sql += "DISTINCT " + queryinfo.ForeignIDColumn;
            queryinfo.ForeignFilter = false;
        } else {
            sql += "*";
        }
        sql += ") FROM ";
        // An unfiltered type other than titles is counted straight from its own table, so entries
        // without files are included.
        if (targetTypeID != MetadataTypeList::BuiltInType_Title && queryinfo.FilterCount == 0) {
            sql += queryinfo.TableName + " ";
        } else {
            sql += "Files ";
        }
        if (queryinfo.FilterCount > 0) {
            sql += "WHERE ";
        }
        prepareFilterPart(queryinfo, sql);
        if (queryinfo.ForeignFilter) {
            sql += "))";
        }
        Query query = m_Connection->executeQuery(sql);
        if (!query.atEnd()) {
            count = static_cast<uint32_t>(query.readInt64Column(0));
        }
    } catch (...) {
        // After a failure the caller sees the same 0 as for an empty list; the difference shows
        // only in the log.
        logCurrentException("MetadataEntryFilter::getEntryCount", m_Connection->getLogger(), true);
        count = 0;
    }
    m_QueryTimer.stop("getEntryCount", kCountBudgetMs);
    return count;
}

}}}
