// Serves one socket connection of another process to a named object of this
// process (inside of the IPC layer). Its thread reads the client's frames and
// starts the operations on the object through its own handle; completions
// are queued as Done frames in the connection's outbox and written by the
// thread that completed them once it holds no lock (a reply goes out from
// the replying thread, without a hop). A one-way send that a receive of the
// client took completes once that Done frame is written. When the client
// goes away, or is dropped for not reading, its operations are withdrawn and
// the calls it had received but not answered fail.
//
// The session is the feeder of its object: a thread that waits for a
// receive on the object's other end serves the socket itself while it
// sleeps (see Feeder), and the session's thread handles what comes while no
// such thread waits. Both wait on the socket through epoll with
// EPOLLEXCLUSIVE; the waiting thread's registration is older, so the kernel
// wakes it first. Whoever reads holds the reading lock and handles every
// whole frame the socket holds before letting go; a thread that ends its
// wait reads once more, so that nothing the kernel handed to it is left.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "common/ipc/Kernel.h"
#include "common/ipc/Outbox.h"
#include "common/ipc/Wire.h"

namespace qrn { namespace common { namespace ipc { namespace detail {

class ServerSession : public Feeder, public std::enable_shared_from_this<ServerSession> {
public:
    // Takes the connected socket and a handle on the object; starts the thread.
    static void start(int fd, Object* handle);
    ~ServerSession() override;
    bool serveWhileWaiting(Sink& sink, uint32_t timeoutMs) override;
    // After fork: the child drops the sessions it inherited.
    static void forgetAll();

private:
    struct Op {
        ~Op()
        {
            if (budget) {
                *budget -= charged;
            }
        }
        uint32_t id = 0;
        int op = 0;
        Transfer t;
        std::vector<uint8_t> data;
        std::vector<uint8_t> reply;
        std::atomic<size_t>* budget = nullptr;   // the session's bytes held for the client
        size_t charged = 0;
    };
    using OpPtr = std::unique_ptr<Op>;
    using SharedOp = std::shared_ptr<Op>;

    ServerSession(int fd, Object* handle);
    void run();
    // Waits on the session's own epoll and serves what comes, until the end.
    void serveAlone();
    // Handles every whole frame the socket holds now; at its end or on an
    // error the session ends.
    void serveFrames();
    void end();
    // Handles the first `count` frames in order, with one hold of the kernel
    // lock.
    void handleAll(std::vector<Frame>& frames, size_t count);
    // With the lock held; returns the operation that ended, to be freed
    // once the lock is released. An undo gives its message back through a
    // transfer it adds to `given`, which must outlive the lock too.
    OpPtr handleLocked(Frame& frame, std::deque<Transfer>& given);
    // Starts the client's operation; returns it when refused at once.
    OpPtr startOp(Frame& frame, int op);
    // With the kernel lock held: an operation of the spare ones, or a new
    // one; and an operation that ended kept for the next one with its
    // buffers, or else moved to `finished`, to be freed once the lock is
    // released.
    OpPtr newOp();
    void keep(OpPtr op, std::vector<OpPtr>& finished);
    void refuse(const Op& op);
    // Refuses an operation the client may not start, with one log line per
    // session for the first and a count of the others when it ends.
    void refuseBeyondLimit(const Op& op, const std::string& why);
    void flush();
    void cleanUp();
    OpPtr takeOp(std::map<uint32_t, OpPtr>& ops, uint32_t id);
    // A message of at most the length delivered for the operation.
    bool takeUndoable(uint32_t id, size_t length);

    // A client may have this many operations in flight; more are refused.
    static constexpr size_t kMaxOps = 1024;
    // Completions a client may still give back.
    static constexpr size_t kMaxUndoable = 64;
    // Bytes of messages and receive buffers a client's operations may hold.
    static constexpr size_t kMaxHeldBytes = 4 * Wire::kMaxPayload;

    int m_Fd;
    std::shared_ptr<Outbox> m_Outbox;
    // The session's thread waits on m_OwnPoll (the socket and m_Kick); a
    // thread serving the session waits on m_LentPoll (the socket and its
    // sink's event descriptor, m_LentEvent). -1 when they could not be made:
    // the session's thread then reads alone.
    int m_LentPoll = -1;
    int m_OwnPoll = -1;
    int m_Kick = -1;
    int m_LentEvent = -1;               // used by the holder of m_Lent
    std::atomic<bool> m_Lent{false};    // a waiting thread serves the session
    std::atomic<bool> m_Ended{false};
    std::mutex m_ReadMutex;             // the reading lock
    FrameReader m_Reader;               // guarded by m_ReadMutex
    std::vector<Frame> m_Frames;        // frames of the last read, kept for reuse; guarded by m_ReadMutex
    // Frames handled with one hold of the kernel lock at most.
    static constexpr size_t kMaxBatch = 256;
    Object* m_Handle;
    Core* m_Core;   // counted: kept until the session goes, for undoing
    FlushSink<ServerSession> m_Sink;
    // Guarded by the kernel lock.
    std::map<uint32_t, OpPtr> m_Ops;     // started, by the client's id
    std::map<uint32_t, OpPtr> m_Calls;   // delivered calls, by token
    // Operations that ended, reused so that a stream of small operations
    // costs no allocation each; a few, with small buffers.
    std::vector<OpPtr> m_Spare;
    static constexpr size_t kMaxSpare = 256;
    uint32_t m_NextToken = 1;
    std::deque<std::pair<uint32_t, size_t>> m_Undoable;   // delivered receives: op id, length
    uint32_t m_Refused = 0;              // operations refused beyond the limits
    std::atomic<size_t> m_HeldBytes{0};
    bool m_HeldLarge = false;   // held enough to give memory back when it ends
    static constexpr size_t kTrimBytes = 1024 * 1024;
};

}}}}
