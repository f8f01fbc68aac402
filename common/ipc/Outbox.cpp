#include "common/ipc/Outbox.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

#include "common/ipc/Kernel.h"

namespace qrn { namespace common { namespace ipc { namespace detail {

std::shared_ptr<Outbox> Outbox::create(int fd, const std::string& peer)
{
    return std::shared_ptr<Outbox>(new Outbox(fd, peer));
}

Outbox::Outbox(int fd, const std::string& peer) : m_Fd(fd), m_Peer(peer)
{
}

Outbox::~Outbox()
{
    if (m_Fd >= 0) {
        ::close(m_Fd);
    }
}

void Outbox::queue(const Frame& frame, Written written)
{
    std::vector<Written> failed;
    std::string overflow;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Dropped) {
            failed.push_back(std::move(written));
        } else {
            // A small frame nobody waits for joins the last one's buffer
            // when no write is using that buffer: a run of answers leaves as
            // one buffer, in as few writes as the socket allows. The buffer
            // is made big enough at once, so that it never moves.
            size_t size = sizeof(FrameHeader) + frame.payload.size();
            bool small = !written && size <= kJoinBytes / 4;
            bool join = small && m_Queue.size() > m_InWrite && !m_Queue.back().written &&
                        m_Queue.back().bytes.size() + size <= m_Queue.back().bytes.capacity();
            // The memory queued counts, not the bytes: a peer that does not
            // read holds no more than the bound, whatever its frames.
            size_t before = join ? m_Queue.back().bytes.capacity() : 0;
            if (!join) {
                m_Queue.emplace_back();
                if (small) {
                    m_Queue.back().bytes.reserve(kJoinBytes);
                }
            }
            Item& item = m_Queue.back();
            if (!Wire::encode(frame, item.bytes)) {
                overflow = "a frame of " + std::to_string(frame.payload.size()) + " bytes is too long";
            }
            item.written = std::move(written);
            m_Bytes += item.bytes.capacity() - before;
            if (m_Bytes > kMaxBytes) {
                overflow = "it leaves more than " + std::to_string(kMaxBytes) + " bytes unread";
            }
            if (!overflow.empty()) {
                markDropped(failed);
            }
        }
    }
    if (!overflow.empty()) {
        Kernel::log(logging::LogLevel::ERROR, "IPC: " + m_Peer + " dropped: " + overflow);
    }
    report(failed, false);
}

void Outbox::post(const Frame& frame, Written written)
{
    queue(frame, std::move(written));
    auto self = shared_from_this();
    Kernel::later([self] { self->flush(); });
}

void Outbox::flush()
{
    std::vector<Written> done;
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (m_Writing || m_Dropped || m_Queue.empty()) {
            return;   // the writer in charge takes the new frames along
        }
        m_Writing = true;
        if (writeSome(lock, done) == pr_Full) {
            m_Waiting = true;
            if (!m_ThreadStarted) {
                m_ThreadStarted = true;
                auto self = shared_from_this();
                std::thread([self] { self->waitForRoom(); }).detach();
            } else {
                m_Room.notify_one();
            }
        }
    }
    report(done, true);
}

Outbox::Progress Outbox::writeSome(std::unique_lock<std::mutex>& lock, std::vector<Written>& done)
{
    for (;;) {
        if (m_Dropped || m_Queue.empty()) {
            // Frames this writer had begun, which markDropped left to it.
            std::vector<Written> failed;
            while (m_Dropped && !m_Queue.empty()) {
                failed.push_back(std::move(m_Queue.front().written));
                m_Queue.pop_front();
            }
            m_Writing = false;
            if (!failed.empty()) {
                lock.unlock();
                report(failed, false);
                lock.lock();
            }
            return m_Dropped ? pr_Dropped : pr_Idle;
        }
        // One system call takes every frame queued so far (up to a bound):
        // a thread that answers many calls in a row writes them together.
        // Deque elements stay in place while others are queued behind them,
        // and markDropped leaves the ones in this write to this writer.
        iovec parts[kMaxGather];
        size_t count = 0;
        for (auto it = m_Queue.begin(); it != m_Queue.end() && count < kMaxGather; ++it, ++count) {
            parts[count].iov_base = it->bytes.data() + it->offset;
            parts[count].iov_len = it->bytes.size() - it->offset;
        }
        m_InWrite = count;
        int fd = m_Fd;
        lock.unlock();
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = count;
        ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        int error = errno;
        lock.lock();
        m_InWrite = 0;
        if (n > 0) {
            size_t left = static_cast<size_t>(n);
            while (left > 0 && !m_Queue.empty()) {
                Item& item = m_Queue.front();
                size_t rest = item.bytes.size() - item.offset;
                if (left < rest) {
                    item.offset += left;
                    break;
                }
                left -= rest;
                m_Bytes -= item.bytes.capacity();
                done.push_back(std::move(item.written));
                m_Queue.pop_front();
            }
            continue;
        }
        if (n < 0 && error == EINTR) {
            continue;
        }
        if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
            return pr_Full;   // still m_Writing: the writer thread goes on
        }
        // The peer is gone; its reader sees the end and cleans up.
        std::vector<Written> failed;
        markDropped(failed);
        lock.unlock();
        report(failed, false);
        lock.lock();
    }
}

void Outbox::waitForRoom()
{
    std::vector<Written> done;
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_Dropped) {
        if (!m_Waiting) {
            m_Room.wait(lock, [this] { return m_Waiting || m_Dropped; });
            continue;
        }
        int fd = m_Fd;
        lock.unlock();
        report(done, true);
        pollfd p{fd, POLLOUT, 0};
        int r = ::poll(&p, 1, kStallMs);
        lock.lock();
        if (m_Dropped) {
            break;
        }
        if (r == 0) {
            lock.unlock();
            drop("it took nothing for " + std::to_string(kStallMs) + " ms");
            lock.lock();
            break;
        }
        if (writeSome(lock, done) != pr_Full) {
            m_Waiting = false;
        }
    }
    if (m_Waiting) {
        // This thread was in charge of the frame begun last.
        m_Waiting = false;
        m_Writing = true;
        writeSome(lock, done);
    }
    lock.unlock();
    report(done, true);
}

void Outbox::markDropped(std::vector<Written>& failed)
{
    if (m_Dropped) {
        return;
    }
    m_Dropped = true;
    if (m_Fd >= 0) {
        ::shutdown(m_Fd, SHUT_RDWR);
    }
    // Frames being written belong to their writer, which fails them.
    size_t keep = m_Writing ? (m_InWrite > 1 ? m_InWrite : 1) : 0;
    while (m_Queue.size() > keep) {
        failed.push_back(std::move(m_Queue.back().written));
        m_Queue.pop_back();
    }
    m_Room.notify_all();
}

void Outbox::drop(const std::string& reason)
{
    std::vector<Written> failed;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Dropped) {
            return;
        }
        markDropped(failed);
    }
    if (!reason.empty()) {
        Kernel::log(logging::LogLevel::ERROR, "IPC: " + m_Peer + " dropped: " + reason);
    }
    report(failed, false);
}

bool Outbox::isDropped()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Dropped;
}

void Outbox::forget()
{
    m_Dropped = true;
    if (m_Fd >= 0) {
        ::close(m_Fd);
        m_Fd = -1;
    }
}

void Outbox::report(std::vector<Written>& done, bool written)
{
    for (Written& w : done) {
        if (w) {
            Kernel::later([w, written] { w(written); });
        }
    }
    // Here, not under m_Mutex: a callback may hold the last reference to a
    // session, whose end takes the layer's lock.
    done.clear();
}

}}}}
