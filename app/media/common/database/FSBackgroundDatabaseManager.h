// The background operation through which the file-system player opens,
// closes and deletes its partitions' media databases and prepares their
// cover-art databases. Requests come as bits from the task thread
// (commands 12 and 13, a new partition, a language change, an eject, the
// tag reader); prepareOperation picks one group of bits on the task thread,
// performOperation does the database work on the worker and
// finishOperation publishes the results on the task thread. It does nothing
// while the player has no media-database manager (the disc task's player).
#pragma once

#include <cstdint>

#include "app/media/common/FSBackgroundOperation.h"

namespace qrn { namespace media { namespace database {
class Manager;
}}}

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database {

class FSBackgroundDatabaseManager : public FSBackgroundOperation {
public:
    enum Request : uint32_t {
        rq_Close = 1,
        rq_Open = 2,
        rq_DeleteAll = 4,
        rq_FastOpen = 8,
        rq_PrepareCoverArt = 16
    };
    // Message posted when every database was deleted.
    static constexpr int32_t msg_AllDeleted = 50;

    FSBackgroundDatabaseManager(FSPlayer& owner, FSPlayer& player);

    void setManager(qrn::media::database::Manager* manager) { m_Manager = manager; }
    qrn::media::database::Manager* getManager() const { return m_Manager; }

    void request(uint32_t bits) { m_Requested |= bits; }
    void clearRequest(uint32_t bits) { m_Requested &= ~bits; }
    void clearRequests() { m_Requested = 0; }
    uint32_t getRequests() const { return m_Requested; }
    bool isRunning() const { return m_Working != 0; }
    bool isFastOpenPending() const { return (m_Requested & rq_FastOpen) != 0 && (m_Requested & rq_Close) == 0; }
    // An open of the partitions' databases is asked for or runs: a partition
    // without a database gets one, or is known to get none, once it ends.
    bool isOpenPending() const
    {
        return m_Manager != nullptr && ((m_Requested | m_Working) & (rq_Open | rq_FastOpen)) != 0;
    }

    bool isActive() override { return m_Manager != nullptr && m_Requested != 0; }
    // Task thread, right before the operation goes to the worker.
    void prepareOperation(MessageQueue& sink);
    void performOperation() override;
    void finishOperation(MessageQueue& sink) override;

private:
    void prepareCoverArt(int partition);

    FSPlayer& m_Player;
    qrn::media::database::Manager* m_Manager;
    uint32_t m_Requested;
    uint32_t m_Working;
};

}}}}}
