/*
 * Opens, closes and deletes the SQLite files of the media databases kept in one directory and
 * holds their number to a limit. openDatabase registers a record, makes room by deleting the least
 * recently updated closed database and then creates the context. closeDatabase destroys the
 * context before it removes the record, because connections are given a pointer to the record's
 * mutex. Cover-art readers hang on the same record. m_SpaceMutex and m_ReaderMutex are each taken
 * before m_InfoMutex, an order that must be kept to avoid deadlock. Nested calls lock m_InfoMutex
 * again, so it has to be recursive.
 */
#include "lib/media/database/Manager.h"

#include <dirent.h>
#include <errno.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/errors/Assert.h"
#include "cppsqlite/LowLevelException.h"
#include "lib/media/database/CoverArtReader.h"
#include "lib/media/database/DatabaseContext.h"
#include "lib/media/database/DatabaseFileName.h"
#include "lib/media/database/QueryDiagnostics.h"
#include "lib/media/database/Settings.h"

namespace qrn { namespace media { namespace database {

using qrn::common::system::MutexGuard;
using qrn::cppsqlite::LowLevelException;

namespace {

const char* const kMainSuffix = ".sqlite";

// SQLite's primary result code of a wrapper exception.
int primaryCode(const LowLevelException& e)
{
    // Extended result codes carry the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517,
    // and 517 & 0xFF gives 5, which is SQLITE_BUSY.
    return e.getCode() & 0xFF;
}

// A file that SQLite cannot read as a database: the only opening failures
// for which a writable open deletes the file and starts anew.
bool isBrokenFile(const LowLevelException& e)
{
    const int code = primaryCode(e);
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

// Another connection holds the file: it is in use, whatever its contents.
bool isLockedFile(const LowLevelException& e)
{
    const int code = primaryCode(e);
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

}

// The sweep starts as pending because files from earlier runs may lie in the directory, and
// deleteAllDatabases scans it only when the flag is set.
Manager::Manager(const std::string& directory, const Settings& settings, uint8_t maxOpenDatabases)
    : Loggable("qrn.media.database.manager"), m_Directory(directory), m_Settings(settings),
      m_MaxOpenDatabases(maxOpenDatabases), m_SweepPending(true)
{
    // SQLite's soft heap limit holds for the whole process, not just for this manager's
    // connections; a negative setting leaves it untouched.
    if (m_Settings.m_SoftHeapLimit >= 0) {
        sqlite3_soft_heap_limit64(m_Settings.m_SoftHeapLimit);
    }
}

Manager::~Manager() = default;

// The parts are joined without a separator, so m_Directory has to end with a slash.
std::string Manager::mainPath(const std::string& identifier) const
{
    return m_Directory + databaseFileStem(identifier) + kMainSuffix;
}

std::string Manager::coverArtPath(const std::string& identifier) const
{
    return m_Directory + databaseFileStem(identifier) + Connection::CoverArtFileName;
}

// Returns null when the limit is reached or the identifier is already registered, so a database is
// open at most once. The first record is accepted even with a limit of 0.
Manager::OpenDatabaseInfo* Manager::registerDatabase(const std::string& identifier)
{
    MutexGuard guard(m_InfoMutex);
    if ((!m_Infos.empty() && m_Infos.size() >= m_MaxOpenDatabases) || findInfo(identifier) != nullptr) {
        return nullptr;
    }
    // Each record is allocated on its own, so the returned pointer and the address of its mutex
    // stay valid when the vector grows or other records are erased.
    m_Infos.emplace_back(new OpenDatabaseInfo());
    m_Infos.back()->m_Identifier = identifier;
    return m_Infos.back().get();
}

// The lock ends with the call, but the pointer is good only until unregisterDatabase erases the
// record. A caller has to hold a lock that prevents this or own the open database.
Manager::OpenDatabaseInfo* Manager::findInfo(const std::string& identifier)
{
    MutexGuard guard(m_InfoMutex);
    for (const auto& info : m_Infos) {
        if (info->m_Identifier == identifier) {
            return info.get();
        }
    }
    return nullptr;
}

// Compares stems because a directory scan yields file names, not the identifiers they were made
// from.
bool Manager::isOpenStem(const std::string& stem)
{
    MutexGuard guard(m_InfoMutex);
    for (const auto& info : m_Infos) {
        if (databaseFileStem(info->m_Identifier) == stem) {
            return true;
        }
    }
    return false;
}

void Manager::unregisterDatabase(const std::string& identifier)
{
    // The reader lock first: a cover-art reader that is being opened for this
    // record gets registered (and is disconnected below) before the files
    // may go, and none is opened on them afterwards. A connection opened on a
    // file while it is deleted creates its -wal anew or fails with an I/O
    // error.
    MutexGuard readerGuard(m_ReaderMutex);
    MutexGuard guard(m_InfoMutex);
    for (auto it = m_Infos.begin(); it != m_Infos.end(); ++it) {
        if ((*it)->m_Identifier == identifier) {
            // A reader handed out after the close disconnected the record's
            // reader must not keep a pointer to the record's mutex.
            disconnectReader(**it);
            if ((*it)->m_DeleteOnClose) {
                deleteDatabaseFiles(identifier);
            } else {
                // The files stay behind, so the next deleteAllDatabases has to scan the directory
                // again to find them.
                m_SweepPending = true;
            }
            m_Infos.erase(it);
            return;
        }
    }
}

// Both callers hold m_ReaderMutex and m_InfoMutex. Only the connection is closed; the reader
// object stays with its holder until releaseCoverArtReader. After closeDatabase this can be the
// second close of the same reader.
void Manager::disconnectReader(OpenDatabaseInfo& info)
{
    if (info.m_CoverArtReader != nullptr) {
        info.m_CoverArtReader->closeConnection();
    }
}

// For a database that is still registered but whose context has already been destroyed; the record
// stays, so that openDatabase can try again under it.
void Manager::deleteOpenDatabaseFiles(OpenDatabaseInfo& info)
{
    MutexGuard readerGuard(m_ReaderMutex);
    MutexGuard guard(m_InfoMutex);
    disconnectReader(info);
    deleteDatabaseFiles(info.m_Identifier);
}

// Returns null on every failure, with the record removed again. A read-only open never deletes
// files; a writable one replaces a file that is broken or has another schema version.
std::unique_ptr<DatabaseContext> Manager::openDatabase(const std::string& identifier, bool writable,
                                                       const DatabaseCallbacks& callbacks,
                                                       const std::string& logName)
{
    QueryTimer timer(this, "Manager");
    timer.start();
    QRN_ASSERT_FATAL(!identifier.empty());
    // Registering comes first: from here on isOpenStem protects the files from being chosen for
    // deletion by another call.
    OpenDatabaseInfo* info = registerDatabase(identifier);
    if (info == nullptr) {
        timer.stop("openDatabase", 400);
        return nullptr;
    }
    if (writable) {
        bool room = false;
        try {
            room = createDBSpace(identifier, callbacks);
        } catch (const LowLevelException& e) {
            logCppSqliteException("Manager::openDatabase.createDBSpace", e, this);
        } catch (const std::exception& e) {
            logException("Manager::openDatabase.createDBSpace", e, this);
        } catch (...) {
            logUnknownException("Manager::openDatabase.createDBSpace", this);
        }
        if (!room) {
            unregisterDatabase(identifier);
            timer.stop("openDatabase", 400);
            return nullptr;
        }
    }
    const std::string path = mainPath(identifier);
    std::unique_ptr<DatabaseContext> context;
    bool opened = false;
    // The second attempt runs only after the first has deleted the files, so it starts on an empty
    // place. If it fails as well, the open fails instead of looping.
    for (int attempt = 0; attempt < 2 && !opened; ++attempt) {
        bool again = false;
        try {
            context.reset(new DatabaseContext(path, coverArtPath(identifier), writable, m_Settings, callbacks,
                                              logName + ".DB"));
            // The connection gets the address of the record's mutex, so the context must be gone
            // before the record is.
            context->m_Connection.setCACheckpointMutex(&info->m_Mutex);
            const uint64_t version = context->getDatabaseInfo(DatabaseContext::Info_SchemaVersion);
            if (version == DatabaseContext::SchemaVersion || version == 0) {
                opened = true;
            } else {
                // The connection has to be closed before its files are deleted below.
                context.reset();
                if (!writable) {
                    logLevel(4, "couldn't open fast %s, wrong Database Version (%u != %u)", identifier.c_str(),
                             static_cast<unsigned>(version), DatabaseContext::SchemaVersion);
                } else {
                    deleteOpenDatabaseFiles(*info);
                    logLevel(4, "deleted Database %s, wrong Database Version (%u != %u)", identifier.c_str(),
                             static_cast<unsigned>(version), DatabaseContext::SchemaVersion);
                    again = true;
                }
            }
        } catch (const LowLevelException& e) {
            context.reset();
            const std::string reason = trimTrailingWhitespace(e.what());
            if (!writable) {
                logLevel(4, "couldn't open fast %s, Reason: %d, [%s]", identifier.c_str(), e.getCode(),
                         reason.c_str());
            } else if (isBrokenFile(e)) {
                deleteOpenDatabaseFiles(*info);
                logLevel(4, "deleted Database %s, Reason: %d, [%s]", identifier.c_str(), e.getCode(), reason.c_str());
                again = true;
            } else {
                // Busy, I/O or permission trouble says nothing about the
                // file's contents: it stays for the next attempt.
                logLevel(5, "couldn't open %s, Reason: %d, [%s]", identifier.c_str(), e.getCode(), reason.c_str());
            }
        } catch (const std::exception& e) {
            logException("Manager::openDatabase." + identifier, e, this);
            // An exception that is not SQLite's keeps the database if it came after the context
            // was built; one thrown by the constructor leaves context null and the open fails.
            opened = context != nullptr;
        } catch (...) {
            logUnknownException("Manager::openDatabase." + identifier, this);
            opened = context != nullptr;
        }
        if (!again) {
            break;
        }
    }
    if (!opened) {
        // Goes before the unregistering, which may delete the files if deleteAllDatabases marked
        // the record in the meantime.
        context.reset();
        unregisterDatabase(identifier);
        timer.stop("openDatabase", 400);
        return nullptr;
    }
    context->setIdentifier(identifier);
    log("openDatabase: Opened Database \"%s\"", identifier.c_str());
    timer.stop("openDatabase", 400);
    return context;
}

// Returns false and adds nothing if the directory cannot be opened.
bool Manager::listDirectory(std::vector<std::string>& names)
{
    DIR* dir = opendir(m_Directory.c_str());
    if (dir == nullptr) {
        return false;
    }
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.push_back(entry->d_name);
        }
    }
    closedir(dir);
    // readdir gives no fixed order; sorting makes the choice among equally old databases in
    // createDBSpace repeatable.
    std::sort(names.begin(), names.end());
    return true;
}

// Despite its name, age is the time of the last update, so smaller means older. It stays 0 for an
// unreadable file or another schema version, which makes such a file the first to go. False is
// returned only for a locked file, which must not be deleted.
bool Manager::databaseAge(const std::string& path, const DatabaseCallbacks& callbacks, uint32_t& age)
{
    age = 0;
    std::unique_ptr<DatabaseContext> context;
    try {
        // Swaps the suffix for the cover-art one: "/db/abc.sqlite" loses 7 characters and becomes
        // "/db/abc" before the cover-art name is added.
        const std::string coverPath = path.substr(0, path.size() - std::strlen(kMainSuffix)) + Connection::CoverArtFileName;
        context.reset(new DatabaseContext(path, coverPath, false, m_Settings, callbacks, "qrn.media.database.dbspace"));
        if (context->getDatabaseInfo(DatabaseContext::Info_SchemaVersion) == DatabaseContext::SchemaVersion) {
            age = static_cast<uint32_t>(context->getDatabaseInfo(DatabaseContext::Info_LastUpdate));
        }
    } catch (const LowLevelException& e) {
        logCppSqliteException("Manager::createDBSpace." + path, e, this);
        if (isLockedFile(e)) {
            logLevel(4, "database \"%s\" is in use by another connection, not deleted", path.c_str());
            return false;
        }
    } catch (const std::exception& e) {
        logException("Manager::createDBSpace." + path, e, this);
    }
    return true;
}

// Counts the databases on disk, open or not, and deletes at most one. With a limit of 4 and four
// files last updated at 30, 10, 20 and 40, a fifth database costs the one with 10.
bool Manager::createDBSpace(const std::string& identifier, const DatabaseCallbacks& callbacks)
{
    MutexGuard spaceGuard(m_SpaceMutex);
    QueryTimer timer(this, "Manager");
    timer.start();
    std::vector<std::string> names;
    std::vector<std::string> databases;
    if (listDirectory(names)) {
        for (const std::string& name : names) {
            std::string stem;
            DatabaseFileKind kind;
            if (parseDatabaseFileName(name, stem, kind) && kind == DatabaseFileKind::Main) {
                databases.push_back(stem);
            }
        }
    }
    const std::string own = databaseFileStem(identifier);
    // A database that already has its file needs no further room, even when the limit is reached.
    if (databases.size() < m_MaxOpenDatabases ||
        std::find(databases.begin(), databases.end(), own) != databases.end()) {
        timer.stop("createDBSpace", 800);
        return true;
    }
    std::string victim;
    {
        MutexGuard infoGuard(m_InfoMutex);
        uint32_t smallest = UINT32_MAX;
        for (const std::string& stem : databases) {
            // The check includes the database being opened, which is registered by now.
            if (isOpenStem(stem)) {
                continue;
            }
            uint32_t age = 0;
            if (!databaseAge(m_Directory + stem + kMainSuffix, callbacks, age)) {
                continue;
            }
            // The test for an empty victim lets the first candidate through even if its value
            // equals the starting maximum.
            if (victim.empty() || age < smallest) {
                smallest = age;
                victim = stem;
            }
            // Nothing can be smaller than 0, so the remaining databases need not be opened.
            if (age == 0) {
                break;
            }
        }
    }
    // An empty victim means that each database is open or locked; the new one is then refused.
    const bool result = !victim.empty() && deleteStemFiles(victim, true);
    if (!result) {
        log("couldn't create database space for \"%s\", couldn't delete \"%s\"", identifier.c_str(),
            victim.empty() ? "" : (m_Directory + victim + kMainSuffix).c_str());
    }
    timer.stop("createDBSpace", 800);
    return result;
}

// On failure errno is left for the caller, which has to read it before making another call that
// may change it.
bool Manager::deleteFile(const std::string& path)
{
    return unlink(path.c_str()) == 0;
}

// Deletes a database's companion files first, so that no log of a deleted
// database can ever be replayed into a new one of the same name; the
// database itself goes only when its companions are gone.
bool Manager::deleteStemFiles(const std::string& stem, bool coverArt)
{
    std::vector<std::string> bases;
    if (coverArt && m_Settings.m_CoverArtDatabase) {
        bases.push_back(m_Directory + stem + Connection::CoverArtFileName);
    }
    bases.push_back(m_Directory + stem + kMainSuffix);
    bool result = false;
    for (const std::string& base : bases) {
        bool companionsGone = true;
        // A companion that does not exist counts as gone; only other errors keep the database in
        // place.
        for (const char* companion : kCompanionSuffixes) {
            if (!deleteFile(base + companion) && errno != ENOENT) {
                logLevel(5, "couldn't delete \"%s%s\": %s", base.c_str(), companion, std::strerror(errno));
                companionsGone = false;
            }
        }
        // The main database comes last in the list, so its outcome is the one returned; a
        // cover-art file that could not be deleted does not change the result.
        result = companionsGone && deleteFile(base);
    }
    return result;
}

bool Manager::deleteDatabaseFiles(const std::string& identifier)
{
    return deleteStemFiles(databaseFileStem(identifier), true);
}

// Like deleteStemFiles, it removes the companions first and keeps the database if one of them
// remains. It takes no lock; prepareCADB calls it with the record's mutex held.
bool Manager::deleteCoverArtDatabase(const std::string& identifier)
{
    if (!m_Settings.m_CoverArtDatabase) {
        return false;
    }
    const std::string base = coverArtPath(identifier);
    for (const char* companion : kCompanionSuffixes) {
        if (!deleteFile(base + companion) && errno != ENOENT) {
            return false;
        }
    }
    return deleteFile(base);
}

// Holding both locks keeps new databases from being registered and createDBSpace from running
// while files are deleted.
void Manager::deleteAllDatabases()
{
    MutexGuard spaceGuard(m_SpaceMutex);
    MutexGuard infoGuard(m_InfoMutex);
    try {
        for (const auto& info : m_Infos) {
            // Files in use are not touched here; unregisterDatabase deletes them when the database
            // closes.
            info->m_DeleteOnClose = true;
        }
        if (m_SweepPending) {
            // Until a database closes with its files kept, further calls have nothing new to find
            // and skip the scan.
            m_SweepPending = false;
            std::vector<std::string> names;
            listDirectory(names);
            // Companions before the databases they belong to.
            std::vector<std::string> companions;
            std::vector<std::string> databases;
            for (const std::string& name : names) {
                std::string stem;
                DatabaseFileKind kind;
                // Foreign files in the directory are left alone, and so are the companions of open
                // databases, which share their stem.
                if (!parseDatabaseFileName(name, stem, kind) || isOpenStem(stem)) {
                    continue;
                }
                const bool companion =
                    kind == DatabaseFileKind::MainCompanion || kind == DatabaseFileKind::CoverArtCompanion;
                (companion ? companions : databases).push_back(name);
            }
            for (const std::string& name : companions) {
                deleteFile(m_Directory + name);
            }
            for (const std::string& name : databases) {
                deleteFile(m_Directory + name);
            }
        }
    } catch (const std::exception& e) {
        logException("Manager::deleteAllDatabases", e, this);
    }
}

// Each stage catches its standard exceptions, so that a failed commit or checkpoint still leads to
// the unregistering at the end. Without that the identifier would stay taken and could not be
// opened again.
void Manager::closeDatabase(std::unique_ptr<DatabaseContext> context)
{
    if (!context) {
        return;
    }
    QueryTimer timer(this, "Manager");
    timer.start();
    // Copied because the context is destroyed before the identifier is last used.
    const std::string identifier = context->getIdentifier();
    try {
        context->m_Connection.commitTransaction(true);
    } catch (...) {
    }
    {
        MutexGuard guard(m_InfoMutex);
        OpenDatabaseInfo* info = findInfo(identifier);
        if (info != nullptr && info->m_CoverArtReader != nullptr) {
            try {
                // Closes the connection only. The record keeps its pointer, so a later release by
                // the reader's holder still finds it.
                info->m_CoverArtReader->closeConnection();
            } catch (const std::exception& e) {
                logException("Manager::closeDatabase.CoverArtReader->closeConnection", e, this);
            }
        }
    }
    try {
        // Written ahead of the checkpoint, so that the checkpoint covers this last change too; if
        // it throws, the checkpoint is skipped.
        context->updateDatabaseInfoTable();
        context->m_Connection.checkpoint();
    } catch (const LowLevelException& e) {
        logCppSqliteException("Manager::closeDatabase.updateInfoTable", e, this);
    } catch (const std::exception& e) {
        logException("Manager::closeDatabase.updateInfoTable", e, this);
    }
    try {
        // The main connection must be closed before unregisterDatabase, which may delete the files
        // and destroys the mutex the connection was given.
        context.reset();
    } catch (const std::exception& e) {
        logException("Manager::closeDatabase", e, this);
    }
    unregisterDatabase(identifier);
    log("closeDatabase: Closed Database \"%s\"", identifier.c_str());
    timer.stop("closeDatabase", 400);
}

// Makes sure that the cover-art database can be opened, replacing a broken one once. The context's
// database must stay open during the call, because the record is used here without m_InfoMutex.
bool Manager::prepareCADB(DatabaseContext& context)
{
    const std::string identifier = context.getIdentifier();
    OpenDatabaseInfo* info = findInfo(identifier);
    if (!m_Settings.m_CoverArtDatabase || info == nullptr) {
        return false;
    }
    const std::string path = coverArtPath(identifier);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // This is the mutex the main connection and the reader get for checkpoints, so it has to
        // be free on entry; it is released between the attempts.
        MutexGuard guard(info->m_Mutex);
        try {
            // The connection is closed again on return; only the success of opening it matters.
            Connection connection(&context, path, m_Settings, true);
            return true;
        } catch (const LowLevelException& e) {
            const std::string reason = trimTrailingWhitespace(e.what());
            if (!isBrokenFile(e)) {
                // Busy, I/O or permission trouble: the covers stay for the
                // next attempt.
                logLevel(4, "couldn't open CoverArt Database %s, Reason: %d, [%s]", identifier.c_str(), e.getCode(),
                         reason.c_str());
                return false;
            }
            // The constructor has thrown, so no connection of this attempt is left on the file.
            // The next round then opens a new one.
            deleteCoverArtDatabase(identifier);
            logLevel(4, "deleted CoverArt Database %s, Reason: %d, [%s]", identifier.c_str(), e.getCode(),
                     reason.c_str());
        } catch (const std::exception& e) {
            logException("Manager::prepareCADB." + identifier, e, this);
            return false;
        }
    }
    return false;
}

// A record has one reader, created on the first call and handed out again later, so it is to be
// released once. Null is returned for an unregistered database and for failures.
CoverArtReader* Manager::getCoverArtReader(const std::string& identifier)
{
    MutexGuard readerGuard(m_ReaderMutex);
    try {
        std::string path;
        {
            MutexGuard guard(m_InfoMutex);
            OpenDatabaseInfo* info = findInfo(identifier);
            if (info == nullptr) {
                return nullptr;
            }
            if (info->m_CoverArtReader != nullptr) {
                return info->m_CoverArtReader;
            }
            path = coverArtPath(identifier);
        }
        // m_InfoMutex is free while the reader opens its file, so other calls need not wait for
        // that. m_ReaderMutex stays held, which keeps a second reader from being made and the
        // record from being removed.
        std::unique_ptr<CoverArtReader> reader(new CoverArtReader(this, identifier, path, m_Settings));
        MutexGuard guard(m_InfoMutex);
        OpenDatabaseInfo* info = findInfo(identifier);
        if (info == nullptr) {
            return nullptr;
        }
        QRN_ASSERT_FATAL(info->m_CoverArtReader == NULL);
        // From here the record holds a plain pointer, and only releaseCoverArtReader deletes the
        // object.
        CoverArtReader* coverArtReader = reader.release();
        QRN_ASSERT_FATAL(coverArtReader->m_Connection.get() != NULL);
        info->m_CoverArtReader = coverArtReader;
        coverArtReader->m_Connection->setCACheckpointMutex(&info->m_Mutex);
        return coverArtReader;
    } catch (const LowLevelException& e) {
        // SQLITE_CANTOPEN also covers a cover-art file that does not exist, so it gives null
        // without a log entry.
        if (primaryCode(e) != SQLITE_CANTOPEN) {
            logCppSqliteExceptionHighlighted("Manager::getCoverArtReader." + identifier, e, this);
        }
    } catch (const std::exception& e) {
        logExceptionHighlighted("Manager::getCoverArtReader." + identifier, e, this);
    } catch (...) {
        logUnknownExceptionHighlighted("Manager::getCoverArtReader." + identifier, this);
    }
    return nullptr;
}

void Manager::releaseCoverArtReader(CoverArtReader* reader)
{
    if (reader == nullptr) {
        return;
    }
    // Under the reader lock, so that its connection is closed before a close
    // of the database can delete the files.
    MutexGuard readerGuard(m_ReaderMutex);
    {
        MutexGuard guard(m_InfoMutex);
        OpenDatabaseInfo* info = findInfo(reader->getIdentifier());
        // The record may be gone after a close or belong to a later opening with another reader,
        // so the pointer is cleared only if it is this one. The reader is deleted in either case.
        if (info != nullptr && info->m_CoverArtReader == reader) {
            info->m_CoverArtReader = nullptr;
        }
    }
    delete reader;
}

}}}
