/*
 * Carries the connection through opening, running SQL and closing. SQL text passes through
 * sqlite3_exec or through prepareStatement, whose result is wrapped in a VmHandlerBase and handed
 * out as a Query or Statement. Errors are copied out while SQLite's connection mutex is held and
 * thrown after the listener has been told. Closing first raises m_Closing, which makes new work
 * fail, then finalises the registered statements, and only then closes the handle. If that close
 * fails, m_Handle stays set and the destructor finishes the job.
 */
#include "cppsqlite/Database.h"

#include <cctype>
#include <cstdio>

#include "common/logging/Logger.h"
#include "cppsqlite/DatabaseClosingException.h"
#include "cppsqlite/Fatal.h"
#include "cppsqlite/LowLevelException.h"
#include "cppsqlite/SQLiteMutexGuard.h"
#include "cppsqlite/SqlName.h"
#include "cppsqlite/VmHandlerBase.h"

namespace qrn { namespace cppsqlite {

using qrn::common::logging::Logger;
using qrn::common::system::MutexGuard;
using qrn::common::types::SmartPtr;

namespace {
const int kOwnError = LowLevelException::CPPSQLITE_ERROR;

bool isUriUnreserved(unsigned char c)
{
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

bool startsWith(const std::string& text, const char* prefix)
{
    // A text shorter than the prefix compares unequal, so no length check is needed.
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}
}

Database::Database(bool withoutDummyQuery)
    : m_Closing(false), m_DummyQueryEnabled(!withoutDummyQuery), m_Handle(nullptr),
      m_ErrorListener(nullptr), m_ProgressRecord(nullptr), m_BusyTimeoutMs(DEFAULT_BUSY_TIMEOUT_MS) {}

Database::~Database()
{
    // Runs first because it finalises the registered statements, which needs the registry and the
    // handle intact.
    close();
    if (m_Handle.load() != nullptr) {
        // A statement made without registration still lives: SQLite frees
        // the connection once that statement is finalised.
        std::lock_guard<std::mutex> guard(m_InterruptMutex);
        sqlite3_close_v2(m_Handle.load());
        m_Handle = nullptr;
    }
    delete m_ProgressRecord;
    MutexGuard guard(m_HandleMutex);
    // A link can outlive this object through its other holders, so its back pointer is cleared
    // under the link's own lock before the registry lets go of it.
    for (auto& entry : m_Statements) {
        MutexGuard linkGuard(entry.second->getLock());
        entry.second->setDatabase(nullptr);
    }
    m_Statements.clear();
    myVm.reset();
}

std::string Database::fileUri(const std::string& path, const std::string& vfs)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    // The unsigned type keeps bytes above 127 from becoming negative, which isalnum and the shift
    // below could not take. Encoding also stops a '?' or '#' in the path from ending it early. For
    // example, "/a b" becomes "file:/a%20b?vfs=unix-excl", since a space is 0x20.
    for (unsigned char c : path) {
        if (isUriUnreserved(c)) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0x0F];
        }
    }
    return uri + "?vfs=" + vfs;
}

void Database::open(const std::string& uri, int flags, const std::string& lockingMode, bool unqualifiedPragma)
{
    MutexGuard openCloseGuard(m_OpenCloseMutex);
    if (isOpen()) {
        throw LowLevelException(kOwnError, 0, "Database already open!", getFileName("main"));
    }
    if (lockingMode != "NORMAL" && lockingMode != "EXCLUSIVE") {
        throw LowLevelException("Invalid locking mode '" + lockingMode + "'", "NoOpenDatabase");
    }
    MutexGuard handleGuard(m_HandleMutex);
    m_Closing = false;
    // A "file:" name is a URI whatever SQLite's compile-time default says.
    int openFlags = startsWith(uri, "file:") ? (flags | SQLITE_OPEN_URI) : flags;
    sqlite3* handle = nullptr;
    int rc = sqlite3_open_v2(uri.c_str(), &handle, openFlags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails. Its error text belongs to that
        // handle, so it is copied before the close; closing a null handle does nothing.
        std::string message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
        sqlite3_close(handle);
        notifyListener(rc, false, uri);
        throw LowLevelException(rc, 0, message, "NoOpenDatabase");
    }
    m_Handle = handle;
    try {
        setBusyTimeout(m_BusyTimeoutMs);
        executeSql((unqualifiedPragma ? "PRAGMA locking_mode = " : "PRAGMA `main`.locking_mode = ") + lockingMode);
        if (m_DummyQueryEnabled) {
            createDummyQuery();
        }
    } catch (const LowLevelException&) {
        closeRaw();
        throw;
    } catch (...) {
        CPPSQLITE_FATAL("Database::open Caught unexpected exception");
    }
}

void Database::closeRaw()
{
    // The dummy statement goes first, since sqlite3_close refuses a connection that still has
    // statements.
    myVm.reset();
    std::lock_guard<std::mutex> guard(m_InterruptMutex);
    sqlite3_close(m_Handle.load());
    m_Handle = nullptr;
}

void Database::close()
{
    MutexGuard openCloseGuard(m_OpenCloseMutex);
    // Set before finalizeAll, which returns at once unless the flag is up. From here on
    // checkOpen(true) also turns away new statements and SQL from other threads.
    m_Closing = true;
    finalizeAll(true);
    MutexGuard handleGuard(m_HandleMutex);
    try {
        if (isOpen()) {
            closeHandle();
        }
    } catch (const LowLevelException&) {
        // With the dummy query off, a failed close is swallowed here: m_Handle stays set and
        // isOpen keeps returning true.
        CPPSQLITE_ASSERT(!m_DummyQueryEnabled, "Close failed");
    } catch (...) {
        CPPSQLITE_FATAL("Database::close Caught unexpected exception");
    }
}

// Leaves m_Closing as it was, so after a failure, which reaches the caller as an exception, the
// connection goes on accepting work.
void Database::closeWithoutFinalizing()
{
    MutexGuard openCloseGuard(m_OpenCloseMutex);
    MutexGuard handleGuard(m_HandleMutex);
    if (isOpen()) {
        closeHandle();
    }
}

void Database::closeHandle()
{
    if (m_DummyQueryEnabled) {
        CPPSQLITE_ASSERT(myVm, "myVm null!");
        myVm.reset();
    }
    sqlite3* handle = m_Handle.load();
    int rc;
    {
        // Held across close and reset so that interrupt cannot use the handle while it is being
        // freed. On failure the handle remains valid and stays in m_Handle.
        std::lock_guard<std::mutex> guard(m_InterruptMutex);
        rc = sqlite3_close(handle);
        if (rc == SQLITE_OK) {
            m_Handle = nullptr;
            return;
        }
    }
    Logger logger("qrn.cppsqlite");
    if (logger.isEnabledFor(2)) {
        int open = 0;
        for (sqlite3_stmt* s = sqlite3_next_stmt(handle, nullptr); s != nullptr; s = sqlite3_next_stmt(handle, s)) {
            ++open;
        }
        logger.at(2) << "Closing Database has failed with code: " << rc << ". Number of open statements: " << open
                     << "\n";
    }
    // The close failed and the connection lives on, so the dummy query dropped above is put back
    // before throwing.
    if (m_DummyQueryEnabled) {
        createDummyQuery();
    }
    throwLastError(rc);
}

bool Database::isOpen() const
{
    // Takes the outer lock, so a thread holding only m_HandleMutex must not call this, or the lock
    // order is reversed. Code under that lock reads m_Handle directly, as checkOpen does.
    MutexGuard guard(m_OpenCloseMutex);
    return m_Handle.load() != nullptr;
}

sqlite3* Database::getHandle() const
{
    MutexGuard guard(m_HandleMutex);
    return m_Handle.load();
}

void Database::checkOpen(bool alsoWhenClosing) const
{
    // A missing handle is reported before the closing state, so a fully closed connection gives
    // LowLevelException and one still being closed gives DatabaseClosingException.
    if (m_Handle.load() == nullptr) {
        throw LowLevelException(kOwnError, 0, "Database not open", "");
    }
    if (alsoWhenClosing && m_Closing) {
        throw DatabaseClosingException("Database closing", "");
    }
}

std::string Database::contextName()
{
    MutexGuard guard(m_HandleMutex);
    return m_Handle.load() ? getFileName("main") : std::string();
}

void Database::throwLastError(int resultCode)
{
    sqlite3* handle = m_Handle.load();
    throw LowLevelException(resultCode, sqlite3_extended_errcode(handle), sqlite3_errmsg(handle),
                            getFileName("main"));
}

int Database::executeSql(const std::string& sql)
{
    MutexGuard guard(m_HandleMutex);
    checkOpen(true);
    sqlite3* handle = m_Handle.load();
    int rc;
    int extended;
    int changes;
    std::string message;
    {
        // SQLite keeps the change count and error state per connection, so they are read before
        // another thread can run a call that overwrites them. The guard ends before the listener
        // is called.
        SQLiteMutexGuard sqliteGuard(handle);
        char* error = nullptr;
        rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error);
        changes = sqlite3_changes(handle);
        extended = sqlite3_extended_errcode(handle);
        message = error ? error : (rc != SQLITE_OK ? sqlite3_errmsg(handle) : "");
        sqlite3_free(error);
    }
    if (rc != SQLITE_OK) {
        notifySqlError(rc, false);
        throw LowLevelException(rc, extended, message, getFileName("main"));
    }
    return changes;
}

sqlite3_stmt* Database::prepareStatement(const std::string& sql, bool alsoWhenClosing)
{
    checkOpen(alsoWhenClosing);
    sqlite3* handle = m_Handle.load();
    SQLiteMutexGuard sqliteGuard(handle);
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, &tail);
    if (rc != SQLITE_OK) {
        // Thrown while the guard is still held, so the error text is that of this prepare.
        throwLastError(rc);
    }
    return statement;
}

Query Database::executeQuery(const std::string& sql)
{
    MutexGuard guard(m_HandleMutex);
    sqlite3_stmt* statement = prepareStatement(sql, true);
    sqlite3* handle = m_Handle.load();
    // Empty or comment-only SQL prepares to a null statement without an error. It is never
    // stepped, and this starting value makes the result a Query already at its end.
    int rc = SQLITE_DONE;
    bool readOnly = true;
    std::string message;
    int extended = 0;
    {
        SQLiteMutexGuard sqliteGuard(handle);
        if (statement != nullptr) {
            rc = sqlite3_step(statement);
        }
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
            readOnly = sqlite3_stmt_readonly(statement) != 0;
            message = sqlite3_errmsg(handle);
            extended = sqlite3_extended_errcode(handle);
        }
    }
    // Built on the failure path too, after the statement's read-only flag and the error text have
    // been taken.
    SmartPtr<VmHandlerBase> vm(new VmHandlerBase(*this, statement, true));
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
        return Query(vm, rc == SQLITE_DONE);
    }
    notifySqlError(rc, readOnly);
    throw LowLevelException(rc, extended, message, getFileName("main"));
}

int Database::queryScalar(const std::string& sql)
{
    std::string text(sql);
    Query query = executeQuery(text);
    if (query.atEnd() || query.resultColumnCount() < 1) {
        // No lock is held here, so the file name comes from contextName, which locks for itself
        // and copes with a closed connection.
        throw LowLevelException(kOwnError, 0, "Invalid scalar query", contextName());
    }
    return query.readIntColumn(0, 0);
}

bool Database::isTableEmpty(const std::string& table)
{
    // The name is joined into the SQL text and cannot be bound as a parameter, hence the check.
    // LIMIT 1 ends the scan at the first row, and being at the end after one step means there was
    // none.
    requireName(table, true);
    return executeQuery("SELECT 1 FROM " + table + " LIMIT 1").atEnd();
}

int Database::getCacheSizeInBytes()
{
    return queryScalar("PRAGMA page_size") * queryScalar("PRAGMA cache_size");
}

void Database::executePragma(const std::string& text)
{
    requirePragma(text);
    // Prepared unregistered, so the statement is absent from m_Statements and finalizeAll does not
    // reach it.
    Statement statement = createStatement("PRAGMA " + text, false);
    controlledExecutionOfStatement(statement);
}

void Database::setJournalMode(const std::string& mode, const std::string& schema)
{
    requireName(schema, false);
    requireName(mode, false);
    executePragma(schema + ".journal_mode = " + mode);
}

Statement Database::createStatement(const std::string& sql, bool registered)
{
    // Held from prepare until the handler exists, so finalizeAll cannot copy the registry between
    // the two and miss a registered statement.
    MutexGuard guard(m_HandleMutex);
    sqlite3_stmt* statement = prepareStatement(sql, true);
    SmartPtr<VmHandlerBase> vm(new VmHandlerBase(*this, statement, registered));
    return Statement(vm, true);
}

void Database::requireName(const std::string& name, bool qualified)
{
    if (!(qualified ? SqlName::isQualifiedName(name) : SqlName::isIdentifier(name))) {
        throw LowLevelException("Invalid SQL name '" + name + "'", contextName());
    }
}

void Database::requirePragma(const std::string& text)
{
    if (!SqlName::isPragma(text)) {
        throw LowLevelException("Invalid PRAGMA '" + text + "'", contextName());
    }
}

void Database::registerVm(const DatabaseVMLinkPtr& link)
{
    CPPSQLITE_ASSERT(link, "NULL DatabaseVMLinkPtr");
    MutexGuard guard(m_HandleMutex);
    // insert keeps an existing entry, so a second registration under the same key shows up as
    // false instead of replacing the first link.
    bool inserted = m_Statements.insert(std::make_pair(link->getKey(), link)).second;
    CPPSQLITE_ASSERT(inserted, "Reregister for VM");
}

void Database::unregisterVm(const DatabaseVMLinkPtr& link)
{
    CPPSQLITE_ASSERT(link, "NULL DatabaseVMLinkPtr");
    MutexGuard guard(m_HandleMutex);
    CPPSQLITE_ASSERT(m_Statements.erase(link->getKey()) == 1, "Unregister for unknown VM");
}

void Database::finalizeAll(bool force)
{
    if (!m_Closing) {
        return;
    }
    // Makes statements running in other threads stop early, so the waits for the link locks below
    // stay short.
    interrupt();
    std::vector<DatabaseVMLinkPtr> links;
    {
        MutexGuard guard(m_HandleMutex);
        // The links are copied so that finalising runs without m_HandleMutex, and a handler that
        // unregisters itself cannot disturb the iteration.
        for (const auto& entry : m_Statements) {
            links.push_back(entry.second);
        }
    }
    for (const DatabaseVMLinkPtr& link : links) {
        MutexGuard linkGuard(link->getLock());
        // The handler may have gone since the copy was made; its link then holds null and is
        // skipped.
        if (link->getHandler() != nullptr) {
            link->getHandler()->finalize(force);
        }
    }
}

}}
