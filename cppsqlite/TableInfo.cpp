/*
 * Answers questions about a table's columns from a map keyed by column id, so walks go in
 * ascending id order.
 */
#include "cppsqlite/TableInfo.h"

#include "cppsqlite/LowLevelException.h"

namespace qrn { namespace cppsqlite {

const ColumnInfo& TableInfo::column(uint32_t id) const
{
    ColumnMap::const_iterator it = m_Columns.find(id);
    if (it == m_Columns.end()) {
        throw LowLevelException("Column index out-of-range!", "");
    }
    return it->second;
}

std::set<uint32_t> TableInfo::primaryKeyColumns() const
{
    std::set<uint32_t> ids;
    for (const auto& entry : m_Columns) {
        if (entry.second.primaryKey) {
            ids.insert(entry.first);
        }
    }
    return ids;
}

bool TableInfo::operator==(const TableInfo& other) const
{
    if (m_Columns.size() != other.m_Columns.size()) {
        return false;
    }
    // With equal sizes, finding each of this table's ids in the other proves that both have the
    // same ids, so no second pass is needed.
    for (const auto& entry : m_Columns) {
        ColumnMap::const_iterator it = other.m_Columns.find(entry.first);
        if (it == other.m_Columns.end() || it->second != entry.second) {
            return false;
        }
    }
    return true;
}

}}
