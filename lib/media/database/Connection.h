// The SQLite connection of one medium database. The main kind opens the
// medium's file, applies the PRAGMA settings, creates the media schema on
// first use, attaches the medium's cover-art database as "coverdb", runs
// transactions and write-ahead-log checkpoints and keeps the project's
// callbacks; the cover-art-file kind opens a cover-art database directly
// (read-only for the cover-art reader, writable while the manager prepares
// the file). Owned by a DatabaseContext (main kind), a CoverArtReader or the
// manager; used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cppsqlite/Database.h"
#include "lib/media/database/DatabaseCallbacks.h"
#include "lib/media/database/IMediaConnection.h"
#include "lib/media/database/QueryTimer.h"

namespace qrn { namespace common { namespace system { class Mutex; } } }

namespace qrn { namespace media { namespace database {

class Settings;
struct PragmaSettings;

class Connection : public qrn::cppsqlite::Database, public IMediaConnection {
public:
    static const char* const CoverArtDatabaseName;  // "coverdb"
    static const char* const CoverArtFileName;      // "coverart-sqlite"
    static const char* const CollationName;         // "EXTERNALCOLLATOR"

    // Main kind: opens (and when writable creates) the medium's database.
    Connection(qrn::media::common::Loggable* logger, const std::string& path, const std::string& coverArtPath,
               bool writable, const Settings& settings, const DatabaseCallbacks& callbacks);
    // Cover-art-file kind.
    Connection(qrn::media::common::Loggable* logger, const std::string& coverArtPath, const Settings& settings,
               bool writable);
    ~Connection() override;

    void setupMainDatabase();
    void setupCADatabase();
    bool initCADB();

    bool isTransactionRunning() const override { return m_TransactionRunning; }
    void beginTransaction() override;
    // A failed COMMIT is logged with its SQLite error and rolled back; then
    // CommitFailedException ("Commit failed, issued Rollback.") names it.
    void commitTransaction(bool force) override;
    void checkpoint() override;
    void checkpoint_CADB() override;
    void createFileTitleIndex() override { buildFileTitleIndex(); }
    // One index of the late index set; see the importer's finishing steps.
    bool createIndexStep(int& step);

    void setCACheckpointMutex(qrn::common::system::Mutex* mutex);
    qrn::common::system::Mutex* getCACheckpointMutex() const { return m_CACheckpointMutex; }

    const Settings& getSettings() const { return m_Settings; }
    qrn::cppsqlite::Database& getDatabase() override { return *this; }
    qrn::media::common::Loggable* getLogger() override { return m_Logger; }
    CoverArtLinkFunction getCoverArtLinkFunction() const override { return m_Callbacks.m_GetCoverArtLink; }
    FirstLetterCountFunction getFirstLetterCountFunction() const override
    {
        return m_Callbacks.m_GetFirstLetterCount;
    }
    void* getFirstLetterCountContext() const override { return m_Callbacks.m_FirstLetterCountContext; }
    bool hasCollation() const { return m_Callbacks.m_Compare != nullptr; }

    // The schema statements of the main database, in creation order
    // (Directories to the name indexes; DatabaseInfo is created at open).
    static std::vector<std::string> mainSchemaStatements(const Settings& settings, bool collation);

private:
    [[noreturn]] void rollBackFailedCommit(const std::string& cause);
    void openMainDatabase();
    void openCADatabase();
    void applyCommonPragmas(const PragmaSettings& pragmas);
    void setPragma(const char* schema, const char* name, const char* value);
    void setPragmaValue(const char* schema, const char* name, uint32_t value, bool check);
    void applyPragmaSettings(const char* schema, const PragmaSettings& pragmas);
    void attachCADB();
    void createCoverArtTable(const std::string& prefix);
    // True when SQLite's change count after the statement is above 0.
    bool buildFileTitleIndex();
    bool runIndexStatement(const std::string& sql, const char* label);
    void runCheckpoint(const std::string& sql, const char* label);

    const Settings& m_Settings;
    std::string m_Path;
    std::string m_CoverArtPath;
    DatabaseCallbacks m_Callbacks;
    QueryTimer m_QueryTimer;
    qrn::common::system::Mutex* m_CACheckpointMutex;
    bool m_Writable;
    bool m_TransactionRunning;
    qrn::media::common::Loggable* m_Logger;
};

}}}
