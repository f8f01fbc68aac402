/*
 * Writes queued payloads to the socket as length-prefixed frames. queue() takes a reference,
 * appends to m_Fifo and ups the semaphore; run() removes a batch under the mutex, writes it
 * without the mutex and gives the references back. A failed write closes the whole connection.
 * Buffers still queued when the thread stops stay in m_Fifo until the destructor releases them.
 */
#include "communication/client/TcpSendThread.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>

#include "common/logging/LogLevel.h"
#include "communication/client/TcpConnection.h"

namespace qrn { namespace communication { namespace client {

using common::logging::LogLevel;

TcpSendThread::TcpSendThread(TcpConnection& connection, int socket, const common::logging::Logger& logger)
    : Thread("qrn.communication.comclient.tcp.send"), m_Connection(connection), m_Socket(socket), m_Logger(logger)
{
}

TcpSendThread::~TcpSendThread()
{
    m_Running = false;
    ::shutdown(m_Socket, SHUT_WR);
    // Wakes a thread that sleeps on an empty FIFO; the shutdown above ends one blocked in a write.
    m_Semaphore.up();
    join();
    for (Buffer* buffer : m_Fifo) {
        releaseBuffer(buffer);
    }
}

bool TcpSendThread::queue(Buffer* buffer)
{
    {
        // Checked and pushed under one lock, so that the answer says whether
        // the buffer reached a running thread's queue: read after the
        // wake-up it could already tell of a stop that followed the write.
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_Running) {
            return false;
        }
        addRef(buffer);
        m_QueuedBytes += buffer->capacity;
        m_Fifo.push_back(buffer);
    }
    m_Semaphore.up();
    return true;
}

void TcpSendThread::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Running = false;
    }
    m_Semaphore.up();
}

size_t TcpSendThread::getQueuedCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Fifo.size();
}

void TcpSendThread::run()
{
    while (m_Running) {
        Buffer* batch[c_MaxBatch];
        int count = 0;
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            if (m_Fifo.empty()) {
                // Waiting with the mutex held would lock out queue(), whose wake-up this waits
                // for. queue() ups once per buffer but a batch of 5 downs once, so up to 4 spare
                // wake-ups may find nothing here.
                lock.unlock();
                m_Semaphore.down();
                continue;
            }
            while (count < c_MaxBatch && !m_Fifo.empty()) {
                batch[count++] = m_Fifo.front();
                m_Fifo.pop_front();
            }
        }
        bool written = writeAll(batch, count);
        for (int i = 0; i < count; ++i) {
            // Subtracted after the write, so that flush() does not see zero while a batch is on
            // its way.
            m_QueuedBytes -= batch[i]->capacity;
            releaseBuffer(batch[i]);
        }
        if (!written) {
            m_Connection.close();
            break;
        }
        m_Semaphore.down();
    }
    ::shutdown(m_Socket, SHUT_WR);
    std::lock_guard<std::mutex> lock(m_Mutex);
    // close() does not reach stop() when the connection was closed already, so queue() is told
    // here too.
    m_Running = false;
}

bool TcpSendThread::writeAll(Buffer* const* batch, int count)
{
    uint8_t lengths[c_MaxBatch][4];
    struct iovec parts[2 * c_MaxBatch];
    for (int i = 0; i < count; ++i) {
        writeLe32(lengths[i], batch[i]->capacity);
        parts[2 * i] = {lengths[i], 4};
        parts[2 * i + 1] = {batch[i]->data(), batch[i]->capacity};
    }
    struct iovec* next = parts;
    int left = 2 * count;
    while (left > 0) {
        struct msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = static_cast<size_t>(left);
        // MSG_NOSIGNAL: a peer that went away fails the write instead of
        // raising SIGPIPE in the whole process.
        ssize_t written = ::sendmsg(m_Socket, &message, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written < 0 && m_Running) {
                m_Logger << LogLevel::WARNING << "TcpSendThread write failed: " << std::strerror(errno);
            }
            return false;
        }
        size_t skip = static_cast<size_t>(written);
        // Payloads of 10 and 20 bytes make parts of 4, 10, 4 and 20; after 16 written bytes two
        // parts are skipped and the third resumes 2 bytes in. The >= also passes over an empty
        // payload, so no call is left with zero bytes to send, whose result of 0 would count as a
        // failure.
        while (left > 0 && skip >= next->iov_len) {
            skip -= next->iov_len;
            ++next;
            --left;
        }
        if (left > 0) {
            next->iov_base = static_cast<uint8_t*>(next->iov_base) + skip;
            next->iov_len -= skip;
        }
    }
    return true;
}

}}}
