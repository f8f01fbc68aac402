/*
 * Runs SQLite calls on the shared statement under the handler's lock. Where SQLite's connection
 * mutex is needed too, it is taken second, after the statement check, since a finalised handler
 * has no connection handle to lock. restart and execute build the exception of a failed step under
 * the mutex, then release both locks before finalising or reporting.
 */
#include "cppsqlite/Statement.h"

#include <memory>

#include "cppsqlite/SQLiteMutexGuard.h"
#include "cppsqlite/VmHandlerBase.h"

namespace qrn { namespace cppsqlite {

using qrn::common::system::MutexGuard;

// The common path of the bind_ methods, with bindCall making the one SQLite call. SQLite refuses
// to bind a statement that was stepped and not reset, or an index it has no parameter for; both
// throw.
template <class Bind>
void Statement::bind(const Bind& bindCall)
{
    MutexGuard guard(vm().getLock());
    vm().requireStatement();
    SQLiteMutexGuard sqliteGuard(vm().getDatabaseHandle());
    int rc = bindCall(vm().getStatement());
    if (rc != SQLITE_OK) {
        throw vm().sqliteError(rc);
    }
}

void Statement::bind_int(int index, int value)
{
    bind([&](sqlite3_stmt* s) { return sqlite3_bind_int(s, index, value); });
}

void Statement::bind_int64(int index, int64_t value)
{
    bind([&](sqlite3_stmt* s) { return sqlite3_bind_int64(s, index, value); });
}

void Statement::bind_double(int index, double value)
{
    bind([&](sqlite3_stmt* s) { return sqlite3_bind_double(s, index, value); });
}

void Statement::bind_text(int index, const std::string& value)
{
    bind([&](sqlite3_stmt* s) { return sqlite3_bind_text(s, index, value.c_str(), -1, SQLITE_TRANSIENT); });
}

// Null data binds NULL, whatever the length.
void Statement::bind_blob(int index, const unsigned char* data, int length)
{
    bind([&](sqlite3_stmt* s) { return sqlite3_bind_blob(s, index, data, length, SQLITE_TRANSIENT); });
}

void Statement::bind_null(int index)
{
    bind([&](sqlite3_stmt* s) { return sqlite3_bind_null(s, index); });
}

// A reset keeps the bound values; this sets them all to NULL.
void Statement::clearBindings()
{
    MutexGuard guard(vm().getLock());
    vm().requireStatement();
    int rc = sqlite3_clear_bindings(vm().getStatement());
    if (rc != SQLITE_OK) {
        throw vm().sqliteError(rc);
    }
}

void Statement::reset()
{
    MutexGuard guard(vm().getLock());
    vm().requireStatement();
    SQLiteMutexGuard sqliteGuard(vm().getDatabaseHandle());
    int rc = sqlite3_reset(vm().getStatement());
    // sqlite3_reset repeats the error of the last failed step although the statement is back at
    // its start, so the flag is cleared before the result is checked. Copies of this Query keep
    // their own flag.
    setEndFlag(false);
    if (rc != SQLITE_OK) {
        throw vm().sqliteError(rc);
    }
}

void Statement::restart()
{
    std::unique_ptr<LowLevelException> error;
    int rc = 0;
    {
        MutexGuard guard(vm().getLock());
        vm().requireStatement();
        SQLiteMutexGuard sqliteGuard(vm().getDatabaseHandle());
        int resetResult = sqlite3_reset(vm().getStatement());
        setEndFlag(false);
        if (resetResult != SQLITE_OK) {
            throw vm().sqliteError(resetResult);
        }
        rc = stepHeld();
        if (rc == 0) {
            return;
        }
        // Built while the mutex is held, as a later SQLite call on the connection may replace the
        // message; failStep must run without the locks.
        error.reset(new LowLevelException(vm().sqliteError(rc)));
    }
    failStep(rc, *error);
}

int Statement::execute()
{
    std::unique_ptr<LowLevelException> error;
    int rc = 0;
    {
        MutexGuard guard(vm().getLock());
        vm().requireDatabase();
        vm().requireStatement();
        SQLiteMutexGuard sqliteGuard(vm().getDatabaseHandle());
        rc = sqlite3_step(vm().getStatement());
        if (rc == SQLITE_DONE) {
            // Read before the mutex is released, or another thread's statement could replace the
            // count. A BEGIN does not set it and so returns the count of an earlier change.
            int changes = sqlite3_changes(vm().getDatabaseHandle());
            int resetResult = sqlite3_reset(vm().getStatement());
            if (resetResult != SQLITE_OK) {
                throw vm().sqliteError(resetResult);
            }
            return changes;
        }
        error.reset(new LowLevelException(vm().sqliteError(rc)));
        if (rc != SQLITE_INTERRUPT) {
            // Leaves the statement ready for the next run; the step's error
            // is the one reported.
            sqlite3_reset(vm().getStatement());
        }
    }
    // An interrupted statement is not reset above but finalised here, once both guards are gone;
    // later use of it throws.
    if (rc == SQLITE_INTERRUPT) {
        vm().finalize(true);
    }
    vm().reportResult(rc);
    throw *error;
}

}}
