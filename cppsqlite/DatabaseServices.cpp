// Connection services of Database: settings, registrations, hooks, status,
// error reporting and the dummy query.
#include "cppsqlite/Database.h"

#include "common/errors/NotImplementedException.h"
#include "common/logging/Logger.h"
#include "cppsqlite/Fatal.h"
#include "cppsqlite/LowLevelException.h"
#include "cppsqlite/SQLiteMutexGuard.h"
#include "cppsqlite/VmHandlerBase.h"

namespace qrn { namespace cppsqlite {

using qrn::common::logging::Logger;
using qrn::common::system::MutexGuard;
using qrn::common::types::SmartPtr;

// Runs one SQLite call that returns a result code and throws for anything but SQLITE_OK. The two
// locks are taken in a fixed order, m_HandleMutex and then SQLite's own mutex, and both are still
// held in throwLastError, so another thread's call cannot replace the connection's error text
// first.
template <class Call>
void Database::lockedCall(const Call& call)
{
    MutexGuard guard(m_HandleMutex);
    checkOpen(true);
    SQLiteMutexGuard sqliteGuard(m_Handle.load());
    int rc = call(m_Handle.load());
    if (rc != SQLITE_OK) {
        throwLastError(rc);
    }
}

void Database::setBusyTimeout(int milliseconds)
{
    MutexGuard guard(m_HandleMutex);
    checkOpen(true);
    // Stored before SQLite is asked, so the member keeps the new value even when the call fails
    // and throws.
    m_BusyTimeoutMs = milliseconds;
    int rc = sqlite3_busy_timeout(m_Handle.load(), milliseconds);
    if (rc != SQLITE_OK) {
        throwLastError(rc);
    }
}

void Database::releaseMemory()
{
    MutexGuard guard(m_HandleMutex);
    checkOpen(true);
    int rc = sqlite3_db_release_memory(m_Handle.load());
    if (rc != SQLITE_OK) {
        throwLastError(rc);
    }
}

// The value belongs to the connection, not to a statement: an insert by another thread on this
// connection changes it, and it is 0 before the first successful insert.
int64_t Database::lastInsertRowId()
{
    MutexGuard guard(m_HandleMutex);
    checkOpen(true);
    return sqlite3_last_insert_rowid(m_Handle.load());
}

// Returns the argument given with the previous hook, so a caller can recover it; a null callback
// removes the hook. SQLite has room for one hook per connection.
void* Database::setUpdateHook(void (*callback)(void*, int, const char*, const char*, sqlite3_int64), void* argument)
{
    MutexGuard guard(m_HandleMutex);
    checkOpen(true);
    return sqlite3_update_hook(m_Handle.load(), callback, argument);
}

void Database::loadExtension(const std::string& file)
{
    MutexGuard guard(m_HandleMutex);
    checkOpen(true);
    sqlite3* handle = m_Handle.load();
    char* error = nullptr;
    int rc = sqlite3_load_extension(handle, file.c_str(), nullptr, &error);
    if (rc != SQLITE_OK) {
        // SQLite allocates the error text, so it is copied before being freed. It may be null, in
        // which case the connection's last message serves, and sqlite3_free accepts null.
        std::string message = error ? error : sqlite3_errmsg(handle);
        sqlite3_free(error);
        throw LowLevelException(rc, sqlite3_extended_errcode(handle), message, getFileName("main"));
    }
}

// SQLite passes compare two UTF-8 buffers with their byte lengths, which need not end in a zero.
// No destructor is registered for the argument, so it must outlive the collation.
void Database::createCollation(const std::string& name, int (*compare)(void*, int, const void*, int, const void*),
                               void* argument)
{
    lockedCall([&](sqlite3* h) { return sqlite3_create_collation(h, name.c_str(), SQLITE_UTF8, argument, compare); });
}

// SQLite calls destroy on userData when the function is replaced or the connection closes, and
// also when the registration itself fails. A caller that catches the exception must therefore not
// free userData again.
void Database::createFunction(const std::string& name, int argumentCount,
                              void (*function)(sqlite3_context*, int, sqlite3_value**), void* userData,
                              void (*destroy)(void*))
{
    lockedCall([&](sqlite3* h) {
        return sqlite3_create_function_v2(h, name.c_str(), argumentCount, SQLITE_UTF8, userData, function, nullptr,
                                          nullptr, destroy);
    });
}

void Database::createAggregateFunction(const std::string& name, int argumentCount,
                                       void (*step)(sqlite3_context*, int, sqlite3_value**),
                                       void (*final)(sqlite3_context*))
{
    lockedCall([&](sqlite3* h) {
        // A null scalar function together with step and final is what makes this an aggregate. The
        // user data is null, so the callbacks have to keep their running state in SQLite's
        // aggregate context.
        return sqlite3_create_function(h, name.c_str(), argumentCount, SQLITE_UTF8, nullptr, nullptr, step, final);
    });
}

void Database::getTableColumnMetadata(const std::string& table, const std::string& column,
                                      std::string& declaredType, std::string& collation, bool& notNull,
                                      bool& primaryKey, bool& autoIncrement)
{
    lockedCall([&](sqlite3* h) {
        const char* type = nullptr;
        const char* collating = nullptr;
        int isNotNull = 0;
        int isPrimaryKey = 0;
        int isAutoIncrement = 0;
        int rc = sqlite3_table_column_metadata(h, nullptr, table.c_str(), column.c_str(), &type, &collating,
                                               &isNotNull, &isPrimaryKey, &isAutoIncrement);
        // The outputs change only on success. The strings belong to SQLite and are copied while
        // its mutex is held; a column without a declared type leaves declaredType as the caller
        // passed it.
        if (rc == SQLITE_OK) {
            if (type) {
                declaredType = type;
            }
            if (collating) {
                collation = collating;
            }
            notNull = isNotNull == 1;
            primaryKey = isPrimaryKey == 1;
            autoIncrement = isAutoIncrement == 1;
        }
        return rc;
    });
}

void Database::getStatus(int operation, int& current, int& highWater)
{
    // The final 0 asks SQLite not to reset the high-water mark, so reading the status does not
    // disturb later readings.
    lockedCall([&](sqlite3* h) { return sqlite3_db_status(h, operation, &current, &highWater, 0); });
}

int Database::getCacheUsed()
{
    int current = 0;
    int highWater = 0;
    getStatus(SQLITE_DBSTATUS_CACHE_USED, current, highWater);
    return current;
}

void Database::setProgressHandler(ProgressListener* listener, int operationCount, void* argument)
{
    MutexGuard guard(m_HandleMutex);
    sqlite3* handle = m_Handle.load();
    if (handle == nullptr) {
        return;
    }
    // The callback runs inside a step under SQLite's mutex: holding it here
    // keeps the record from being replaced under a running callback.
    SQLiteMutexGuard sqliteGuard(handle);
    // A null listener only unregisters the callback; the record stays until a later registration
    // replaces it.
    if (listener == nullptr) {
        sqlite3_progress_handler(handle, 0, nullptr, nullptr);
        return;
    }
    delete m_ProgressRecord;
    m_ProgressRecord = new ProgressRecord{listener, argument};
    sqlite3_progress_handler(handle, operationCount, &Database::progressHandler, this);
}

// Bridges SQLite's C callback to the listener. The constant 0 lets the running statement go on; a
// listener has no means of stopping it, since any other value would interrupt the statement.
int Database::progressHandler(void* database)
{
    Database* self = static_cast<Database*>(database);
    if (self != nullptr && self->m_ProgressRecord != nullptr && self->m_ProgressRecord->listener != nullptr) {
        self->m_ProgressRecord->listener->onProgress(self->m_ProgressRecord->argument);
    }
    return 0;
}

// Has its own mutex, so that it need not wait for a thread that holds m_HandleMutex or SQLite's
// mutex during long work. SQLite allows this call from another thread as long as the connection
// stays open meanwhile.
void Database::interrupt()
{
    std::lock_guard<std::mutex> guard(m_InterruptMutex);
    if (m_Handle.load() != nullptr) {
        sqlite3_interrupt(m_Handle.load());
    }
}

std::string Database::getFileName(const std::string& schema)
{
    MutexGuard guard(m_HandleMutex);
    checkOpen(false);
    const char* name = sqlite3_db_filename(m_Handle.load(), schema.c_str());
    // SQLite gives null for a schema that is not attached, which becomes an empty string here; a
    // memory or temporary database has an empty name as well.
    return name ? name : "";
}

// The first listener wins: while one is set, a second is refused with false and must wait for
// clearSqlErrorListener. The listener is not owned, as clearing only drops the pointer.
bool Database::setSqlErrorListener(SqlErrorListener* listener)
{
    MutexGuard guard(m_HandleMutex);
    if (m_ErrorListener != nullptr) {
        return false;
    }
    m_ErrorListener = listener;
    return true;
}

bool Database::clearSqlErrorListener()
{
    MutexGuard guard(m_HandleMutex);
    bool had = m_ErrorListener != nullptr;
    m_ErrorListener = nullptr;
    return had;
}

void Database::notifySqlError(int resultCode, bool readOnly)
{
    MutexGuard guard(m_HandleMutex);
    if (m_ErrorListener == nullptr) {
        return;
    }
    notifyListener(resultCode, readOnly, contextName());
}

// Compares with primary result codes only. A failed read has the primary code 10 (SQLITE_IOERR)
// and the extended code 266, and just the 10 would match here. The listener is called with
// m_HandleMutex held, so a slow callback delays other users of the connection.
void Database::notifyListener(int resultCode, bool readOnly, const std::string& fileName)
{
    MutexGuard guard(m_HandleMutex);
    if (m_ErrorListener == nullptr) {
        return;
    }
    if (resultCode == SQLITE_IOERR) {
        if (readOnly) {
            m_ErrorListener->onReadError(fileName);
        } else {
            m_ErrorListener->onWriteError(fileName);
        }
    } else if (resultCode == SQLITE_CORRUPT) {
        m_ErrorListener->onCorruption(fileName);
    }
}

// Sets the log callback for the whole process. SQLite accepts this only before it is initialised
// and answers SQLITE_MISUSE afterwards, so it must run before the first connection is opened. A
// failure is logged and then stops the process.
void Database::installSqlErrorHandler(void (*logFunction)(void*, int, const char*))
{
    int rc = sqlite3_config(SQLITE_CONFIG_LOG, logFunction, nullptr);
    if (rc == SQLITE_OK) {
        return;
    }
    Logger logger("qrn.cppsqlite");
    if (rc == SQLITE_MISUSE) {
        logger.at(5) << "installSqlErrorHandler"
                     << " failed because it has been used in a wrong way (return code was SQLITE_MISUSE)!\n";
    } else {
        logger.at(5) << "installSqlErrorHandler"
                     << " failed because of an error. SQLite error code was " << rc << ".";
    }
    CPPSQLITE_FATAL("Misuse of qrn::cppsqlite::Database::installSqlErrorHandler() detected. Please see "
                    "qrn.cppsqlite error log for further information.");
}

void Database::bindIntArrayToVirtualTable(const std::string&, const std::vector<int64_t>&)
{
    throw qrn::common::errors::NotImplementedException(
        "bindIntArrayToVirtualTable not implemented for regular SQLite");
}

void Database::createDummyQuery()
{
    sqlite3_stmt* statement = prepareStatement("PRAGMA CACHE_SIZE", false);
    // myVm takes the statement before the step, so the failure path only has to reset myVm.
    myVm.reset(new VmHandlerBase(*this, statement, false));
    sqlite3* handle = m_Handle.load();
    SQLiteMutexGuard sqliteGuard(handle);
    int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
        return;
    }
    // The message and the extended code are read before the mutex is released and before myVm is
    // reset, since later calls on the connection may overwrite them.
    std::string message = sqlite3_errmsg(handle);
    int extended = sqlite3_extended_errcode(handle);
    // notifySqlError takes m_HandleMutex, which elsewhere comes before SQLite's mutex; keeping
    // this one would reverse the order and risk a deadlock.
    sqliteGuard.unlock();
    notifySqlError(rc, true);
    myVm.reset();
    throw LowLevelException(rc, extended, message, getFileName("main"));
}

// Both callers hold m_OpenCloseMutex and m_HandleMutex. A failure here is fatal, and m_Closing is
// cleared only once the new dummy query stands.
void Database::recreateDummyQuery()
{
    try {
        createDummyQuery();
    } catch (const CppSqliteException& e) {
        Logger("qrn.cppsqlite").at(6) << "Failed to recreate dummy query, reason: " << e.what() << "\n";
        CPPSQLITE_FATAL("UNREACHED");
    } catch (...) {
        CPPSQLITE_FATAL("Unexpected exception");
    }
    m_Closing = false;
}

void Database::resetDummyQuery()
{
    if (!m_DummyQueryEnabled) {
        return;
    }
    MutexGuard openCloseGuard(m_OpenCloseMutex);
    MutexGuard handleGuard(m_HandleMutex);
    CPPSQLITE_ASSERT(myVm, "myVm null!");
    myVm.reset();
    recreateDummyQuery();
}

// Runs a schema change with the connection's other statements out of the way, because SQLite
// refuses to drop a table while a statement is still reading. The order is: set m_Closing,
// finalise the registered statements, drop the dummy query, step, then recreate the dummy query,
// which also clears m_Closing. Without a dummy query it is a plain step.
void Database::controlledExecutionOfStatement(Statement& statement)
{
    if (!m_DummyQueryEnabled) {
        statement.step();
        return;
    }
    MutexGuard openCloseGuard(m_OpenCloseMutex);
    m_Closing = true;
    finalizeAll(false);
    CPPSQLITE_ASSERT(myVm, "myVm null!");
    myVm.reset();
    try {
        statement.step();
    } catch (const qrn::common::errors::BaseException&) {
        // The dummy query is restored before the error goes on, so a failed drop does not leave
        // the connection marked as closing.
        MutexGuard handleGuard(m_HandleMutex);
        recreateDummyQuery();
        throw;
    } catch (...) {
        CPPSQLITE_FATAL("Database::controlledExecutionOfStatement Caught unexpected exception");
    }
    MutexGuard handleGuard(m_HandleMutex);
    recreateDummyQuery();
}

// Without a dummy query, running statements are merely interrupted. Otherwise they are finalised
// and m_Closing is still set on return; recreateDummyQuery clears it.
void Database::abortStatements()
{
    MutexGuard openCloseGuard(m_OpenCloseMutex);
    if (!m_DummyQueryEnabled) {
        interrupt();
        return;
    }
    m_Closing = true;
    finalizeAll(true);
}

}}
