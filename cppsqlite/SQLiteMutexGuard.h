// Scoped holder of SQLite's own connection mutex (sqlite3_db_mutex). The
// connection and its statements hold it around preparing, binding, stepping
// and resetting, so that work of one statement on one thread is never
// interleaved with work on the same connection from another thread.
#pragma once

#include <sqlite3.h>

#include "common/props/Uncopyable.h"

namespace qrn { namespace cppsqlite {

class SQLiteMutexGuard : private qrn::common::props::Uncopyable {
public:
    explicit SQLiteMutexGuard(sqlite3* database);
    ~SQLiteMutexGuard();
    // Leaves the mutex early; the destructor then does nothing.
    void unlock();

private:
    sqlite3* m_pDatabase;
};

}}
