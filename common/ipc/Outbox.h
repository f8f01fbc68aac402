// The frames waiting to be written to one socket of another process (inside
// of the IPC layer). Frames are queued in order, usually under the layer's
// lock, and written once no lock is held, without blocking: when the peer's
// socket is full, the outbox's own writer thread waits for room. A peer that
// does not read cannot hold this process: when its queue grows beyond
// kMaxBytes, or no byte could be written to it for kStallMs, it is dropped
// with a log line (its socket is shut down, so the connection's reader ends
// and cleans up) and the frames still queued fail. The outbox owns the
// socket and closes it when it goes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ipc/Wire.h"

namespace qrn { namespace common { namespace ipc { namespace detail {

class Outbox : public std::enable_shared_from_this<Outbox> {
public:
    // Runs once the frame is written whole (true) or will never be (false),
    // with no lock held.
    using Written = std::function<void(bool written)>;

    // Bytes a peer may leave unread beyond what its socket holds.
    static constexpr size_t kMaxBytes = 2 * Wire::kMaxPayload + 65536;
    // How long a peer may take no byte while frames wait for it.
    static constexpr int kStallMs = 5000;
    // Buffers one write takes at most.
    static constexpr size_t kMaxGather = 64;
    // Small frames join a queued buffer of this size.
    static constexpr size_t kJoinBytes = 16384;

    static std::shared_ptr<Outbox> create(int fd, const std::string& peer);
    ~Outbox();

    int getFd() const { return m_Fd; }
    // Queues a frame behind the others; may be called with the layer's lock
    // held. Writing starts with flush().
    void queue(const Frame& frame, Written written = nullptr);
    // Writes the queued frames as far as the socket takes them now; the
    // writer thread goes on with the rest. Never blocks; call without the
    // layer's lock.
    void flush();
    // queue() and a flush once the layer's lock is released.
    void post(const Frame& frame, Written written = nullptr);
    // Ends the link to the peer: shuts the socket down and fails the frames
    // not written. A non-empty reason is logged.
    void drop(const std::string& reason);
    bool isDropped();
    // In the child after fork: closes the socket, runs nothing.
    void forget();

private:
    struct Item {
        std::vector<uint8_t> bytes;
        size_t offset = 0;
        Written written;
    };
    enum Progress { pr_Idle, pr_Full, pr_Dropped };

    Outbox(int fd, const std::string& peer);
    // With m_Mutex held by the writer in charge: writes until the queue is
    // empty, the socket is full, or the peer is gone.
    Progress writeSome(std::unique_lock<std::mutex>& lock, std::vector<Written>& done);
    void waitForRoom();
    // With m_Mutex held: marks the peer dropped and takes the callbacks of
    // the frames nobody is writing.
    void markDropped(std::vector<Written>& failed);
    // Without m_Mutex: runs the callbacks (once no lock is held) and lets go
    // of them.
    static void report(std::vector<Written>& done, bool written);

    int m_Fd;
    std::string m_Peer;
    std::mutex m_Mutex;
    std::condition_variable m_Room;   // the writer thread waits here
    std::deque<Item> m_Queue;
    size_t m_Bytes = 0;       // memory of the queued buffers
    bool m_Writing = false;   // a thread writes the front frames
    size_t m_InWrite = 0;     // buffers in the write under way
    bool m_Waiting = false;   // the writer thread is in charge, waiting for room
    bool m_ThreadStarted = false;
    bool m_Dropped = false;
};

}}}}
