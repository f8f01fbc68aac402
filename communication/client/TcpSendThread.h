// The send side of a TcpConnection: a FIFO of payload buffers and the one
// thread that writes them, up to 8 frames per gathering write. Any thread may
// queue; only this thread writes to the socket.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>

#include "common/logging/Logger.h"
#include "common/system/Semaphore.h"
#include "common/system/Thread.h"
#include "communication/client/Buffer.h"

namespace qrn { namespace communication { namespace client {

class TcpConnection;

class TcpSendThread : public common::system::Thread {
public:
    static constexpr int c_MaxBatch = 8;

    TcpSendThread(TcpConnection& connection, int socket, const common::logging::Logger& logger);
    // Stops the thread and drops every buffer not yet written.
    ~TcpSendThread() override;

    // Queues the buffer (taking a reference); false, and nothing queued, once
    // the thread stopped or was told to.
    bool queue(Buffer* buffer);
    // Lets the thread end without writing more (the connection was closed).
    void stop();
    size_t getQueuedCount() const;
    // Bytes of the buffers queued or being written.
    size_t getQueuedBytes() const { return m_QueuedBytes; }

    void run() override;

private:
    // Writes every byte of the batch; false when the socket failed.
    bool writeAll(Buffer* const* batch, int count);

    TcpConnection& m_Connection;
    int m_Socket;
    const common::logging::Logger& m_Logger;
    std::atomic<bool> m_Running{true};
    mutable std::mutex m_Mutex;
    common::system::Semaphore m_Semaphore;
    std::deque<Buffer*> m_Fifo;
    std::atomic<size_t> m_QueuedBytes{0};
};

}}}
