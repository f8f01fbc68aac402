// Walks the tables of one schema of a connection, giving each table's
// description. Copying hands the walk over: the copy goes on where the
// source stood and the source has no further tables.
#pragma once

#include <string>

#include "common/types/SmartPtr.h"
#include "cppsqlite/Query.h"
#include "cppsqlite/TableInfo.h"

namespace qrn { namespace cppsqlite {

class Database;

class TableIterator {
public:
    TableIterator(const qrn::common::types::SmartPtr<Query>& query, Database* database, const std::string& schema)
        : m_Query(query), m_Database(database), m_Schema(schema) {}
    TableIterator(const TableIterator& other);
    TableIterator& operator=(const TableIterator& other) = default;

    bool hasNext() const { return !m_Query->atEnd(); }
    // The current table's description; throws LowLevelException "No further
    // tables in this database!" past the last one.
    TableInfo next();

private:
    mutable qrn::common::types::SmartPtr<Query> m_Query;
    Database* m_Database;
    std::string m_Schema;
};

}}
