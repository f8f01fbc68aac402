// Owner of one prepared SQLite statement (the "VM"), shared by every Query
// and Statement handle made from it. It finalises the statement when the
// last handle goes, or earlier when asked or when the connection closes;
// handles that outlive it then throw "NULL Virtual Machine pointer".
#pragma once

#include <sqlite3.h>

#include <string>

#include "common/props/Uncopyable.h"
#include "common/system/Mutex.h"
#include "cppsqlite/DatabaseVMLink.h"
#include "cppsqlite/LowLevelException.h"

namespace qrn { namespace cppsqlite {

class Database;

class VmHandlerBase : private qrn::common::props::Uncopyable {
public:
    // A handler without statement (behind default-constructed queries).
    VmHandlerBase();
    // Takes over the prepared statement; registers it with the connection
    // when asked, so that closing the connection finalises it.
    VmHandlerBase(Database& database, sqlite3_stmt* statement, bool registerWithDatabase);
    virtual ~VmHandlerBase();

    // Finalises the statement; without force only a statement that stopped in
    // the middle of its rows. A finalised handler is unregistered.
    void finalize(bool force);

    // Throw LowLevelException 1000 when the handle or statement is gone.
    void requireDatabase() const;
    void requireStatement() const;

    // Passes a failed result code on to the connection's error listener.
    void reportResult(int resultCode);

    // The handler's lock, held around every operation of a Query on it.
    qrn::common::system::Mutex& getLock() const { return m_Lock; }
    sqlite3* getDatabaseHandle() const { return m_DatabaseHandle; }
    sqlite3_stmt* getStatement() const { return m_Statement; }

    // The exception of a failed SQLite call on this statement's connection.
    // Call with SQLite's mutex held so that the message is this call's.
    LowLevelException sqliteError(int resultCode) const;
    // "main" file name of the connection, "" when there is none.
    std::string mainFileName() const;

private:
    mutable qrn::common::system::Mutex m_Lock;
    sqlite3* m_DatabaseHandle;
    sqlite3_stmt* m_Statement;
    DatabaseVMLinkPtr m_Link;
};

}}
