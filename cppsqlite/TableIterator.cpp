/*
 * Walks tables with a query that already stands on the current row, so a query at its end means no
 * table is left.
 */
#include "cppsqlite/TableIterator.h"

#include "cppsqlite/Database.h"
#include "cppsqlite/LowLevelException.h"

namespace qrn { namespace cppsqlite {

TableIterator::TableIterator(const TableIterator& other)
    : m_Query(other.m_Query), m_Database(other.m_Database), m_Schema(other.m_Schema)
{
    other.m_Query.reset(new Query());
}

TableInfo TableIterator::next()
{
    if (m_Query->atEnd()) {
        throw LowLevelException("No further tables in this database!", m_Database->contextName());
    }
    std::string name = m_Query->readTextColumn("name", "");
    TableInfo info = m_Database->getTableInfo(name, m_Schema);
    // Stepping comes last: if reading the description throws, the walk still stands on the same
    // table.
    m_Query->step();
    return info;
}

}}
