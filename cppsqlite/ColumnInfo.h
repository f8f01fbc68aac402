// One column of a table as SQLite's table_info reports it.
#pragma once

#include <string>

namespace qrn { namespace cppsqlite {

struct ColumnInfo {
    std::string name;
    // The declared type in upper case; empty when none was declared.
    std::string type;
    bool notNull = false;
    // The default value's SQL text; empty when there is none.
    std::string defaultValue;
    bool primaryKey = false;

    bool operator==(const ColumnInfo& other) const
    {
        return name == other.name && type == other.type && notNull == other.notNull &&
               defaultValue == other.defaultValue && primaryKey == other.primaryKey;
    }
    bool operator!=(const ColumnInfo& other) const { return !(*this == other); }
};

}}
