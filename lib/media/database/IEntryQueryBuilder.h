// The query-building side of the media database's entry filter as the jump
// list uses it for its own queries: the query description of a list, the
// detail record of an entry, the text fragments of the filter condition, of
// the reference condition, of ORDER BY and of LIMIT, and the binding of the
// reference values. The media database's MetadataEntryFilter implements it.
#pragma once

#include <cstdint>
#include <string>

#include "lib/media/database/QueryInformation.h"
#include "lib/media/database/TrackEntry.h"

namespace qrn { namespace cppsqlite { class Statement; } }

namespace qrn { namespace media { namespace database {

class SortOrder;

class IEntryQueryBuilder {
public:
    // Expected list sizes above it are walked in windows; starts as the
    // jump range (500).
    static uint32_t ScopeThreshold;

    virtual ~IEntryQueryBuilder() = default;

    // Fills a fresh description of the filtered, sorted list of the type;
    // it starts with ReferenceDistance 0, direction 0 and UseReference off.
    virtual void prepareQueryInfo(QueryInformation& queryinfo, uint8_t targetTypeID, uint32_t minResultCount,
                                  uint32_t maxResultCount, uint32_t resultSize, const SortOrder* sortOrder) = 0;
    // The entry's record; its id differs from the one asked for (0) when the
    // entry is not in the list any more.
    virtual TrackEntry getEntryDetail(const QueryInformation& queryinfo, uint32_t entryID, bool withDetails) = 0;
    // Appends the condition of the active filters (nothing without any).
    virtual void prepareFilterPart(const QueryInformation& queryinfo, std::string& sql) = 0;
    // Appends, when UseReference is set, the condition that admits the rows
    // after (direction 0) or before (1) the reference entry.
    virtual void prepareReferenceQueryPart(const QueryInformation& queryinfo, std::string& sql,
                                           uint32_t referenceinstance) = 0;
    // Appends " ORDER BY " and the sort columns.
    virtual void prepareOrderPart(const QueryInformation& queryinfo, std::string& sql) = 0;
    // Appends " LIMIT " and the count, with " OFFSET ?1" when asked.
    virtual void prepareLimitPart(std::string& sql, uint32_t count, bool withOffset) = 0;
    // Binds the reference entry's sort values (nothing without UseReference).
    virtual void bindReference(const QueryInformation& queryinfo, qrn::cppsqlite::Statement& statement,
                               uint32_t referenceinstance) = 0;
};

}}}
