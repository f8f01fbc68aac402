// Turns the browse requests of one medium database (list the titles of one
// album of one artist, count the genres, find the entry after this one) into
// SQL and runs it. It holds the filter, one foreign id per metadata type,
// applied to every query; each query is described by a QueryInformation
// record and assembled from fixed text fragments in a fixed order. Filter
// ids are decimal literals in the text; names and other reference values
// are always bound parameters. Large filtered lists of project types are
// walked in windows of 500 candidates held in the temporary table
// temp.FilterScope<identifier>.
//
// The metadata entry cache owns one filter; the file-system player's
// database layer makes short-lived ones (identifier 0) for single lookups;
// the jump list uses the query-building side. Used by one thread at a time.
//
// Query building and counting are in MetadataEntryFilter.cpp, the entry
// lookups and the row rules in MetadataEntryFilterLookups.cpp, the list
// windows in MetadataEntryFilterLists.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cppsqlite/Statement.h"
#include "lib/media/database/CacheFragment.h"
#include "lib/media/database/IEntryQueryBuilder.h"
#include "lib/media/database/MetadataEntry.h"
#include "lib/media/database/QueryInformation.h"
#include "lib/media/database/QueryTimer.h"
#include "lib/media/database/TrackEntry.h"

namespace qrn { namespace cppsqlite { class KeyedStatementCache; class Query; } }

namespace qrn { namespace media { namespace database {

class Connection;
class ExtraInfoRequest;
class JumpList;
class MetadataTypeList;
class SortOrder;

typedef CacheFragment<MetadataEntry, 62> EntryFragment;
typedef CacheFragment<TrackEntry, 25> TrackFragment;

class MetadataEntryFilter : public IEntryQueryBuilder {
public:
    // identifier 0: no scope table (the filter then never walks scopes).
    // SQL failures while the scope table is made pass to the caller.
    MetadataEntryFilter(Connection* connection, uint32_t identifier, JumpList* jumpList);
    ~MetadataEntryFilter() override;

    MetadataEntryFilter(const MetadataEntryFilter&) = delete;
    MetadataEntryFilter& operator=(const MetadataEntryFilter&) = delete;

    // --- filter values ---
    // Only project types can filter; returns whether the value changed.
    bool setFilter(uint8_t targetTypeID, uint32_t entryID);
    void clearFilter();
    const std::vector<uint32_t>& getFilterIDs() const { return m_FilterIDs; }
    uint8_t getFilterMaxCount() const { return m_FilterMaxCount; }
    // The same number of filter ids and the same ids.
    bool hasSameFilter(const MetadataEntryFilter& other) const;
    // Copies the common prefix of the other's ids and sets the rest to 0.
    void copyFilter(const MetadataEntryFilter& other);
    void setExtraInfoRequest(const ExtraInfoRequest* request) { m_ExtraInfoRequest = request; }
    const ExtraInfoRequest* getExtraInfoRequest() const { return m_ExtraInfoRequest; }
    const std::string& getIdentifier() const { return m_Identifier; }

    // --- query building ---
    void prepareQueryInfo(QueryInformation& queryinfo, uint8_t targetTypeID, uint32_t minResultCount,
                          uint32_t maxResultCount, uint32_t resultSize, const SortOrder* sortOrder) override;
    void prepareSelectPart(const QueryInformation& queryinfo, std::string& sql);
    void prepareFilterPart(const QueryInformation& queryinfo, std::string& sql) override;
    void prepareOrderPart(const QueryInformation& queryinfo, std::string& sql) override;
    void prepareReferenceQueryPart(const QueryInformation& queryinfo, std::string& sql,
                                   uint32_t referenceinstance) override;
    void prepareLimitPart(std::string& sql, uint32_t count, bool withOffset) override;
    void prepareResultQuery(const QueryInformation& queryinfo, std::string& sql);
    // The insert of the next scope window's candidates into prefix+identifier.
    qrn::cppsqlite::Statement prepareNewFilterScope(const QueryInformation& queryinfo, const std::string& prefix,
                                                    const std::string& selectColumn);
    void bindReference(const QueryInformation& queryinfo, qrn::cppsqlite::Statement& statement,
                       uint32_t referenceinstance) override;
    // Entries of the type under the filter; 0 after a failure (logged).
    uint32_t getEntryCount(uint8_t targetTypeID);

    // --- entry lookups ---
    // Empty entry (id 0) when not found.
    TrackEntry getEntryDetail(uint8_t targetTypeID, uint32_t entryID, bool withDetails);
    TrackEntry getEntryDetail(const QueryInformation& queryinfo, uint32_t entryID, bool withDetails) override;
    bool getNameFromID(uint8_t targetTypeID, uint32_t entryID, std::string& name);
    bool getNameFromID(const QueryInformation& queryinfo, uint32_t entryID, std::string& name);
    // Always true without filter values.
    bool includesEntryID(uint8_t targetTypeID, uint32_t entryID);
    // The number of filtered entries before the entry in list order.
    bool getIndexFromEntryID(uint8_t targetTypeID, const TrackEntry& entry, const SortOrder* sortOrder,
                             uint32_t& index, bool useJumpList);
    // The entry after (backwards false) or before it; id 0: the first or
    // last entry. Empty entry when there is none.
    MetadataEntry getNextEntry(uint8_t targetTypeID, uint32_t entryID, bool backwards, const SortOrder* sortOrder);

    // The folders above a folder, a file or a playlist up to the root (the
    // last value is the root's parent 0).
    static void getDirectoryPathBackwards(Connection* connection, uint32_t directoryID, std::vector<uint32_t>& path);
    static void getItemPathBackwards(Connection* connection, uint32_t rowID, std::vector<uint32_t>& path,
                                     const std::string& table);
    static void getFilePathBackwards(Connection* connection, uint32_t rowID, std::vector<uint32_t>& path);
    static void getPlaylistPathBackwards(Connection* connection, uint32_t rowID, std::vector<uint32_t>& path);

    // --- list windows ---
    // Fills a continuous fragment: a window at list positions, or the run
    // after or before the reference entry.
    void getMetadataList(uint8_t targetTypeID, EntryFragment& results, int32_t referenceIndex,
                         const MetadataEntry& reference, uint32_t entryCount, const SortOrder* sortOrder);
    void getMetadataList(uint8_t targetTypeID, TrackFragment& results, int32_t referenceIndex,
                         const TrackEntry& reference, uint32_t entryCount, const SortOrder* sortOrder);
    // Fills a loose fragment with the entries of the ids (with details); an
    // id outside the table becomes a negative element.
    void getEntryDetails(uint8_t targetTypeID, EntryFragment& results, const std::vector<uint32_t>& entryIDs);
    void getEntryDetails(uint8_t targetTypeID, TrackFragment& results, const std::vector<uint32_t>& entryIDs);

    // Sets reference, distance and direction of a window query.
    void getNearestReference(QueryInformation& queryinfo, const TrackEntry& reference, int32_t referenceIndex,
                             bool indexValid, bool ascending, uint32_t offset);

private:
    template <class Fragment>
    void getMetadataListGeneric(uint8_t targetTypeID, Fragment& results, int32_t referenceIndex,
                                const TrackEntry& reference, uint32_t entryCount, const SortOrder* sortOrder);
    template <class Fragment>
    void getEntryDetailsGeneric(uint8_t targetTypeID, Fragment& results, const std::vector<uint32_t>& entryIDs);
    // The scope walk's next pass starts after the given candidate.
    void moveFilterScope(QueryInformation& queryinfo, uint32_t rowID);

    // Row rules: an entry row (id, name, extras) or a title row.
    MetadataEntry readMetadataEntry(qrn::cppsqlite::Query& row, uint8_t targetTypeID,
                                    qrn::cppsqlite::KeyedStatementCache& cache, bool withExtra);
    TrackEntry readTrackEntry(qrn::cppsqlite::Query& row, qrn::cppsqlite::KeyedStatementCache& cache,
                              bool withExtra);
    void readRow(EntryFragment& results, qrn::cppsqlite::Query& row, uint8_t targetTypeID,
                 qrn::cppsqlite::KeyedStatementCache& cache);
    void readRow(TrackFragment& results, qrn::cppsqlite::Query& row, uint8_t targetTypeID,
                 qrn::cppsqlite::KeyedStatementCache& cache);
    std::unique_ptr<MetadataEntryExtra> createExtra(uint8_t targetTypeID, bool withExtra) const;
    void readExtraInfo(uint32_t entryID, MetadataEntryExtra* extra, qrn::cppsqlite::Query& row, int firstColumn,
                       qrn::cppsqlite::KeyedStatementCache& cache);
    qrn::cppsqlite::Statement& lookupStatement(qrn::cppsqlite::KeyedStatementCache& cache, int32_t key,
                                               const std::string& sql);
    std::string stemOf(uint8_t typeID) const;

    Connection* m_Connection;
    std::weak_ptr<const void> m_ConnectionLifetime;
    QueryTimer m_QueryTimer;
    const MetadataTypeList& m_TypeList;
    std::string m_Identifier;
    JumpList* m_JumpList;
    const ExtraInfoRequest* m_ExtraInfoRequest;
    std::vector<uint32_t> m_FilterIDs;
    uint8_t m_FilterMaxCount;
    qrn::cppsqlite::Statement m_ClearScope;
    qrn::cppsqlite::Statement m_LastInsertRowID;
};

}}}
