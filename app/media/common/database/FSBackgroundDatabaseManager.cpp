/*
 * Works through request bits in rounds. prepareOperation moves one group of bits from m_Requested
 * to m_Working, performOperation carries that group out on each partition, and finishOperation
 * publishes the outcome and sets m_Working back to 0. Bits that arrive while a round runs stay in
 * m_Requested for a later one, and finishOperation looks at them to see whether a close has
 * overtaken an open. Closing goes before opening, and opening before cover-art preparation.
 */
#include "app/media/common/database/FSBackgroundDatabaseManager.h"

#include "app/media/common/FSPartitionContext.h"
#include "app/media/common/FSPlayer.h"
#include "app/media/common/database/Database.h"
#include "app/media/common/database/DatabasePositionModifier.h"
#include "app/media/common/task/Message.h"
#include "common/errors/Assert.h"
#include "lib/media/database/DatabaseContext.h"
#include "lib/media/database/Manager.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

FSBackgroundDatabaseManager::FSBackgroundDatabaseManager(FSPlayer& owner, FSPlayer& player)
    : FSBackgroundOperation(owner), m_Player(player), m_Manager(nullptr), m_Requested(0), m_Working(0)
{
}

// The first matching group wins. With rq_FastOpen and rq_Open both set (8 + 2 = 10), m_Working
// becomes 8 and 2 stays requested for the next round. rq_DeleteAll is taken only together with
// rq_Close.
void FSBackgroundDatabaseManager::prepareOperation(MessageQueue&)
{
    if ((m_Requested & rq_Close) != 0) {
        m_Working = m_Requested & (rq_Close | rq_DeleteAll);
    } else if ((m_Requested & rq_FastOpen) != 0) {
        m_Working = rq_FastOpen;
    } else if ((m_Requested & rq_Open) != 0) {
        m_Working = rq_Open;
    } else if ((m_Requested & rq_PrepareCoverArt) != 0) {
        m_Working = rq_PrepareCoverArt;
    }
    m_Requested &= ~m_Working;
    // A close treats the browsers in three steps: invalidated here, cleared in performOperation
    // before the connections go, destroyed in finishOperation.
    if ((m_Working & rq_Close) != 0) {
        m_Player.invalidateDatabaseBrowsers();
    }
}

void FSBackgroundDatabaseManager::performOperation()
{
    if (m_Manager == nullptr) {
        return;
    }
    if ((m_Working & rq_Close) != 0) {
        // The browsers' caches use the connections about to be closed.
        m_Player.clearDatabaseBrowsers();
    }
    for (int part = 0; part < static_cast<int>(FSPlayer::PARTITIONS); ++part) {
        FSPartitionContext* partition = m_Player.getPartition(part);
        if (partition == nullptr) {
            continue;
        }
        if ((m_Working & rq_FastOpen) != 0) {
            // Partitions that already have a database are skipped, so an rq_Open that follows a
            // fast open only deals with those left without one.
            if (partition->getDatabase() == nullptr) {
                m_Player.openDatabase(part, false);
            }
        } else if ((m_Working & rq_Close) != 0) {
            // The position's folders hold caches of the database.
            partition->getDatabasePosition().reset();
            if (partition->hasDatabase()) {
                // Ownership leaves the partition here. The context is taken out and given to the
                // manager, and the rest of the Database object dies at the end of this block,
                // after the close.
                std::unique_ptr<Database> database = partition->releaseDatabase();
                m_Manager->closeDatabase(database->takeDatabaseContext());
            }
        } else if ((m_Working & rq_Open) != 0) {
            if (partition->getDatabase() == nullptr) {
                m_Player.openDatabase(part, true);
            }
        } else if ((m_Working & rq_PrepareCoverArt) != 0) {
            prepareCoverArt(part);
        }
    }
    // After the close: deleting the files of open databases would leave
    // their connections writing into nothing.
    if ((m_Working & rq_DeleteAll) != 0) {
        m_Manager->deleteAllDatabases();
    }
}

void FSBackgroundDatabaseManager::prepareCoverArt(int part)
{
    Database* database = m_Player.getPartition(part)->getDatabase();
    // Works only from ca_None. Both modes below leave that state, so a repeated request changes
    // nothing for this partition.
    if (database == nullptr || database->getCAState() != Database::ca_None) {
        return;
    }
    switch (database->getProjectSettings().m_CoverMode) {
    case DatabaseProjectSettings::CoverMode_Lite: database->setCAState(Database::ca_Prepared); break;
    case DatabaseProjectSettings::CoverMode_Full: {
        qrn::media::database::DatabaseContext& context = database->getDatabaseContext();
        // initCADB runs only when prepareCADB succeeded; a failure of either gives ca_Unstable.
        const bool prepared = m_Manager->prepareCADB(context) && context.m_Connection.initCADB();
        database->setCAState(prepared ? Database::ca_Prepared : Database::ca_Unstable);
        break;
    }
    default: QRN_ASSERT_FATAL(0);
    }
}

void FSBackgroundDatabaseManager::finishOperation(MessageQueue& sink)
{
    // A close was requested while the open ran. The databases are detached at once, and the close
    // gets the next round because prepareOperation looks for it first.
    if ((m_Working & (rq_Open | rq_FastOpen)) != 0 && (m_Requested & rq_Close) != 0) {
        for (int part = 0; part < static_cast<int>(FSPlayer::PARTITIONS); ++part) {
            if (FSPartitionContext* partition = m_Player.getPartition(part)) {
                partition->detachDatabase(&sink);
            }
        }
    }
    if ((m_Working & rq_DeleteAll) != 0) {
        sink.post(Message{msg_AllDeleted, 0, 0, 0});
    }
    if ((m_Working & rq_Close) != 0) {
        // The positions were reset on the worker; the result is published only here, on the task
        // thread.
        for (int part = 0; part < static_cast<int>(FSPlayer::PARTITIONS); ++part) {
            if (FSPartitionContext* partition = m_Player.getPartition(part)) {
                partition->getDatabasePosition().publish();
            }
        }
        m_Player.destroyDatabaseBrowsers();
        m_Player.databasesClosed();
    } else if ((m_Working & rq_FastOpen) != 0) {
        bool partition0Opened = true;
        for (int part = 0; part < static_cast<int>(FSPlayer::PARTITIONS); ++part) {
            FSPartitionContext* partition = m_Player.getPartition(part);
            if (partition == nullptr) {
                continue;
            }
            Database* database = partition->getDatabase();
            if (database != nullptr) {
                database->updateAvailability(sink, part);
            } else if (part == 0) {
                partition0Opened = false;
            } else {
                // Partition 1 waits for the open with the right to create;
                // partition 0's open database is browsable already.
                if (!m_Player.isNoDatabaseOpen()) {
                    m_Player.createDatabaseBrowsers();
                }
                // The early return must clear this too, since isRunning() and isOpenPending() read
                // it.
                m_Working = 0;
                return;
            }
        }
        // Partition 0 has its database, so the slower open has nothing left to do. With a close
        // pending, rq_Open is kept: the close runs next and the open after it.
        if (partition0Opened && (m_Requested & rq_Close) == 0) {
            m_Requested &= ~rq_Open;
        }
    } else if ((m_Working & rq_Open) != 0) {
        for (int part = 0; part < static_cast<int>(FSPlayer::PARTITIONS); ++part) {
            FSPartitionContext* partition = m_Player.getPartition(part);
            if (partition != nullptr && partition->getDatabase() != nullptr) {
                partition->getDatabase()->updateAvailability(sink, part);
            }
        }
    }
    if ((m_Working & (rq_Open | rq_FastOpen)) != 0 && !m_Player.isNoDatabaseOpen()) {
        m_Player.createDatabaseBrowsers();
    }
    m_Working = 0;
}

}}}}}
