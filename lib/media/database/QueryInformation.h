// The description of one list query of the media database: the listed type
// with its table and column names, counts and limits, the sort order, the
// reference entry the query continues from and the direction. The entry
// filter builds it for each operation (prepareQueryInfo), the operation
// adjusts reference, direction and distance, and the query parts are
// assembled from it. Lives for one operation.
#pragma once

#include <cstdint>
#include <string>

#include "lib/media/database/TrackEntry.h"

namespace qrn { namespace media { namespace database {

class SortOrder;

struct QueryInformation {
    // The caller's sort order, or nullptr for the default order.
    const SortOrder* ExternalSortOrder = nullptr;
    // The entry the query starts after (direction 0) or before (1).
    TrackEntry Reference;
    std::string TableName;
    std::string IDColumn;
    std::string NameColumn;
    std::string ForeignIDColumn;
    // Rows to skip after the reference or the list start.
    uint32_t ReferenceDistance = 0;
    uint32_t MaxResultCount = 0;
    uint32_t MinResultCount = 0;
    // Expected size of the whole result.
    uint32_t ResultSize = 0;
    uint8_t FilterCount = 0;
    uint8_t TargetTypeID = 0;
    bool Descending = false;
    uint8_t ReferenceDirection = 0;
    bool BuiltInTarget = false;
    // A project type listed under a filter: its condition text ends inside
    // two open parentheses, which the user of the text closes with "))".
    bool ForeignFilter = false;
    bool UseScope = false;
    bool UseReference = false;
};

}}}
