// The entry filter's single-entry questions (an entry by id, a name, whether
// an entry passes the filter, its list position, its neighbour, the folder
// chain above an item) and the row rules by which a result row becomes a
// MetadataEntry or a TrackEntry with its extra record.
#include "lib/media/database/MetadataEntryFilter.h"

#include "common/errors/Assert.h"
#include "cppsqlite/KeyedStatementCache.h"
#include "cppsqlite/Query.h"
#include "lib/media/database/Connection.h"
#include "lib/media/database/ExtraInfoRequest.h"
#include "lib/media/database/JumpList.h"
#include "lib/media/database/MetadataEntryExtra.h"
#include "lib/media/database/MetadataType.h"
#include "lib/media/database/MetadataTypeList.h"
#include "lib/media/database/QueryDiagnostics.h"
#include "lib/media/database/StatementUse.h"

namespace qrn { namespace media { namespace database {

using qrn::cppsqlite::KeyedStatementCache;
using qrn::cppsqlite::Query;
using qrn::cppsqlite::Statement;

namespace {
const uint32_t kNameBudgetMs = 150;
const uint32_t kIncludesBudgetMs = 80;
const uint32_t kIndexBudgetMs = 300;
const uint32_t kNextBudgetMs = 100;
const uint32_t kDirectoryPathBudgetMs = 100;
const uint32_t kItemPathBudgetMs = 50;
// Folder chains are never deeper than the tree reader goes; a longer chain
// is a loop in a damaged database.
const uint32_t kMaxChainLength = 256;
}

// Null when no extra values are wanted or the request has no slots; readExtraInfo returns at once
// on a null record. getType does not check the id, so it must be below getTypeCount.
std::unique_ptr<MetadataEntryExtra> MetadataEntryFilter::createExtra(uint8_t targetTypeID, bool withExtra) const
{
    if (!withExtra || m_ExtraInfoRequest == nullptr || m_ExtraInfoRequest->getSlotCount() == 0) {
        return nullptr;
    }
    return m_TypeList.getType(targetTypeID)->createMetadataEntryExtra(m_ExtraInfoRequest);
}

// Expects a query already stepped onto a row, with the id in column 0, the name in column 1 and
// the extra columns from 2 on. The select list has to keep this order.
MetadataEntry MetadataEntryFilter::readMetadataEntry(Query& row, uint8_t targetTypeID, KeyedStatementCache& cache,
                                                     bool withExtra)
{
    const uint32_t id = static_cast<uint32_t>(row.readInt64Column(0));
    MetadataEntry entry(id, row.readTextColumn(1), createExtra(targetTypeID, withExtra));
    readExtraInfo(id, entry.getExtra(), row, 2, cache);
    return entry;
}

// Title rows hold five fixed columns, then one id column per project type, then the extra columns.
// With three project types, columns 5 to 7 fill ids[3] to ids[5] and the extras start at column 8.
// The first three ids belong to the built-in types and stay 0.
TrackEntry MetadataEntryFilter::readTrackEntry(Query& row, KeyedStatementCache& cache, bool withExtra)
{
    const uint8_t projectTypes = m_TypeList.getProjectTypeCount();
    std::vector<uint32_t> ids(projectTypes + MetadataTypeList::BuiltInTypeCount, 0);
    for (uint8_t i = 0; i < projectTypes; ++i) {
        ids[MetadataTypeList::BuiltInTypeCount + i] = static_cast<uint32_t>(row.readInt64Column(5 + i));
    }
    const uint32_t id = static_cast<uint32_t>(row.readInt64Column(0));
    TrackEntry entry(id, row.readTextColumn(1), row.readTextColumn(2),
                     createExtra(MetadataTypeList::BuiltInType_Title, withExtra), ids,
                     static_cast<uint32_t>(row.readIntColumn(3)) & 3u, static_cast<uint32_t>(row.readInt64Column(4)));
    readExtraInfo(id, entry.getExtra(), row, 5 + projectTypes, cache);
    return entry;
}

// The SQL is used only when the key has no statement yet; later calls get the first statement
// whatever text they pass. A key must therefore stand for the same SQL as long as the cache lives.
Statement& MetadataEntryFilter::lookupStatement(KeyedStatementCache& cache, int32_t key, const std::string& sql)
{
    Statement* statement = cache.get(key);
    if (statement == nullptr) {
        statement = new Statement(m_Connection->createStatement(sql));
        cache.put(key, statement);
    }
    return *statement;
}

// Codes from 256 on take the next column of the row, while lower codes run a lookup and take none:
// with firstColumn 2 and slots 256, 1, 258, column 2 goes to 256 and column 3 to 258. Lookups read
// ids that earlier slots stored in extra, so 256 must come before 1, and 258 and 259 before 2 and
// 3.
void MetadataEntryFilter::readExtraInfo(uint32_t entryID, MetadataEntryExtra* extra, Query& row, int firstColumn,
                                        KeyedStatementCache& cache)
{
    if (extra == nullptr || m_ExtraInfoRequest == nullptr || m_ExtraInfoRequest->getSlotCount() == 0) {
        return;
    }
    int column = firstColumn;
    int32_t key = 0;
    for (uint32_t i = 0; i < m_ExtraInfoRequest->getSlotCount(); ++i) {
        const uint32_t code = m_ExtraInfoRequest->getSlotCode(i);
        if (code >= 256) {
            // A value that is neither integer nor text, such as NULL, sets nothing, yet the column
            // is still counted so that the following slots stay aligned.
            const int type = row.resultValueType(column);
            if (type == SQLITE_INTEGER) {
                extra->setIntValue(code, row.readIntColumn(column));
            } else if (type == SQLITE_TEXT) {
                extra->setStringValue(code, row.readTextColumn(column));
            }
            ++column;
            continue;
        }
        // Counts lookup slots before any early break, so a slot has the same key on every row read
        // with one request. Sharing a cache between different requests could return the wrong
        // lookup's statement.
        const int32_t k = key++;
        switch (code) {
        case 0: {
            const std::string schema = Connection::CoverArtDatabaseName;
            Statement& lookup = lookupStatement(
                cache, k, "SELECT 1 FROM " + schema + ".CoverArts WHERE " + schema + ".CoverArts.AlbumID=?1");
            StatementUse use(lookup);
            lookup.bind_int64(1, entryID);
            lookup.step();
            extra->setIntValue(0, lookup.atEnd() ? 0 : 1);
            break;
        }
        case 1: {
            const int artist = extra->getIntValue(256);
            if (artist == 0) {
                break;
            }
            Statement& lookup = lookupStatement(cache, k, "SELECT Name FROM Artists WHERE ID=?1");
            StatementUse use(lookup);
            lookup.bind_int(1, artist);
            lookup.step();
            if (!lookup.atEnd()) {
                extra->setStringValue(1, lookup.readTextColumn(0));
            }
            break;
        }
        case 2: {
            if (extra->getIntValue(258) == 0) {
                break;
            }
            Statement& lookup =
                lookupStatement(cache, k, "SELECT Name,ParentDirectoryID FROM Directories WHERE ID=?1");
            std::vector<std::string> names;
            // Climbs to folder 0, which is looked up too before the loop ends, so its name, if it
            // has a row, leads the path. A missing row leaves parent at 0 and so also ends the
            // climb there. Folder 7 "Rock" under 3 "Music" under 0, with no row for 0, gives
            // "Music/Rock/".
            int64_t directory = extra->getIntValue(259);
            for (uint32_t depth = 0; depth < kMaxChainLength; ++depth) {
                int64_t parent = 0;
                {
                    StatementUse use(lookup);
                    lookup.bind_int64(1, directory);
                    lookup.step();
                    if (!lookup.atEnd()) {
                        names.push_back(lookup.readTextColumn(0));
                        parent = lookup.readInt64Column(1);
                    }
                }
                if (directory == 0) {
                    break;
                }
                directory = parent;
            }
            std::string path;
            for (auto name = names.rbegin(); name != names.rend(); ++name) {
                path += *name + "/";
            }
            extra->setStringValue(2, path);
            break;
        }
        case 3: {
            if (extra->getIntValue(258) == 0) {
                break;
            }
            Statement& lookup = lookupStatement(cache, k, "SELECT Name FROM Files WHERE DirectoryID=?1 AND ID=?2");
            StatementUse use(lookup);
            lookup.bind_int(1, extra->getIntValue(259));
            lookup.bind_int(2, extra->getIntValue(258));
            lookup.step();
            if (!lookup.atEnd()) {
                extra->setStringValue(3, lookup.readTextColumn(0));
            }
            break;
        }
        default: break;
        }
    }
}

TrackEntry MetadataEntryFilter::getEntryDetail(uint8_t targetTypeID, uint32_t entryID, bool withDetails)
{
    QueryInformation queryinfo;
    prepareQueryInfo(queryinfo, targetTypeID, 0, 0, 0, nullptr);
    return getEntryDetail(queryinfo, entryID, withDetails);
}

// An unknown id and a failed query both give an empty TrackEntry, so callers compare the returned
// id with the one they asked for. Id 0 is refused without a query, except for folders.
TrackEntry MetadataEntryFilter::getEntryDetail(const QueryInformation& queryinfo, uint32_t entryID, bool withDetails)
{
    const uint8_t type = queryinfo.TargetTypeID;
    if (entryID == 0 && type != MetadataTypeList::BuiltInType_Directory) {
        return TrackEntry();
    }
    try {
        // A plain non-title entry needs just id and name, so the shorter name query will do.
        // Titles need the full row for readTrackEntry.
        if (!withDetails && type != MetadataTypeList::BuiltInType_Title) {
            std::string name;
            if (getNameFromID(queryinfo, entryID, name)) {
                return TrackEntry(entryID, name, nullptr);
            }
            return TrackEntry();
        }
        std::string sql;
        sql.reserve(128);
        prepareSelectPart(queryinfo, sql);
        sql += " FROM " + queryinfo.TableName + " WHERE " + queryinfo.IDColumn + "=?1";
        Statement select = m_Connection->createStatement(sql);
        select.bind_int64(1, entryID);
        select.step();
        if (select.atEnd()) {
            return TrackEntry();
        }
        KeyedStatementCache cache;
        if (type == MetadataTypeList::BuiltInType_Title) {
            return readTrackEntry(select, cache, withDetails);
        }
        TrackEntry entry;
        entry.assignEntry(readMetadataEntry(select, type, cache, withDetails));
        return entry;
    } catch (...) {
        logCurrentException("MetadataEntryFilter::getEntryDetail", m_Connection->getLogger(), false);
    }
    return TrackEntry();
}

bool MetadataEntryFilter::getNameFromID(uint8_t targetTypeID, uint32_t entryID, std::string& name)
{
    QueryInformation queryinfo;
    prepareQueryInfo(queryinfo, targetTypeID, 0, 0, 0, nullptr);
    return getNameFromID(queryinfo, entryID, name);
}

// name is written only when a row is found and keeps its old value otherwise. Exceptions end in
// the catch block, so the timer is stopped after a failed query too.
bool MetadataEntryFilter::getNameFromID(const QueryInformation& queryinfo, uint32_t entryID, std::string& name)
{
    m_QueryTimer.start();
    bool found = false;
    try {
        std::string sql;
        sql.reserve(64);
        sql += "SELECT " + queryinfo.NameColumn + " FROM " + queryinfo.TableName + " WHERE " + queryinfo.IDColumn +
               "=?";
        Statement select = m_Connection->createStatement(sql);
        select.bind_int64(1, entryID);
        select.step();
        if (!select.atEnd()) {
            name = select.readTextColumn(0);
            found = true;
        }
    } catch (...) {
        logCurrentException("MetadataEntryFilter::getNameFromID", m_Connection->getLogger(), false);
        found = false;
    }
    m_QueryTimer.stop("getNameFromID", kNameBudgetMs);
    return found;
}

// The target type must carry no filter of its own, since the question is whether the entry passes
// the filters set on other types. A failed query counts as not included.
bool MetadataEntryFilter::includesEntryID(uint8_t targetTypeID, uint32_t entryID)
{
    QRN_ASSERT_FATAL(targetTypeID < m_FilterMaxCount);
    QRN_ASSERT_FATAL(m_FilterIDs[targetTypeID] == 0);
    bool included = false;
    m_QueryTimer.start();
    try {
        QueryInformation queryinfo;
        prepareQueryInfo(queryinfo, targetTypeID, 1, 1, 0, nullptr);
        // With no filter set, any id passes, and the table is not asked whether the entry exists.
        if (queryinfo.FilterCount == 0) {
            included = true;
        } else {
            queryinfo.UseScope = false;
            std::string sql;
            sql.reserve(256);
            sql += "SELECT 1 FROM " + queryinfo.TableName + " WHERE " + queryinfo.IDColumn + "=?1 " + " AND ";
            prepareFilterPart(queryinfo, sql);
            // prepareFilterPart leaves two brackets open for a foreign filter; they have to be
            // closed before the limit is appended.
            if (queryinfo.ForeignFilter) {
                sql += "))";
            }
            prepareLimitPart(sql, queryinfo.MaxResultCount, false);
            Statement select = m_Connection->createStatement(sql);
            select.bind_int64(1, entryID);
            select.step();
            included = !select.atEnd();
        }
    } catch (...) {
        logCurrentException("MetadataEntryFilter::includesEntryID", m_Connection->getLogger(), false);
        included = false;
    }
    m_QueryTimer.stop("includesEntryID", kIncludesBudgetMs);
    return included;
}

// Counts the entries that sort before the given one under the current filter, so the first has
// index 0. A jump list entry can serve as an anchor; then only the rows between the two are
// counted and the anchor's position is added. index is written only when the result is true.
bool MetadataEntryFilter::getIndexFromEntryID(uint8_t targetTypeID, const TrackEntry& entry,
                                              const SortOrder* sortOrder, uint32_t& index, bool useJumpList)
{
    m_QueryTimer.start();
    QRN_ASSERT_FATAL(m_FilterIDs[targetTypeID] == 0);
    bool found = false;
    try {
        if (entry.getEntryID() != 0) {
            QueryInformation queryinfo;
            prepareQueryInfo(queryinfo, targetTypeID, 0, 0, 0, sortOrder);
            queryinfo.Reference = entry;
            uint32_t anchorID = 0;
            uint32_t anchorIndex = 0;
            if (useJumpList && m_JumpList != nullptr) {
                m_JumpList->getJumpEntryBefore(*this, queryinfo, anchorID, anchorIndex);
                // The anchor itself is not among the counted rows, so it adds one: with the anchor
                // at 200 and six rows between, the result is 6 + 201 = 207.
                if (anchorID != 0) {
                    anchorIndex += 1;
                }
            }
            std::string sql;
            sql.reserve(256);
            sql += "SELECT COUNT(*) FROM " + queryinfo.TableName + " WHERE ";
            queryinfo.UseReference = true;
            prepareFilterPart(queryinfo, sql);
            if (queryinfo.ForeignFilter) {
                sql += "))";
            }
            // Without filters nothing stands between WHERE and the reference condition, and an AND
            // there would be a syntax error.
            if (queryinfo.FilterCount > 0) {
                sql += " AND ";
            }
            // Direction 0 selects rows after the reference and 1 those before it, so it is set
            // anew for each condition. The last argument, 1 for the anchor and 2 for the entry,
            // must match the one given to bindReference.
            if (anchorID != 0) {
                queryinfo.ReferenceDirection = 0;
                prepareReferenceQueryPart(queryinfo, sql, 1);
                sql += " AND ";
            }
            queryinfo.ReferenceDirection = 1;
            prepareReferenceQueryPart(queryinfo, sql, 2);
            Statement count = m_Connection->createStatement(sql);
            StatementUse use(count);
            // The entry is bound first because queryinfo.Reference still holds it; the next block
            // overwrites Reference with the anchor.
            bindReference(queryinfo, count, 2);
            bool anchorKept = true;
            if (anchorID != 0) {
                queryinfo.Reference = getEntryDetail(queryinfo, anchorID, false);
                bindReference(queryinfo, count, 1);
                // If the anchor's row can no longer be read, there is no position to count from,
                // so the lookup returns false instead of a wrong index.
                anchorKept = queryinfo.Reference.getEntryID() == anchorID;
            }
            if (anchorKept) {
                count.step();
                if (!count.atEnd()) {
                    index = static_cast<uint32_t>(count.readInt64Column(0)) + anchorIndex;
                    found = true;
                }
            }
        }
    } catch (...) {
        logCurrentException("MetadataEntryFilter::getIndexFromEntryID", m_Connection->getLogger(), false);
        found = false;
    }
    m_QueryTimer.stop("getIndexFromEntryID", kIndexBudgetMs);
    return found;
}

// Asks for the first row beyond the reference. Id 0 switches the reference off, which gives the
// first entry of the list, or the last when backwards. The end of the list, a missing reference
// and an error all give an empty entry.
MetadataEntry MetadataEntryFilter::getNextEntry(uint8_t targetTypeID, uint32_t entryID, bool backwards,
                                                const SortOrder* sortOrder)
{
    m_QueryTimer.start();
    MetadataEntry result;
    try {
        QueryInformation queryinfo;
        prepareQueryInfo(queryinfo, targetTypeID, 1, 1, 0, sortOrder);
        queryinfo.UseReference = entryID != 0;
        queryinfo.UseScope = false;
        queryinfo.Reference = getEntryDetail(queryinfo, entryID, false);
        if (queryinfo.Reference.getEntryID() == entryID) {
            // Going back needs the reversed order as well as the rows before the reference. In a
            // list A, B, C, D, stepping back from C selects A and B; descending order puts B
            // first, ascending order would return A.
            queryinfo.Descending = backwards;
            queryinfo.ReferenceDirection = backwards ? 1 : 0;
            queryinfo.ReferenceDistance = 0;
            std::string sql;
            sql.reserve(256);
            prepareResultQuery(queryinfo, sql);
            Statement next = m_Connection->createStatement(sql);
            StatementUse use(next);
            next.bind_int(1, 0);
            bindReference(queryinfo, next, 1);
            next.step();
            if (!next.atEnd()) {
                result = MetadataEntry(static_cast<uint32_t>(next.readInt64Column(0)), next.readTextColumn(1), nullptr);
            }
        }
    } catch (...) {
        logCurrentException("MetadataEntryFilter::getNextEntry", m_Connection->getLogger(), false);
        result = MetadataEntry();
    }
    m_QueryTimer.stop("getNextEntry", kNextBudgetMs);
    return result;
}

// Appends the parents, nearest first, without directoryID itself: for folder 7 under 3 under 0 the
// path gains 3 and 0. A missing row ends the climb, and after an error the ids already added stay.
void MetadataEntryFilter::getDirectoryPathBackwards(Connection* connection, uint32_t directoryID,
                                                    std::vector<uint32_t>& path)
{
    QueryTimer timer(connection->getLogger(), "MetadataEntryFilter");
    timer.start();
    try {
        Statement parent = connection->createStatement("SELECT ParentDirectoryID FROM Directories WHERE ID=?");
        int64_t directory = directoryID;
        for (uint32_t depth = 0; directory != 0 && depth < kMaxChainLength; ++depth) {
            StatementUse use(parent);
            parent.bind_int64(1, directory);
            parent.step();
            if (parent.atEnd()) {
                break;
            }
            directory = parent.readInt64Column(0);
            path.push_back(static_cast<uint32_t>(directory));
        }
    } catch (...) {
        logCurrentException("MetadataEntryFilter::getDirectoryPathBackwards", connection->getLogger(), false);
    }
    timer.stop("getDirectoryPathBackwards", kDirectoryPathBudgetMs);
}

// Adds the item's own folder and then its parents, so an item in folder 7 under 3 under 0 yields
// 7, 3, 0. An unknown rowID leaves path as it was. The table name is part of the SQL text because
// SQLite cannot bind identifiers.
void MetadataEntryFilter::getItemPathBackwards(Connection* connection, uint32_t rowID, std::vector<uint32_t>& path,
                                               const std::string& table)
{
    QueryTimer timer(connection->getLogger(), "MetadataEntryFilter");
    timer.start();
    std::string sql;
    sql.reserve(64);
    sql += "SELECT DirectoryID FROM " + table + " WHERE rowid=?";
    Statement select = connection->createStatement(sql);
    {
        StatementUse use(select);
        select.bind_int64(1, rowID);
        select.step();
        if (!select.atEnd()) {
            const uint32_t directory = static_cast<uint32_t>(select.readInt64Column(0));
            path.push_back(directory);
            getDirectoryPathBackwards(connection, directory, path);
        }
    }
    timer.stop("getItemPathBackwards", kItemPathBudgetMs);
}

void MetadataEntryFilter::getFilePathBackwards(Connection* connection, uint32_t rowID, std::vector<uint32_t>& path)
{
    getItemPathBackwards(connection, rowID, path, "Files");
}

void MetadataEntryFilter::getPlaylistPathBackwards(Connection* connection, uint32_t rowID,
                                                   std::vector<uint32_t>& path)
{
    getItemPathBackwards(connection, rowID, path, "Playlists");
}

}}}
