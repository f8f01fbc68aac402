/*
 * Ties the main connection to its deferred work and keeps the key/value rows of DatabaseInfo.
 * Opening commits a transaction the connection left running, while schema setup hands its commit
 * to the pending operations. createItemProcessor must run before the importer or the foreign key
 * manager is fetched; the updater is built on first request. Info rows are written through one
 * helper, which also reports each write to the pending operations.
 */
#include "lib/media/database/DatabaseContext.h"

#include "common/errors/Assert.h"
#include "common/system/Clock.h"
#include "lib/media/database/ForeignKeyManager.h"
#include "lib/media/database/ItemProcessor.h"
#include "lib/media/database/ItemUpdater.h"

namespace qrn { namespace media { namespace database {

using qrn::cppsqlite::Statement;

namespace {
const char* const kSelectInfo = "SELECT Value FROM DatabaseInfo WHERE Key=?";
const char* const kWriteInfo = "INSERT OR REPLACE INTO DatabaseInfo VALUES(?,?)";
}

DatabaseContext::DatabaseContext(const std::string& path, const std::string& coverArtPath, bool writable,
                                 const Settings& settings, const DatabaseCallbacks& callbacks,
                                 const std::string& logName)
    : Loggable(logName), m_Connection(this, path, coverArtPath, writable, settings, callbacks),
      m_PendingOperations(&m_Connection), m_QueryTimer(this, "DatabaseContext")
{
    if (m_Connection.isTransactionRunning()) {
        // The opening has just created DatabaseInfo in a fresh file.
        m_Connection.commitTransaction(false);
        // The committed pages may still sit in the write-ahead log, so the checkpoint that moves
        // them into the file is queued.
        m_PendingOperations.addOperation(PendingOperations::CheckpointMain);
    }
}

DatabaseContext::~DatabaseContext()
{
    // Both helpers were built with a reference to this context, so they go while its connection
    // and pending operations still exist.
    m_ItemUpdater.reset();
    m_ItemProcessor.reset();
}

void DatabaseContext::setupMainDatabase()
{
    m_Connection.setupMainDatabase();
    if (m_Connection.isTransactionRunning()) {
        // The schema transaction stays open here; its commit and the checkpoint are queued
        // together.
        m_PendingOperations.addOperation(PendingOperations::Commit | PendingOperations::CheckpointMain);
    }
}

void DatabaseContext::createItemProcessor(bool flag)
{
    if (!m_PendingOperations.hasForeignKeyManager()) {
        // The pending operations take ownership and the raw pointer is only a view, so it must not
        // be deleted here. It outlives releaseItemProcessor, and a later importer reuses the same
        // manager.
        m_ForeignKeyManager = new ForeignKeyManager(m_Connection);
        m_PendingOperations.setForeignKeyManager(std::unique_ptr<IForeignKeyManager>(m_ForeignKeyManager));
    }
    // While an importer exists, a further call keeps it and ignores the new flag.
    if (!m_ItemProcessor) {
        m_ItemProcessor.reset(new ItemProcessor(*this, flag));
    }
}

ItemProcessor& DatabaseContext::getItemProcessor()
{
    QRN_ASSERT_FATAL(m_ItemProcessor.get());
    return *m_ItemProcessor;
}

void DatabaseContext::releaseItemProcessor()
{
    m_ItemProcessor.reset();
}

ForeignKeyManager& DatabaseContext::getForeignKeyManager()
{
    QRN_ASSERT_FATAL(m_ForeignKeyManager != nullptr);
    return *m_ForeignKeyManager;
}

ItemUpdater& DatabaseContext::getItemUpdater()
{
    if (!m_ItemUpdater) {
        m_ItemUpdater.reset(new ItemUpdater(*this));
    }
    return *m_ItemUpdater;
}

void DatabaseContext::writeInfo(Statement& insert, uint32_t key, uint64_t value)
{
    insert.bind_int(1, static_cast<int>(key));
    insert.bind_int64(2, static_cast<int64_t>(value));
    insert.execute();
    // Clearing and resetting lets the caller reuse the prepared statement for its next row.
    insert.clearBindings();
    insert.reset();
    m_PendingOperations.addMainChanges(1);
}

void DatabaseContext::updateDatabaseInfoTable()
{
    m_QueryTimer.start();
    const uint64_t now = static_cast<uint32_t>(qrn::common::system::Clock::getSystemTimeValue() / 1000);
    m_Connection.beginTransaction();
    Statement insert = m_Connection.createStatement(kWriteInfo);
    Statement select = m_Connection.createStatement(kSelectInfo);
    select.bind_int(1, Info_SchemaVersion);
    select.step();
    const bool versioned = !select.atEnd();
    select.finalize();
    // A fresh database gets three rows, version, creation and last update; later calls replace
    // only the last update. A version already stored is left as it is.
    if (!versioned) {
        writeInfo(insert, Info_SchemaVersion, SchemaVersion);
        writeInfo(insert, Info_Created, now);
    }
    writeInfo(insert, Info_LastUpdate, now);
    insert.finalize();
    m_Connection.commitTransaction(false);
    m_QueryTimer.stop("updateDatabaseInfoTable", 300);
}

uint64_t DatabaseContext::getDatabaseInfo(uint32_t key)
{
    m_QueryTimer.start();
    if (key > Info_Project3) {
        logLevel(4, "DatabaseContext::getDatabaseInfo: unknown Info Kind: %d", static_cast<int>(key));
        m_QueryTimer.stop("getDatabaseInfo", 20);
        return 0;
    }
    Statement select = m_Connection.createStatement(kSelectInfo);
    select.bind_int(1, static_cast<int>(key));
    select.step();
    // A missing row reads as 0, the same as a stored 0. The cast back to unsigned restores values
    // that were stored as negative 64-bit integers.
    const uint64_t value = select.atEnd() ? 0 : static_cast<uint64_t>(select.readInt64Column(0, 0));
    select.finalize();
    m_QueryTimer.stop("getDatabaseInfo", 20);
    return value;
}

void DatabaseContext::setDatabaseInfo(uint32_t key, uint64_t value)
{
    m_QueryTimer.start();
    // Only keys 3 to 6 may be set here; key 2, for example, is readable but refused. An unchanged
    // value costs no write, and setting 0 on a missing key adds no row.
    if (key < Info_Project0 || key > Info_Project3) {
        logLevel(4, "DatabaseContext::setDatabaseInfo: unknown Info Kind: %d, Value: %llu", static_cast<int>(key),
                 static_cast<unsigned long long>(value));
    } else if (getDatabaseInfo(key) != value) {
        Statement insert = m_Connection.createStatement(kWriteInfo);
        writeInfo(insert, key, value);
        insert.finalize();
    }
    m_QueryTimer.stop("setDatabaseInfo", 200);
}

}}}
