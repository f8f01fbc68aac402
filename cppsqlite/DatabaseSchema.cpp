// Schema services of Database: write transactions, table checks and drops,
// table counts, table iteration and table descriptions. Schema names go into
// the SQL text only after the identifier check; table names are bound.
#include <cstdlib>

#include "cppsqlite/Database.h"
#include "cppsqlite/Fatal.h"
#include "cppsqlite/LowLevelException.h"
#include "cppsqlite/TableInfo.h"
#include "cppsqlite/TableIterator.h"
#include "cppsqlite/WriteTransaction.h"

namespace qrn { namespace cppsqlite {

using qrn::common::system::MutexGuard;
using qrn::common::types::SmartPtr;

namespace {
std::string upper(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}
}

SmartPtr<Database::WriteTransaction> Database::createWriteTransaction()
{
    MutexGuard guard(m_HandleMutex);
    return SmartPtr<WriteTransaction>(new WriteTransaction(*this));
}

bool Database::hasTable(const std::string& table, const std::string& schema)
{
    requireName(schema, false);
    Statement count =
        createStatement("SELECT COUNT(1) FROM `" + schema + "`.sqlite_master WHERE type='table' AND name=?1");
    count.bind_text(1, table);
    count.step();
    return !count.atEnd() && count.readIntColumn(0) == 1;
}

void Database::dropTable(const std::string& name)
{
    requireName(name, true);
    Statement drop = createStatement("DROP TABLE IF EXISTS " + name, false);
    controlledExecutionOfStatement(drop);
}

void Database::dropIndex(const std::string& name)
{
    requireName(name, true);
    Statement drop = createStatement("DROP INDEX IF EXISTS " + name, false);
    controlledExecutionOfStatement(drop);
}

int Database::tableCount(const std::string& schema)
{
    requireName(schema, false);
    return queryScalar("SELECT COUNT(1) FROM `" + schema + "`.sqlite_master WHERE type='table'");
}

TableIterator Database::getTableIterator(const std::string& schema)
{
    try {
        requireName(schema, false);
        Query tables = executeQuery("SELECT * FROM `" + schema + "`.sqlite_master WHERE type='table'");
        return TableIterator(SmartPtr<Query>(new Query(tables)), this, schema);
    } catch (const CppSqliteException&) {
        // A schema that is not attached (or a connection that is not usable)
        // has no tables to walk.
        return TableIterator(SmartPtr<Query>(new Query()), this, "");
    } catch (...) {
        CPPSQLITE_FATAL("Database::getTableIterator Caught unexpected exception");
    }
}

TableInfo Database::getTableInfo(const std::string& table, const std::string& schema)
{
    if (!hasTable(table, schema)) {
        throw LowLevelException("Table " + table + " does not exist!", contextName());
    }
    // The table-valued form takes the names as bound values, so a table name
    // read from a foreign file cannot change the statement.
    Statement rows = createStatement("SELECT * FROM pragma_table_info(?1, ?2)");
    rows.bind_text(1, table);
    rows.bind_text(2, schema);
    TableInfo::ColumnMap columns;
    for (rows.step(); !rows.atEnd(); rows.step()) {
        ColumnInfo column;
        column.name = rows.readTextColumn("name", "");
        column.type = upper(rows.readTextColumn("type", ""));
        column.notNull = rows.readIntColumn("notnull", 0) != 0;
        column.defaultValue = rows.readTextColumn("dflt_value", "");
        column.primaryKey = rows.readIntColumn("pk", 0) != 0;
        uint32_t id = static_cast<uint32_t>(std::atoi(rows.readTextColumn("cid", "").c_str()));
        columns[id] = column;
    }
    return TableInfo(table, columns);
}

}}
