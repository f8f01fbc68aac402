// The columns of one table by column id, as read by Database::getTableInfo.
// Two descriptions are equal when their columns are, whatever the tables
// are called, so a table can be checked against the layout it should have.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "cppsqlite/ColumnInfo.h"

namespace qrn { namespace cppsqlite {

class TableInfo {
public:
    typedef std::map<uint32_t, ColumnInfo> ColumnMap;

    TableInfo(const std::string& name, const ColumnMap& columns) : m_Name(name), m_Columns(columns) {}

    const std::string& name() const { return m_Name; }
    uint32_t columnCount() const { return static_cast<uint32_t>(m_Columns.size()); }
    // Each throws LowLevelException "Column index out-of-range!" for an id
    // the table does not have.
    const ColumnInfo& column(uint32_t id) const;
    const std::string& columnName(uint32_t id) const { return column(id).name; }
    const std::string& columnType(uint32_t id) const { return column(id).type; }
    bool isPrimaryKey(uint32_t id) const { return column(id).primaryKey; }
    std::set<uint32_t> primaryKeyColumns() const;

    bool operator==(const TableInfo& other) const;
    bool operator!=(const TableInfo& other) const { return !(*this == other); }

private:
    std::string m_Name;
    ColumnMap m_Columns;
};

}}
