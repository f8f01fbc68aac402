// The entry filter's list windows: a continuous fragment filled with a window
// of the filtered, sorted list (started at the nearest entry whose position
// is known, large filtered project-type lists walked through the scope
// table), and a loose fragment filled with the entries of an id list.
#include "lib/media/database/MetadataEntryFilter.h"

#include <algorithm>

#include "common/errors/Assert.h"
#include "cppsqlite/KeyedStatementCache.h"
#include "cppsqlite/Query.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/database/Connection.h"
#include "lib/media/database/JumpList.h"
#include "lib/media/database/MetadataTypeList.h"
#include "lib/media/database/QueryDiagnostics.h"

namespace qrn { namespace media { namespace database {

using qrn::cppsqlite::KeyedStatementCache;
using qrn::cppsqlite::Query;
using qrn::cppsqlite::Statement;

namespace {
const uint32_t kListBudgetMs = 400;
const uint32_t kDetailsBudgetMs = 200;

// Entry fragments take project types and playlists; titles go into track fragments and are checked
// by assertTrackType.
void assertEntryType(uint8_t targetTypeID)
{
    QRN_ASSERT_FATAL(targetTypeID >= MetadataTypeList::BuiltInTypeCount ||
                     targetTypeID == MetadataTypeList::BuiltInType_Playlist);
}

void assertTrackType(uint8_t targetTypeID)
{
    QRN_ASSERT_FATAL(targetTypeID == MetadataTypeList::BuiltInType_Title);
}

// Turns the entry into a TrackEntry, so that the shared list code and QueryInformation deal with a
// single reference type.
TrackEntry referenceOf(const MetadataEntry& entry)
{
    TrackEntry reference;
    reference.assignEntry(entry);
    return reference;
}
}

// The public overloads check that type and fragment fit together and then share one template body.
// Those templates are defined in this source file, so a further fragment type needs its overloads
// here as well.
void MetadataEntryFilter::getMetadataList(uint8_t targetTypeID, EntryFragment& results, int32_t referenceIndex,
                                          const MetadataEntry& reference, uint32_t entryCount,
                                          const SortOrder* sortOrder)
{
    assertEntryType(targetTypeID);
    getMetadataListGeneric(targetTypeID, results, referenceIndex, referenceOf(reference), entryCount, sortOrder);
}

void MetadataEntryFilter::getMetadataList(uint8_t targetTypeID, TrackFragment& results, int32_t referenceIndex,
                                          const TrackEntry& reference, uint32_t entryCount,
                                          const SortOrder* sortOrder)
{
    assertTrackType(targetTypeID);
    getMetadataListGeneric(targetTypeID, results, referenceIndex, reference, entryCount, sortOrder);
}

void MetadataEntryFilter::getEntryDetails(uint8_t targetTypeID, EntryFragment& results,
                                          const std::vector<uint32_t>& entryIDs)
{
    assertEntryType(targetTypeID);
    getEntryDetailsGeneric(targetTypeID, results, entryIDs);
}

void MetadataEntryFilter::getEntryDetails(uint8_t targetTypeID, TrackFragment& results,
                                          const std::vector<uint32_t>& entryIDs)
{
    assertTrackType(targetTypeID);
    getEntryDetailsGeneric(targetTypeID, results, entryIDs);
}

// The two readRow overloads are what lets the templates stay independent of the fragment type: the
// compiler picks the row rule from the type of results.
void MetadataEntryFilter::readRow(EntryFragment& results, Query& row, uint8_t targetTypeID,
                                  KeyedStatementCache& cache)
{
    results.addEntry(readMetadataEntry(row, targetTypeID, cache, true), 0);
}

void MetadataEntryFilter::readRow(TrackFragment& results, Query& row, uint8_t, KeyedStatementCache& cache)
{
    results.addEntry(readTrackEntry(row, cache, true), 0);
}

// Decides where the query starts, which way it reads and how many rows it skips first
// (ReferenceDistance). For a window at known positions it picks the start with the fewest rows to
// skip: the list start, the caller's reference or an entry from the jump list. The chosen
// direction may differ from the window's, and the caller has to handle that.
void MetadataEntryFilter::getNearestReference(QueryInformation& queryinfo, const TrackEntry& reference,
                                              int32_t referenceIndex, bool indexValid, bool ascending,
                                              uint32_t offset)
{
    queryinfo.ReferenceDistance = offset;
    if (!indexValid) {
        // A run after or before the reference entry, or from the list's end.
        queryinfo.Descending = !ascending;
        if (reference.getEntryID() != 0) {
            queryinfo.ReferenceDirection = ascending ? 0 : 1;
            queryinfo.UseReference = true;
            queryinfo.Reference = reference;
        } else {
            queryinfo.UseReference = false;
        }
        return;
    }
    // Nothing is nearer than the list start. A descending window at 0 covers just index 0, so
    // reading ascending serves it too.
    if (offset == 0) {
        queryinfo.UseReference = false;
        queryinfo.Descending = false;
        return;
    }
    // The window's lowest and highest index. With offset 100 and 62 rows, an ascending window
    // covers 100 to 161 and a descending one 39 to 100. Signed 64-bit arithmetic is needed because
    // first can fall below 0 when offset is smaller than max - 1.
    const int64_t max = queryinfo.MaxResultCount;
    const int64_t first = ascending ? offset : offset - max + 1;
    const int64_t last = ascending ? offset + max - 1 : offset;
    if (reference.getEntryID() != 0) {
        const int64_t r = referenceIndex;
        // A reference below the window is read upwards. At position 90 with first 100 the query
        // starts at 91 and skips the 9 rows 91 to 99. A reference inside the window is of no use,
        // as the run would miss the rows on its other side.
        if (r < first) {
            const int64_t d = first - r - 1;
            if (d < queryinfo.ReferenceDistance) {
                queryinfo.ReferenceDistance = static_cast<uint32_t>(d);
                queryinfo.ReferenceDirection = 0;
                queryinfo.UseReference = true;
                queryinfo.Reference = reference;
            }
        } else if (r > last) {
            // A reference above the window is read downwards. At 170 with last 161 the 8 rows 169
            // to 162 are skipped.
            const int64_t d = r - 1 - last;
            if (d < queryinfo.ReferenceDistance) {
                queryinfo.ReferenceDistance = static_cast<uint32_t>(d);
                queryinfo.ReferenceDirection = 1;
                queryinfo.UseReference = true;
                queryinfo.Reference = reference;
            }
        }
    }
    // Called after the caller's reference was tried, so the record already holds the distance to
    // beat.
    if (m_JumpList != nullptr) {
        m_JumpList->getNearestJumpEntryByBound(*this, queryinfo, static_cast<uint32_t>(std::max<int64_t>(first, 0)),
                                               static_cast<uint32_t>(last));
    }
    if (!queryinfo.UseReference) {
        // Read ascending from the list start up to the window's low end: the
        // caller turns a descending window around to start there.
        queryinfo.ReferenceDirection = 0;
        // Skips to the low end, not to offset: the descending window from 100 down to 39 skips 39
        // rows and reads upwards from there.
        queryinfo.ReferenceDistance = static_cast<uint32_t>(std::max<int64_t>(first, 0));
    }
    // The query reads away from its reference towards the window, so the sort direction follows
    // from the side the reference is on.
    queryinfo.Descending = queryinfo.ReferenceDirection != 0;
    QRN_ASSERT_FATAL(queryinfo.ReferenceDistance == std::max<int64_t>(first, 0) || queryinfo.UseReference);
}

// The old candidates go first; left in the table, they would be listed again in the next pass.
// Reference becomes an empty entry with id 0 if the candidate no longer exists, which the caller
// must check.
void MetadataEntryFilter::moveFilterScope(QueryInformation& queryinfo, uint32_t rowID)
{
    m_ClearScope.execute();
    m_ClearScope.reset();
    queryinfo.Reference = getEntryDetail(queryinfo, rowID, false);
}

// Works out how many rows the window can take, picks the start through getNearestReference and
// then either runs one query with an offset or walks the scope table in passes. The target type
// must not be filtered itself. Exceptions are logged and not passed on, and rows read before one
// stay in the fragment.
template <class Fragment>
void MetadataEntryFilter::getMetadataListGeneric(uint8_t targetTypeID, Fragment& results, int32_t referenceIndex,
                                                 const TrackEntry& reference, uint32_t entryCount,
                                                 const SortOrder* sortOrder)
{
    const uint32_t N = Fragment::N;
    const uint32_t H = N / 2;
    m_QueryTimer.start();
    QRN_ASSERT_FATAL(targetTypeID < m_FilterMaxCount);
    QRN_ASSERT_FATAL(m_FilterIDs[targetTypeID] == 0);
    QRN_ASSERT_FATAL(results.isContinous());
    // A window with valid indexes has to be empty, since it may be turned around below, and
    // elements already in it would then sit at wrong positions.
    QRN_ASSERT_FATAL(results.getElementCount() == 0 || !results.isIndexValid());
    bool useScope = false;
    try {
        const uint32_t room = N - results.getElementCount();
        uint32_t maxCount = room;
        uint32_t minCount = H;
        // Clips the window to the list. With 100 entries, an ascending window from 80 with room
        // for 62 asks for 20 rows; a descending one from 10 asks for the 11 rows 10 to 0.
        if (results.isIndexValid()) {
            const uint32_t start = results.getStartIndex();
            const uint32_t available =
                results.isAscending() ? (entryCount > start ? entryCount - start : 0) : start + 1;
            if (available < room) {
                maxCount = available;
                minCount = std::min(available, H);
            }
        }
        QueryInformation queryinfo;
        prepareQueryInfo(queryinfo, targetTypeID, minCount, maxCount, entryCount, sortOrder);
        queryinfo.Descending = !results.isAscending();
        getNearestReference(queryinfo, reference, referenceIndex, results.isIndexValid(), results.isAscending(),
                            results.getStartIndex());
        if (results.isAscending() != !queryinfo.Descending) {
            // The query runs the other way than the window: turn the empty
            // window around so that it covers the same indexes.
            const uint32_t start = results.getStartIndex();
            // With 62 rows, an ascending window at 100 becomes a descending one at 161, and a
            // descending one at 100 becomes an ascending one at 39.
            results.setStartIndex(queryinfo.Descending ? start + maxCount - 1 : start + 1 - maxCount);
            results.setDirection(!queryinfo.Descending);
            // After the turn the index first asked for is read last, so stopping at half a window
            // could miss it.
            minCount = maxCount;
        }
        if (!results.isIndexValid()) {
            // A run without indexes also has to be filled completely, unless the list ends first.
            minCount = maxCount;
        }
        queryinfo.MinResultCount = minCount;
        // Kept outside the try block, because the clean-up at the end needs it after an exception
        // too.
        useScope = queryinfo.UseScope;

        // Shared by all rows of this call, so that a lookup statement can be used again from row
        // to row.
        KeyedStatementCache cache;
        Statement scopeInsert;
        if (useScope) {
            scopeInsert = prepareNewFilterScope(queryinfo, "temp.FilterScope", "");
        }
        std::string sql;
        sql.reserve(256);
        prepareResultQuery(queryinfo, sql);
        Statement list = m_Connection->createStatement(sql);
        bool listEnded = false;
        uint32_t rowsRead = 0;
        for (;;) {
            if (useScope) {
                // Binds nothing in a first pass that starts at the end of the list, as there is no
                // reference yet.
                bindReference(queryinfo, scopeInsert, 1);
                const int inserted = scopeInsert.execute();
                // No candidates are left beyond the reference, so the walk has reached the end of
                // the list. Setting listEnded lets a run without indexes get its closing element
                // below.
                if (inserted == 0) {
                    m_Connection->getLogger()->log("MetadataEntryFilter::getMetadataList: lost results (empty scope)");
                    listEnded = true;
                    break;
                }
                // Must be read before anything else inserts on this connection. The insert ran in
                // list order, so this id is the point where the next pass continues.
                m_LastInsertRowID.step();
                const uint32_t lastCandidate = static_cast<uint32_t>(m_LastInsertRowID.readInt64Column(0));
                m_LastInsertRowID.reset();
                // SQLite does not accept new bindings on a statement that has run until it is
                // reset.
                scopeInsert.reset();
                scopeInsert.clearBindings();
                // The offset stays 0 here, because ReferenceDistance counts filtered rows and may
                // span several passes. With 30 to skip and 12 matches in this scope, the loop
                // below leaves 18 for the next pass.
                list.bind_int(1, 0);
                list.step();
                while (queryinfo.ReferenceDistance > 0 && !list.atEnd()) {
                    list.step();
                    --queryinfo.ReferenceDistance;
                }
                while (!list.atEnd() && !results.isFull()) {
                    readRow(results, list, targetTypeID, cache);
                    list.step();
                }
                // Enough rows for this call. The fragment may still have room, which spares
                // further passes when matches are rare.
                if (results.getElementCount() >= minCount) {
                    break;
                }
                // Ends the read on the scope table before moveFilterScope empties it, and makes
                // the statement ready for the next pass.
                list.reset();
                // The first insert was built without a reference and has no WHERE; repeated as it
                // is, it would fetch the same candidates again.
                if (!queryinfo.UseReference) {
                    // Later passes start after the last candidate.
                    queryinfo.UseReference = true;
                    queryinfo.ReferenceDirection = queryinfo.Descending ? 1 : 0;
                    scopeInsert = prepareNewFilterScope(queryinfo, "temp.FilterScope", "");
                    sql.clear();
                    prepareResultQuery(queryinfo, sql);
                    list = m_Connection->createStatement(sql);
                }
                moveFilterScope(queryinfo, lastCandidate);
                // The last candidate has vanished, so there is no place to go on from. listEnded
                // stays false, and the run is not marked as finished.
                if (queryinfo.Reference.getEntryID() == 0) {
                    m_Connection->getLogger()->log(
                        "MetadataEntryFilter::getMetadataList: lost results (missing last element)");
                    break;
                }
                continue;
            }
            // Without a scope the offset does the skipping inside SQLite, and a single statement
            // delivers the whole window.
            list.bind_int64(1, queryinfo.ReferenceDistance);
            bindReference(queryinfo, list, 1);
            queryinfo.ReferenceDistance = 0;
            list.step();
            while (!list.atEnd() && !results.isFull()) {
                readRow(results, list, targetTypeID, cache);
                ++rowsRead;
                list.step();
            }
            listEnded = list.atEnd();
            break;
        }
        // For a run the LIMIT equals the free room, so a statement that ends with space left has
        // met the real end of the list. The empty entry marks that for the reader of the fragment.
        if (!results.isIndexValid() && !results.isFull() && listEnded) {
            // The run ends here.
            results.addEntry(typename Fragment::Entry(), 0);
        }
        // Only a window that got fewer rows than it asked for is worth a
        // line: a full window always ends its statement at the LIMIT.
        if (!useScope && listEnded && rowsRead < queryinfo.MaxResultCount) {
            m_Connection->getLogger()->logLevel(4,
                "MetadataEntryFilter::getMetadataList1: QueryInformation.UseScope: %s, FilterStm.eof: %s, "
                "ResultCount: %u, QueryInformation.MaxResultCount: %u",
                "false", "true", results.getElementCount(), queryinfo.MaxResultCount);
        }
    } catch (...) {
        logCurrentException("MetadataEntryFilter::getMetadataList.1", m_Connection->getLogger(), true);
    }
    // Runs after a failure as well. Leftover candidates would show up in the next call's list or
    // clash with its inserts on the primary key. It has its own try block so that an error here is
    // logged too and does not leave the method.
    if (useScope) {
        try {
            m_ClearScope.execute();
            m_ClearScope.reset();
        } catch (...) {
            logCurrentException("MetadataEntryFilter::getMetadataList.2", m_Connection->getLogger(), true);
        }
    }
    m_QueryTimer.stop("getMetadataList", kListBudgetMs);
}

// Looks the ids up one at a time, in the order given. The filter plays no part: an entry is
// returned even if the current filter would hide it. Ids that no longer fit once the fragment is
// full are skipped without a negative element.
template <class Fragment>
void MetadataEntryFilter::getEntryDetailsGeneric(uint8_t targetTypeID, Fragment& results,
                                                 const std::vector<uint32_t>& entryIDs)
{
    QRN_ASSERT_FATAL(!results.isContinous());
    QRN_ASSERT_FATAL(!results.isIndexValid());
    m_QueryTimer.start();
    try {
        QueryInformation queryinfo;
        // The zero sizes rule out a scope, and neither an order nor a reference is needed for a
        // lookup by id.
        prepareQueryInfo(queryinfo, targetTypeID, 0, 0, 0, nullptr);
        std::string sql;
        sql.reserve(128);
        prepareSelectPart(queryinfo, sql);
        sql += " FROM " + queryinfo.TableName + " WHERE " + queryinfo.IDColumn + "=?1";
        Statement select = m_Connection->createStatement(sql);
        KeyedStatementCache cache;
        for (size_t i = 0; i < entryIDs.size() && !results.isFull(); ++i) {
            select.bind_int64(1, entryIDs[i]);
            select.step();
            if (!select.atEnd()) {
                readRow(results, select, targetTypeID, cache);
            } else {
                // Records that the id was looked up and not found, which differs from an id that
                // was never reached.
                results.addNegativeEntry(entryIDs[i]);
            }
            select.clearBindings();
            // The one prepared statement serves all ids and must be reset before the next one can
            // be bound.
            select.reset();
        }
    } catch (...) {
        // Ids after the failing one get no element at all, so a short fragment does not mean that
        // they are missing from the table.
        logCurrentException("MetadataEntryFilter::getEntryDetailsGeneric", m_Connection->getLogger(), false);
    }
    m_QueryTimer.stop("getEntryDetails", kDetailsBudgetMs);
}

}}}
