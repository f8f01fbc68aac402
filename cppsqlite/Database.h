// One SQLite connection: the media database of a medium, or the cover-art
// reader's connection. Opens and closes the file with its locking mode and
// busy timeout, runs SQL text, prepares the statements and queries that the
// database classes bind and step, registers collations, functions and hooks,
// and turns every SQLite failure into a LowLevelException.
//
// Calls may come from several threads. Two re-entrant locks serialise them,
// always taken in this order: m_OpenCloseMutex (open, close, suspension of
// statements), then m_HandleMutex (every use of the handle and the statement
// registry), then SQLite's own connection mutex. Closing finalises every
// registered statement, so handles that outlive the connection throw
// instead of reaching a dead statement.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/props/Uncopyable.h"
#include "common/system/Mutex.h"
#include "common/types/SmartPtr.h"
#include "cppsqlite/DatabaseVMLink.h"
#include "cppsqlite/Query.h"
#include "cppsqlite/SqlErrorListener.h"
#include "cppsqlite/Statement.h"

namespace qrn { namespace cppsqlite {

class TableIterator;
class TableInfo;
class VmHandlerBase;

class Database : private qrn::common::props::Uncopyable {
public:
    class Transaction;
    class WriteTransaction;

    static constexpr int DEFAULT_BUSY_TIMEOUT_MS = 60000;

    // withoutDummyQuery true (as the media database always passes) leaves
    // the dummy query off.
    explicit Database(bool withoutDummyQuery = true);
    virtual ~Database();

    // The "file:" URI of a database path, percent-encoded, with the VFS.
    static std::string fileUri(const std::string& path, const std::string& vfs = "unix-excl");

    // uri: "file:" URI or plain path; flags: SQLite's open flags; lockingMode:
    // "NORMAL" or "EXCLUSIVE"; unqualifiedPragma chooses "PRAGMA locking_mode"
    // over "PRAGMA `main`.locking_mode".
    void open(const std::string& uri, int flags, const std::string& lockingMode, bool unqualifiedPragma);
    void close();
    // Closes the handle without finalising statements (fails while any live).
    void closeWithoutFinalizing();
    bool isOpen() const;
    sqlite3* getHandle() const;

    // Runs SQL text; returns sqlite3_changes.
    int executeSql(const std::string& sql);
    // Prepares and steps once: a Query on its first row or at its end.
    Query executeQuery(const std::string& sql);
    // The first column of the first row; NULL reads as 0.
    int queryScalar(const std::string& sql);
    bool isTableEmpty(const std::string& table);
    int getCacheSizeInBytes();
    // "PRAGMA " + text; text must be a plain PRAGMA (SqlName::isPragma).
    void executePragma(const std::string& text);
    void setJournalMode(const std::string& mode, const std::string& schema);

    // Prepared statement, registered with this connection unless asked not to.
    Statement createStatement(const std::string& sql, bool registered = true);
    // Runs the statement's step, suspending the dummy query when it is on.
    void controlledExecutionOfStatement(Statement& statement);
    // Prepares without a lock of its own (callers hold m_HandleMutex).
    sqlite3_stmt* prepareStatement(const std::string& sql, bool alsoWhenClosing);

    void setBusyTimeout(int milliseconds);
    void releaseMemory();
    int64_t lastInsertRowId();
    void* setUpdateHook(void (*callback)(void*, int, const char*, const char*, sqlite3_int64), void* argument);
    // Extension loading is never enabled on these connections, so this fails
    // with SQLite's "not authorized" error.
    void loadExtension(const std::string& file);
    void createCollation(const std::string& name, int (*compare)(void*, int, const void*, int, const void*),
                         void* argument);
    void createFunction(const std::string& name, int argumentCount,
                        void (*function)(sqlite3_context*, int, sqlite3_value**), void* userData,
                        void (*destroy)(void*));
    void createAggregateFunction(const std::string& name, int argumentCount,
                                 void (*step)(sqlite3_context*, int, sqlite3_value**),
                                 void (*final)(sqlite3_context*));
    void getTableColumnMetadata(const std::string& table, const std::string& column, std::string& declaredType,
                                std::string& collation, bool& notNull, bool& primaryKey, bool& autoIncrement);
    void getStatus(int operation, int& current, int& highWater);
    int getCacheUsed();
    void setProgressHandler(ProgressListener* listener, int operationCount, void* argument);
    static int progressHandler(void* database);
    void interrupt();
    std::string getFileName(const std::string& schema);
    bool setSqlErrorListener(SqlErrorListener* listener);
    bool clearSqlErrorListener();
    void notifySqlError(int resultCode, bool readOnly);
    static void installSqlErrorHandler(void (*logFunction)(void*, int, const char*));
    void bindIntArrayToVirtualTable(const std::string& table, const std::vector<int64_t>& values);

    // Dummy query (only when enabled).
    void resetDummyQuery();
    // Finalises every registered statement and leaves the connection
    // suspended until close (dummy query on); interrupts otherwise.
    void abortStatements();

    // Statement registry, used by the statement handlers.
    void registerVm(const DatabaseVMLinkPtr& link);
    void unregisterVm(const DatabaseVMLinkPtr& link);
    void finalizeAll(bool force);

    // Schema services.
    qrn::common::types::SmartPtr<WriteTransaction> createWriteTransaction();
    bool hasTable(const std::string& table, const std::string& schema);
    void dropTable(const std::string& name);
    void dropIndex(const std::string& name);
    TableIterator getTableIterator(const std::string& schema);
    TableInfo getTableInfo(const std::string& table, const std::string& schema);
    int tableCount(const std::string& schema);

    // The "main" file name, or "" when closed (exception contexts).
    std::string contextName();

private:
    void checkOpen(bool alsoWhenClosing) const;
    void closeHandle();
    void closeRaw();
    void createDummyQuery();
    void recreateDummyQuery();
    void notifyListener(int resultCode, bool readOnly, const std::string& fileName);
    // Refuses a name that is not a plain (optionally schema-qualified) name.
    void requireName(const std::string& name, bool qualified);
    void requirePragma(const std::string& text);
    [[noreturn]] void throwLastError(int resultCode);
    template <class Call>
    void lockedCall(const Call& call);

    struct ProgressRecord {
        ProgressListener* listener;
        void* argument;
    };

    std::atomic<bool> m_Closing;
    bool m_DummyQueryEnabled;
    mutable qrn::common::system::Mutex m_OpenCloseMutex;
    mutable qrn::common::system::Mutex m_HandleMutex;
    qrn::common::types::SmartPtr<VmHandlerBase> myVm;
    std::map<uintptr_t, DatabaseVMLinkPtr> m_Statements;
    // Set and cleared under m_HandleMutex; interrupt reads it under
    // m_InterruptMutex only, so that it can reach a statement that another
    // thread runs while the handle is never freed under it.
    std::atomic<sqlite3*> m_Handle;
    mutable std::mutex m_InterruptMutex;
    SqlErrorListener* m_ErrorListener;
    ProgressRecord* m_ProgressRecord;
    int m_BusyTimeoutMs;
};

}}
