#include "lib/media/database/Connection.h"

#include <stdexcept>

#include "common/errors/Assert.h"
#include "common/system/Mutex.h"
#include "cppsqlite/LowLevelException.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/database/CommitFailedException.h"
#include "lib/media/database/ExtraInfoRequest.h"
#include "lib/media/database/MetadataType.h"
#include "lib/media/database/QueryDiagnostics.h"
#include "lib/media/database/Settings.h"

namespace qrn { namespace media { namespace database {

using qrn::common::system::Mutex;
using qrn::common::system::MutexGuard;

const char* const Connection::CoverArtDatabaseName = "coverdb";
const char* const Connection::CoverArtFileName = "coverart-sqlite";
// Stored in the schema text of the tables that use it, so renaming it would leave existing files
// naming a collation that is no longer registered.
const char* const Connection::CollationName = "EXTERNALCOLLATOR";

namespace {

const char* const kCoverArtTable =
    "CoverArts(AlbumID INTEGER PRIMARY KEY, DirectoryID INTEGER, FileID INTEGER, ImageType INTEGER, Image BLOB)";

std::string collate(bool collation)
{
    return collation ? std::string(" COLLATE ") + Connection::CollationName : std::string();
}

// The columns that the extra slot codes of a type's full request add.
std::string extraColumns(const MetadataType& type, qrn::media::common::Loggable* logger)
{
    // Each piece begins with a comma because it follows the Name column: slot codes 256 and 257
    // together give ", ArtistID INTEGER, CFLiteCoverLink TEXT".
    std::string columns;
    const ExtraInfoRequest* request = type.getFullExtraInfoRequest();
    for (uint32_t i = 0; request != nullptr && i < request->getSlotCount(); ++i) {
        const uint32_t code = request->getSlotCode(i);
        switch (code) {
        case 256: columns += ", ArtistID INTEGER"; break;
        case 257: columns += ", CFLiteCoverLink TEXT"; break;
        case 258: columns += ", CFLiteFileID INTEGER"; break;
        case 259: columns += ", CFLiteDirectoryID INTEGER"; break;
        default:
            if (code > 255 && logger != nullptr) {
                logger->logLevel(5, "database::Connection: unknown extra slot (%u) specified\n", code);
            }
            break;
        }
    }
    return columns;
}

// Returns the statements in running order, a table before the indexes on it. The order of the
// project type list also fixes the order of the id columns in Files.
std::vector<std::string> buildMainSchema(const Settings& settings, bool collation,
                                         qrn::media::common::Loggable* logger)
{
    const MetadataTypeList& types = settings.m_TypeList;
    std::vector<std::string> sql;
    sql.push_back("CREATE TABLE Directories(ID INTEGER PRIMARY KEY, ParentDirectoryID INTEGER, Name TEXT," +
                  std::string(50, ' ') +
                  "FOREIGN KEY(ParentDirectoryID) REFERENCES Directories(ID) ON DELETE CASCADE)");
    sql.push_back("CREATE INDEX ParentDirectoryIDIndex ON Directories(ParentDirectoryID)");
    for (uint8_t i = 0; i < types.getProjectTypeCount(); ++i) {
        const MetadataType& type = *types.getProjectType(i);
        sql.push_back("CREATE TABLE " + type.getTableName() + "(ID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT UNIQUE NOT NULL" +
                      collate(collation) + extraColumns(type, logger) + ")");
    }
    // ID is unique only within its directory, hence the two-column key. Deleting a directory
    // removes its files and playlists through the cascades, which work only while foreign_keys is
    // ON.
    std::string files = "CREATE TABLE Files(DirectoryID INTEGER, ID INTEGER, Name TEXT, Time INTEGER, Type INTEGER, "
                        "FileFlags INTEGER, Title TEXT" +
                        collate(collation) + ", TrackNumber INTEGER";
    for (uint8_t i = 0; i < types.getProjectTypeCount(); ++i) {
        files += ", " + types.getProjectType(i)->getIdColumnName() + " INTEGER";
    }
    files += ", PRIMARY KEY(DirectoryID,ID), FOREIGN KEY(DirectoryID) REFERENCES Directories(ID) ON DELETE CASCADE)";
    sql.push_back(files);
    sql.push_back("CREATE TABLE Playlists(DirectoryID INTEGER, ID INTEGER, Name TEXT" + collate(collation) +
                  ", PRIMARY KEY(DirectoryID,ID), FOREIGN KEY(DirectoryID) REFERENCES Directories(ID) ON DELETE "
                  "CASCADE)");
    for (uint8_t i = 0; i < types.getProjectTypeCount(); ++i) {
        const MetadataType& type = *types.getProjectType(i);
        if (type.hasNameIndex()) {
            sql.push_back("CREATE INDEX " + std::string(type.getNameStem()) + "NameIndex ON " + type.getTableName() +
                          "(Name)");
        }
    }
    return sql;
}

}

Connection::Connection(qrn::media::common::Loggable* logger, const std::string& path,
                       const std::string& coverArtPath, bool writable, const Settings& settings,
                       const DatabaseCallbacks& callbacks)
    : m_Settings(settings), m_Path(path), m_CoverArtPath(coverArtPath), m_Callbacks(callbacks),
      m_QueryTimer(logger, "Connection"), m_CACheckpointMutex(nullptr), m_Writable(writable),
      m_TransactionRunning(false), m_Logger(logger)
{
    openMainDatabase();
}

// Puts the cover art path into m_Path and leaves m_CoverArtPath empty, so the cover art database
// is this connection's main schema and attachCADB has nothing to attach.
Connection::Connection(qrn::media::common::Loggable* logger, const std::string& coverArtPath,
                       const Settings& settings, bool writable)
    : m_Settings(settings), m_Path(coverArtPath), m_QueryTimer(logger, "Connection"),
      m_CACheckpointMutex(nullptr), m_Writable(writable), m_TransactionRunning(false), m_Logger(logger)
{
    openCADatabase();
}

Connection::~Connection()
{
    close();
}

std::vector<std::string> Connection::mainSchemaStatements(const Settings& settings, bool collation)
{
    return buildMainSchema(settings, collation, nullptr);
}

void Connection::openMainDatabase()
{
    // Without m_Writable the file is still opened read-write, but a missing file is not created,
    // so opening it fails.
    const int flags = m_Writable ? (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) : SQLITE_OPEN_READWRITE;
    try {
        if (m_Settings.m_ExclusiveLocking) {
            open(fileUri(m_Path), flags, "EXCLUSIVE", false);
        } else {
            open(fileUri(m_Path), flags, "NORMAL", true);
        }
        applyCommonPragmas(m_Settings.m_MainPragmas);
        setPragma(nullptr, "foreign_keys", "ON");
        setPragmaValue("temp", "cache_size", 100, false);
        setPragma("temp", "journal_mode", "OFF");
        if (m_Settings.m_Encoding != nullptr) {
            setPragma(nullptr, "encoding", ("\"" + std::string(m_Settings.m_Encoding) + "\"").c_str());
        }
        if (m_Callbacks.m_Compare != nullptr) {
            createCollation(CollationName, m_Callbacks.m_Compare, m_Callbacks.m_CompareContext);
        }
        // A schema version of 0 means that nothing was created yet. The transaction stays open, so
        // DatabaseInfo and the tables of a following setupMainDatabase reach the file in one
        // commit or not at all.
        if (queryScalar("PRAGMA schema_version") == 0) {
            beginTransaction();
            executeSql("CREATE TABLE DatabaseInfo(Key INTEGER PRIMARY KEY, Value INTEGER)");
        }
    } catch (...) {
        // The destructor does not run when a constructor throws, so the database is closed here
        // before the error goes on.
        close();
        throw;
    }
}

void Connection::openCADatabase()
{
    if (!m_Settings.m_CoverArtDatabase) {
        throw std::runtime_error("CoverArts from Database not supported");
    }
    const int flags = m_Writable ? (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) : SQLITE_OPEN_READONLY;
    try {
        open(fileUri(m_Path), flags, "NORMAL", true);
        // A read-only connection cannot switch an empty file to its journal
        // mode, so an uninitialised file is refused before the PRAGMAs.
        if (!m_Writable && queryScalar("PRAGMA schema_version") == 0) {
            throw std::runtime_error("Database not initialized");
        }
        applyCommonPragmas(m_Settings.m_CoverArtPragmas);
        setPragma(nullptr, "foreign_keys", "OFF");
        setPragmaValue("temp", "cache_size", 100, false);
        setPragma("temp", "journal_mode", "OFF");
        if (m_Settings.m_Encoding != nullptr) {
            setPragma(nullptr, "encoding", ("\"" + std::string(m_Settings.m_Encoding) + "\"").c_str());
        }
        if (queryScalar("PRAGMA schema_version") == 0) {
            if (!m_Writable) {
                throw std::runtime_error("Database not initialized");
            }
            setupCADatabase();
        }
    } catch (...) {
        close();
        throw;
    }
}

// page_size first (it only takes on an empty file), then the busy timeout
// and the record's PRAGMAs.
void Connection::applyCommonPragmas(const PragmaSettings& pragmas)
{
    if (pragmas.m_PageSize != 0) {
        setPragmaValue(nullptr, "page_size", pragmas.m_PageSize, true);
    }
    setBusyTimeout(m_Settings.m_BusyTimeout);
    applyPragmaSettings(nullptr, pragmas);
}

// The value goes into the statement unquoted, so callers bring any quotes themselves, as for the
// encoding. A null value runs nothing and leaves the setting as it is.
void Connection::setPragma(const char* schema, const char* name, const char* value)
{
    if (value == nullptr) {
        return;
    }
    std::string sql = "PRAGMA ";
    if (schema != nullptr) {
        sql += std::string(schema) + ".";
    }
    executeSql(sql + name + "=" + value);
}

void Connection::setPragmaValue(const char* schema, const char* name, uint32_t value, bool check)
{
    setPragma(schema, name, std::to_string(value).c_str());
    if (!check) {
        return;
    }
    // SQLite can ignore a value without an error, so only reading it back shows the difference:
    // asking for page_size 4096 on a file built with 1024 logs 4096 != 1024 and carries on with
    // 1024.
    std::string sql = "PRAGMA ";
    if (schema != nullptr) {
        sql += std::string(schema) + ".";
    }
    const uint32_t read = static_cast<uint32_t>(queryScalar(sql + name));
    if (read != value && m_Logger != nullptr) {
        if (schema != nullptr) {
            m_Logger->logLevel(4, "database::Connection: Warning: wrong %s (%u != %u) in %s db\n", name, value, read,
                               schema);
        } else {
            m_Logger->logLevel(4, "database::Connection: Warning: wrong %s (%u != %u) in db\n", name, value, read);
        }
    }
}

// The guards skip values that stand for SQLite's default: zero for the sizes, temp store and
// journal mode, 2 (FULL) for synchronous, a negative journal size limit. wal_autocheckpoint is
// sent only in WAL mode, and there even when zero, which turns automatic checkpoints off.
// temp_store comes from the general settings, not from the record passed in.
void Connection::applyPragmaSettings(const char* schema, const PragmaSettings& pragmas)
{
    if (pragmas.m_CacheSize != 0) {
        setPragmaValue(schema, "cache_size", static_cast<uint32_t>(pragmas.m_CacheSize), false);
    }
    if (m_Settings.m_TempStore != 0) {
        setPragmaValue(schema, "temp_store", m_Settings.m_TempStore, false);
    }
    if (pragmas.m_JournalMode != 0) {
        setPragma(schema, "journal_mode", PragmaSettings::journalModeText(pragmas.m_JournalMode));
    }
    if (pragmas.m_Synchronous != 2) {
        setPragmaValue(schema, "synchronous", pragmas.m_Synchronous, false);
    }
    if (pragmas.m_JournalMode == PragmaSettings::JournalMode_Wal) {
        setPragmaValue(schema, "wal_autocheckpoint", static_cast<uint32_t>(pragmas.m_WalAutoCheckpoint), false);
    }
    if (pragmas.m_JournalSizeLimit >= 0) {
        setPragmaValue(schema, "journal_size_limit", static_cast<uint32_t>(pragmas.m_JournalSizeLimit), false);
    }
    if (pragmas.m_MaxPageCount != 0) {
        setPragmaValue(schema, "max_page_count", static_cast<uint32_t>(pragmas.m_MaxPageCount), false);
    }
}

// Joins the transaction that openMainDatabase started on an empty file, or begins one. It does not
// commit: the tables last only if the caller ends with commitTransaction. A file that already has
// Files is left untouched.
void Connection::setupMainDatabase()
{
    m_QueryTimer.start();
    if (!hasTable("Files", "main")) {
        beginTransaction();
        for (const std::string& sql : buildMainSchema(m_Settings, hasCollation(), m_Logger)) {
            executeSql(sql);
        }
    }
    m_QueryTimer.stop("setupMainDatabase", 200);
}

// The prefix is empty for a cover art connection and "coverdb." for the attached file. An existing
// table is dropped with its images. If a transaction is already running, the commit here ends it,
// so pending main database changes are committed too.
void Connection::createCoverArtTable(const std::string& prefix)
{
    m_QueryTimer.start();
    beginTransaction();
    executeSql("DROP TABLE IF EXISTS " + prefix + "CoverArts");
    executeSql("CREATE TABLE " + prefix + kCoverArtTable);
    commitTransaction(false);
    checkpoint();
    m_QueryTimer.stop("setupCADatabase", 200);
}

void Connection::setupCADatabase()
{
    createCoverArtTable("");
}

void Connection::attachCADB()
{
    if (m_CoverArtPath.empty()) {
        return;
    }
    // The path goes in percent-encoded inside double quotes, so no byte of
    // it can end the string or the URI.
    std::string uri = fileUri(m_CoverArtPath) + "&mode=rw" + (m_Writable ? "c" : "");
    executeSql("ATTACH DATABASE \"" + uri + "\" AS " + CoverArtDatabaseName);
    // Cleared only after ATTACH succeeded: a second call then does nothing, while a failed one can
    // be tried again.
    m_CoverArtPath.clear();
}

bool Connection::initCADB()
{
    if (!m_Settings.m_CoverArtDatabase) {
        return false;
    }
    try {
        attachCADB();
        applyPragmaSettings(CoverArtDatabaseName, m_Settings.m_CoverArtPragmas);
        if (queryScalar(std::string("PRAGMA ") + CoverArtDatabaseName + ".schema_version") == 0) {
            createCoverArtTable(std::string(CoverArtDatabaseName) + ".");
        }
        return true;
    } catch (const qrn::cppsqlite::LowLevelException& e) {
        logCppSqliteExceptionHighlighted("Connection::initCADB", e, m_Logger);
    } catch (const std::exception& e) {
        logExceptionHighlighted("Connection::initCADB", e, m_Logger);
    } catch (...) {
        logUnknownExceptionHighlighted("Connection::initCADB", m_Logger);
    }
    return false;
}

// Does nothing while a transaction runs, so several steps can share one, and a single commit ends
// it for all of them. The flag is set after BEGIN, so a failed BEGIN leaves it false.
void Connection::beginTransaction()
{
    if (!m_TransactionRunning) {
        executeSql("BEGIN");
        m_TransactionRunning = true;
    }
}

void Connection::commitTransaction(bool force)
{
    if (!m_TransactionRunning && !force) {
        return;
    }
    m_QueryTimer.start();
    // A forced COMMIT without a transaction fails as expected, unlogged;
    // otherwise the reason (a full disk, a broken file) is logged, as it is
    // gone after the ROLLBACK.
    qrn::media::common::Loggable* logger = m_TransactionRunning ? m_Logger : nullptr;
    try {
        executeSql("COMMIT");
    } catch (const qrn::cppsqlite::LowLevelException& e) {
        if (logger != nullptr) {
            logCppSqliteExceptionHighlighted("Connection::commitTransaction", e, logger);
        }
        rollBackFailedCommit(e.what());
    } catch (const std::exception& e) {
        if (logger != nullptr) {
            logExceptionHighlighted("Connection::commitTransaction", e, logger);
        }
        rollBackFailedCommit(e.what());
    } catch (...) {
        if (logger != nullptr) {
            logUnknownExceptionHighlighted("Connection::commitTransaction", logger);
        }
        rollBackFailedCommit("unknown error");
    }
    m_TransactionRunning = false;
    m_QueryTimer.stop("commitTransaction", 500);
}

void Connection::rollBackFailedCommit(const std::string& cause)
{
    // SQLite may already have rolled back by itself, for instance on a full disk, and ROLLBACK
    // then fails. That error is dropped so that the caller gets the cause of the failed COMMIT.
    try {
        executeSql("ROLLBACK");
    } catch (...) {
    }
    m_TransactionRunning = false;
    m_QueryTimer.stop("commitTransaction.Error", 500);
    throw CommitFailedException(cause);
}

void Connection::runCheckpoint(const std::string& sql, const char* label)
{
    m_QueryTimer.start();
    qrn::cppsqlite::Query result = executeQuery(sql);
    if (!result.atEnd()) {
        (void)result.readIntColumn(1, 0);
        (void)result.readIntColumn(2, 0);
    }
    m_QueryTimer.stop(label, 500);
}

void Connection::checkpoint()
{
    // Naming main limits the work to that schema; without a name SQLite would checkpoint the
    // attached database as well.
    runCheckpoint("PRAGMA main.wal_checkpoint(RESTART)", "checkpoint");
}

void Connection::checkpoint_CADB()
{
    if (!m_Settings.m_CoverArtDatabase) {
        return;
    }
    // With cover art enabled, the mutex must be set before the first call. Holding it keeps
    // connections that share the mutex from running this checkpoint at the same time.
    QRN_ASSERT_FATAL(m_CACheckpointMutex != NULL);
    MutexGuard guard(*m_CACheckpointMutex);
    runCheckpoint(std::string("PRAGMA ") + CoverArtDatabaseName + ".wal_checkpoint(RESTART)", "checkpoint_CADB");
}

void Connection::setCACheckpointMutex(Mutex* camutex)
{
    QRN_ASSERT_FATAL(camutex != NULL);
    QRN_ASSERT_FATAL(m_CACheckpointMutex == NULL);
    m_CACheckpointMutex = camutex;
}

bool Connection::runIndexStatement(const std::string& sql, const char* label)
{
    m_QueryTimer.start();
    const int changes = executeSql(sql);
    m_QueryTimer.stop(label, 600);
    return changes > 0;
}

bool Connection::createIndexStep(int& step)
{
    const MetadataTypeList& types = m_Settings.m_TypeList;
    const int n = types.getProjectTypeCount();
    const int s = step;
    // step comes in as the step number and goes out as that number minus the n + 2 steps, so it is
    // negative for a valid number and 0 or more past the end. With n = 4 the steps are 0 to 5: 5
    // gives -1 and 6 gives 0. The caller therefore has to keep its own counter.
    step = s - (n + 2);
    if (s == 0) {
        return buildFileTitleIndex();
    }
    // Steps 1 to n belong to the project types. The index covers the id columns of the type's
    // index members in their order, and its name joins their stems: A and B give ABIDIndex. A type
    // without members builds nothing but still uses up its step.
    if (s >= 1 && s <= n) {
        const MetadataType& type = *types.getProjectType(static_cast<uint8_t>(s - 1));
        if (type.getIdIndexTypeCount() == 0) {
            return false;
        }
        std::string name;
        std::string columns;
        for (uint32_t i = 0; i < type.getIdIndexTypeCount(); ++i) {
            const MetadataType& member = *type.getIdIndexTypes()[i];
            name += member.getNameStem();
            columns += (i == 0 ? "" : ",") + member.getIdColumnName();
        }
        return runIndexStatement("CREATE INDEX IF NOT EXISTS " + name + "IDIndex ON Files(" + columns + ")",
                                 "CREATE INDEX IDIndex");
    }
    if (s == n + 1) {
        return runIndexStatement("CREATE INDEX IF NOT EXISTS PlaylistNameIndex ON Playlists(Name)",
                                 "CREATE INDEX PlaylistNameIndex");
    }
    return false;
}

bool Connection::buildFileTitleIndex()
{
    return runIndexStatement("CREATE INDEX IF NOT EXISTS FileTitleIndex ON Files(Title)", "CREATE INDEX FileTitleIndex");
}

}}}
