/*
 * Keeps binary records and configured attributes in two SQLite tables, each keyed by namespace and
 * key. open must succeed first, as it creates the tables the other methods use. Each operation
 * prepares its own statement, binds the values, steps once and frees it on return. A failing step
 * or exec leaves its SQLite text in m_LastError.
 */
#include "tools/persmaster/RecordStore.h"

#include <sqlite3.h>

namespace qrn { namespace tools { namespace persmaster {

namespace {

// A prepared statement freed at the end of the scope.
class Statement {
public:
    // If preparing fails, m_Stmt stays null. Stepping a null statement returns an error code, so
    // callers notice the failure at sqlite3_step, and finalizing null does nothing.
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &m_Stmt, nullptr); }
    ~Statement() { sqlite3_finalize(m_Stmt); }
    sqlite3_stmt* get() const { return m_Stmt; }

private:
    sqlite3_stmt* m_Stmt = nullptr;
};

}

RecordStore::~RecordStore()
{
    // SQLite usually hands out a handle even when opening fails, so it is closed here in that case
    // too. Closing null is harmless.
    sqlite3_close_v2(m_Db);
}

bool RecordStore::open(const std::string& path, std::string& error)
{
    if (sqlite3_open_v2(path.c_str(), &m_Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        error = m_Db ? sqlite3_errmsg(m_Db) : "out of memory";
        return false;
    }
    // Another process (the sqlite3 tool) may read while we write.
    sqlite3_busy_timeout(m_Db, 2000);
    if (!exec("CREATE TABLE IF NOT EXISTS records (namespace INTEGER NOT NULL, key INTEGER NOT NULL, "
              "data BLOB NOT NULL, PRIMARY KEY (namespace, key))") ||
        !exec("CREATE TABLE IF NOT EXISTS configured (namespace INTEGER NOT NULL, key INTEGER NOT NULL, "
              "attribute1 INTEGER, attribute2 INTEGER, attribute3 INTEGER, PRIMARY KEY (namespace, key))")) {
        error = m_LastError;
        return false;
    }
    return true;
}

bool RecordStore::exec(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(m_Db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // The text is copied before SQLite's own buffer is freed.
        m_LastError = message ? message : "unknown error";
        sqlite3_free(message);
        return false;
    }
    return true;
}

RecordStore::Result RecordStore::load(uint32_t nameSpace, uint32_t key, std::vector<uint8_t>& data)
{
    Statement select(m_Db, "SELECT data FROM records WHERE namespace = ?1 AND key = ?2");
    // Binding as 64 bits keeps large unsigned values positive: 0xFFFFFFFF is stored as 4294967295,
    // not -1.
    sqlite3_bind_int64(select.get(), 1, nameSpace);
    sqlite3_bind_int64(select.get(), 2, key);
    int rc = sqlite3_step(select.get());
    // The primary key allows one row at most, so a single step decides the result. data is left
    // untouched unless a row is found.
    if (rc == SQLITE_DONE) {
        return r_NotFound;
    }
    if (rc != SQLITE_ROW) {
        m_LastError = sqlite3_errmsg(m_Db);
        return r_Failed;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(select.get(), 0));
    int size = sqlite3_column_bytes(select.get(), 0);
    // The blob belongs to the statement and must be copied before select is finalized. For an
    // empty blob SQLite returns null with size 0, which leaves data empty.
    data.assign(bytes, bytes + size);
    return r_Done;
}

RecordStore::Result RecordStore::store(uint32_t nameSpace, uint32_t key, const uint8_t* data, uint32_t size)
{
    Statement insert(m_Db, "INSERT OR REPLACE INTO records (namespace, key, data) VALUES (?1, ?2, ?3)");
    sqlite3_bind_int64(insert.get(), 1, nameSpace);
    sqlite3_bind_int64(insert.get(), 2, key);
    // An empty record is an empty blob, not NULL.
    static const uint8_t c_Nothing = 0;
    // SQLite binds a null pointer as NULL whatever the size, and the NOT NULL column would refuse
    // it. The dummy byte gives a valid address while size 0 keeps it from being stored.
    sqlite3_bind_blob(insert.get(), 3, size ? data : &c_Nothing, static_cast<int>(size), SQLITE_TRANSIENT);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) {
        m_LastError = sqlite3_errmsg(m_Db);
        return r_Failed;
    }
    return r_Done;
}

RecordStore::Result RecordStore::declare(uint32_t nameSpace, uint32_t key, uint32_t attribute1, uint32_t attribute2,
                                         uint32_t attribute3)
{
    // Declaring the same pair again replaces all three attributes. The records table is not
    // touched, so a pair can be configured without having data.
    Statement insert(m_Db, "INSERT OR REPLACE INTO configured (namespace, key, attribute1, attribute2, attribute3) "
                           "VALUES (?1, ?2, ?3, ?4, ?5)");
    sqlite3_bind_int64(insert.get(), 1, nameSpace);
    sqlite3_bind_int64(insert.get(), 2, key);
    sqlite3_bind_int64(insert.get(), 3, attribute1);
    sqlite3_bind_int64(insert.get(), 4, attribute2);
    sqlite3_bind_int64(insert.get(), 5, attribute3);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) {
        m_LastError = sqlite3_errmsg(m_Db);
        return r_Failed;
    }
    return r_Done;
}

}}}
