/*
 * Runs a BEGIN and COMMIT pair; m_Committed and SQLite's autocommit state together decide whether
 * the destructor still has to roll back.
 */
#include "cppsqlite/WriteTransaction.h"

#include <exception>

#include "cppsqlite/Fatal.h"

namespace qrn { namespace cppsqlite {

Database::WriteTransaction::WriteTransaction(Database& database)
    : m_CommitStatement(database.createStatement("COMMIT")), m_Committed(false), m_Database(&database)
{
    Statement begin = database.createStatement("BEGIN");
    // SQLite does not nest BEGIN, so a second transaction on the connection throws here.
    begin.execute();
}

Database::WriteTransaction::~WriteTransaction()
{
    if (m_Committed) {
        return;
    }
    // A closed connection has already ended the transaction.
    sqlite3* handle = m_Database->getHandle();
    // Autocommit is on when no transaction is open, as after an error for which SQLite rolled back
    // by itself.
    if (handle == nullptr || sqlite3_get_autocommit(handle) != 0) {
        return;
    }
    try {
        Statement rollback = m_Database->createStatement("ROLLBACK", false);
        m_Database->controlledExecutionOfStatement(rollback);
    } catch (const std::exception&) {
        CPPSQLITE_FATAL("FATAL - Unable to rollback transaction");
    }
}

void Database::WriteTransaction::commit()
{
    m_CommitStatement.execute();
    m_Committed = true;
}

}}
