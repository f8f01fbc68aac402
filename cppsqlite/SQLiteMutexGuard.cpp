/*
 * Pairs one enter with one leave on the connection's mutex; m_pDatabase is both the handle and the
 * sign that the mutex is still held.
 */
#include "cppsqlite/SQLiteMutexGuard.h"

#include "cppsqlite/Fatal.h"

namespace qrn { namespace cppsqlite {

SQLiteMutexGuard::SQLiteMutexGuard(sqlite3* database) : m_pDatabase(database)
{
    CPPSQLITE_ASSERT(m_pDatabase != nullptr, "m_pDatabase != NULL");
    // SQLite gives a mutex only in serialized threading mode; with another mode this condition is
    // false.
    CPPSQLITE_ASSERT(sqlite3_db_mutex(m_pDatabase) != nullptr, "sqlite3_db_mutex(m_pDatabase) != NULL");
    sqlite3_mutex_enter(sqlite3_db_mutex(m_pDatabase));
}

SQLiteMutexGuard::~SQLiteMutexGuard()
{
    unlock();
}

void SQLiteMutexGuard::unlock()
{
    if (m_pDatabase == nullptr) {
        return;
    }
    CPPSQLITE_ASSERT(sqlite3_db_mutex(m_pDatabase) != nullptr, "sqlite3_db_mutex(m_pDatabase) != NULL");
    sqlite3_mutex_leave(sqlite3_db_mutex(m_pDatabase));
    m_pDatabase = nullptr;
}

}}
