// The process-wide owner of the media databases' files. It keeps a record of
// every medium database that is open, opens a medium's database as a
// DatabaseContext and closes it again, throws away databases of another
// schema version or broken ones, keeps the number of database files in its
// folder bounded by deleting the least recently updated one, deletes all
// databases on request, prepares each medium's cover-art database and hands
// out one cover-art reader per open database. Called from the device tasks'
// threads and workers and from the picture thread.
//
// Lock order: m_SpaceMutex, m_ReaderMutex, m_InfoMutex, a reader's mutex, a
// record's m_Mutex. Each operation times itself with a timer of its own, as
// operations run on several threads at once.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "common/system/Mutex.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/database/DatabaseCallbacks.h"
#include "lib/media/database/QueryTimer.h"

namespace qrn { namespace media { namespace database {

class CoverArtReader;
class DatabaseContext;
class Settings;

class Manager : public qrn::media::common::Loggable {
public:
    // directory ends in "/"; settings must outlive the manager.
    Manager(const std::string& directory, const Settings& settings, uint8_t maxOpenDatabases);
    ~Manager() override;

    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    std::unique_ptr<DatabaseContext> openDatabase(const std::string& identifier, bool writable,
                                                  const DatabaseCallbacks& callbacks, const std::string& logName);
    void closeDatabase(std::unique_ptr<DatabaseContext> context);
    void deleteAllDatabases();
    bool prepareCADB(DatabaseContext& context);
    CoverArtReader* getCoverArtReader(const std::string& identifier);
    void releaseCoverArtReader(CoverArtReader* reader);

    // The files of an identifier's databases.
    std::string mainPath(const std::string& identifier) const;
    std::string coverArtPath(const std::string& identifier) const;

private:
    struct OpenDatabaseInfo {
        std::string m_Identifier;
        qrn::common::system::Mutex m_Mutex;
        CoverArtReader* m_CoverArtReader = nullptr;
        bool m_DeleteOnClose = false;
    };

    OpenDatabaseInfo* registerDatabase(const std::string& identifier);
    OpenDatabaseInfo* findInfo(const std::string& identifier);
    void unregisterDatabase(const std::string& identifier);
    void disconnectReader(OpenDatabaseInfo& info);
    // Deletes the files of a registered database while no cover-art reader
    // of it is connected or being opened.
    void deleteOpenDatabaseFiles(OpenDatabaseInfo& info);
    bool isOpenStem(const std::string& stem);
    bool createDBSpace(const std::string& identifier, const DatabaseCallbacks& callbacks);
    // The last update of a database file, 0 when it cannot be read; false
    // when another connection holds it locked (in use, not a candidate).
    bool databaseAge(const std::string& path, const DatabaseCallbacks& callbacks, uint32_t& age);
    bool deleteStemFiles(const std::string& stem, bool coverArt);
    bool deleteDatabaseFiles(const std::string& identifier);
    bool deleteCoverArtDatabase(const std::string& identifier);
    bool deleteFile(const std::string& path);
    // Names (no folder) of the folder's entries; false when it cannot be read.
    bool listDirectory(std::vector<std::string>& names);

    std::string m_Directory;
    const Settings& m_Settings;
    qrn::common::system::Mutex m_InfoMutex;
    qrn::common::system::Mutex m_SpaceMutex;
    qrn::common::system::Mutex m_ReaderMutex;
    std::list<std::unique_ptr<OpenDatabaseInfo>> m_Infos;
    uint8_t m_MaxOpenDatabases;
    bool m_SweepPending;
};

}}}
