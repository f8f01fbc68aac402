// The socket connection behind a RemoteCore (inside of the IPC layer): the
// operations in flight by id, the stand-ins of received calls, and the
// reader thread that turns Done frames into completions. When the other
// process goes away every operation in flight fails.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/ipc/Kernel.h"
#include "common/ipc/Outbox.h"
#include "common/ipc/Wire.h"

namespace qrn { namespace common { namespace ipc { namespace detail {

class RemoteConnection : public std::enable_shared_from_this<RemoteConnection> {
public:
    explicit RemoteConnection(int fd);
    ~RemoteConnection();

    void startReader();
    // Queues a frame behind the others; it is written once the kernel lock
    // is released.
    void write(const Frame& frame);
    void close();
    // After fork: the child drops the connections it inherited.
    static void forgetAll();

    // Guarded by the kernel lock.
    uint32_t addOp(Transfer& t);
    uint32_t removeOp(Transfer& t);
    // The id of the operation whose completion the transfer carries.
    uint32_t lastId(Transfer& t) const;
    // Ends the stand-in of a received call (undo): returns its token.
    uint32_t dropStandIn(Transfer& received);
    bool isDead() const { return m_Dead; }

private:
    // The sender of a call received from the other process.
    struct StandIn {
        Transfer t;
        std::vector<uint8_t> reply;
        uint32_t token = 0;
    };
    void run();
    // With the kernel lock held.
    void complete(Frame& frame);
    void completeUnknown(const Frame& frame);
    void flushStandIns();
    void fail();
    void forget();

    int m_Fd;
    std::shared_ptr<Outbox> m_Outbox;
    FlushSink<RemoteConnection> m_Sink;
    // Guarded by the kernel lock.
    bool m_Dead = false;
    uint32_t m_NextId = 1;
    std::unordered_map<uint32_t, Transfer*> m_Ops;   // by id; each transfer knows its id
    std::map<Transfer*, std::unique_ptr<StandIn>> m_StandIns;
};

}}}}
