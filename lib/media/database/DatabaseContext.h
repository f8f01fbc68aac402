// One open medium database as its users see it: the main Connection with its
// deferred work, the importer and the updater (made on demand) and the
// DatabaseInfo table with the schema version, the creation and the last
// update time. The manager builds one when it opens a database and destroys
// it when it closes it; in between its owner uses it from one thread at a
// time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/media/common/Loggable.h"
#include "lib/media/database/Connection.h"
#include "lib/media/database/PendingOperations.h"
#include "lib/media/database/QueryTimer.h"

namespace qrn { namespace media { namespace database {

class ForeignKeyManager;
class ItemProcessor;
class ItemUpdater;

class DatabaseContext : public qrn::media::common::Loggable {
public:
    enum DatabaseInfoKind {
        Info_SchemaVersion = 0,
        Info_Created = 1,
        Info_LastUpdate = 2,
        Info_Project0 = 3,
        Info_Project3 = 6
    };
    static constexpr uint32_t SchemaVersion = 16;

    DatabaseContext(const std::string& path, const std::string& coverArtPath, bool writable,
                    const Settings& settings, const DatabaseCallbacks& callbacks, const std::string& logName);
    ~DatabaseContext() override;

    std::string getIdentifier() const { return m_Identifier; }
    void setIdentifier(const std::string& identifier) { m_Identifier = identifier; }

    void setupMainDatabase();
    void createItemProcessor(bool flag);
    ItemProcessor& getItemProcessor();
    bool hasItemProcessor() const { return m_ItemProcessor != nullptr; }
    void releaseItemProcessor();
    ItemUpdater& getItemUpdater();
    // The orphan cleanup that the pending operations own; it exists once an
    // importer has been created.
    ForeignKeyManager& getForeignKeyManager();
    void dropPageCache() { m_Connection.releaseMemory(); }

    void updateDatabaseInfoTable();
    uint64_t getDatabaseInfo(uint32_t key);
    void setDatabaseInfo(uint32_t key, uint64_t value);

    Connection m_Connection;
    PendingOperations m_PendingOperations;

private:
    void writeInfo(qrn::cppsqlite::Statement& insert, uint32_t key, uint64_t value);

    std::string m_Identifier;
    QueryTimer m_QueryTimer;
    std::unique_ptr<ItemProcessor> m_ItemProcessor;
    std::unique_ptr<ItemUpdater> m_ItemUpdater;
    ForeignKeyManager* m_ForeignKeyManager = nullptr;
};

}}}
