/*
 * Turns the socket's byte stream back into frames. Each pass of run() reads what has arrived to
 * the position m_Filled, and cutFrames() delivers the complete frames from m_Pos on; the bytes
 * between the two wait for the next read. Buffer and positions belong to the running thread, and
 * m_Pos never passes m_Filled. The destructor clears m_Running before it ends the read, so that
 * this end is not reported as a loss.
 */
#include "communication/client/TcpRecvThread.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "common/logging/LogLevel.h"
#include "communication/client/AdminEvents.h"
#include "communication/client/Buffer.h"
#include "communication/client/TcpConnection.h"

namespace qrn { namespace communication { namespace client {

using common::logging::LogLevel;

namespace {

uint8_t* allocate(uint32_t capacity)
{
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(capacity));
    if (!buffer) {
        std::fputs("*** ASSERT_FATAL ***\nOut of memory\n", stderr);
        std::abort();
    }
    return buffer;
}

}

TcpRecvThread::TcpRecvThread(TcpConnection& connection, int socket)
    : Thread("qrn.communication.comclient.tcp.recv"), m_Connection(connection), m_Socket(socket),
      m_Buffer(allocate(c_InitialCapacity))
{
}

TcpRecvThread::~TcpRecvThread()
{
    m_Running = false;
    ::shutdown(m_Socket, SHUT_RD);
    // Joined before the free, since run() uses the buffer until it returns.
    join();
    std::free(m_Buffer);
}

void TcpRecvThread::run()
{
    for (;;) {
        // Keeps the read length above zero: a read of 0 bytes would return 0 and look like the end
        // of the stream.
        compact();
        ssize_t got;
        do {
            got = ::read(m_Socket, m_Buffer + m_Filled, m_Capacity - m_Filled);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            if (got < 0 && m_Running) {
                m_Connection.logger() << LogLevel::WARNING << "TcpRecvThread read failed: " << std::strerror(errno);
                m_Connection.close();
            } else if (m_Running) {
                m_Connection.closeAtEndOfStream();
            }
            return;
        }
        m_Filled += static_cast<uint32_t>(got);
        if (!cutFrames()) {
            m_Connection.close();
            return;
        }
    }
}

bool TcpRecvThread::cutFrames()
{
    while (m_Filled - m_Pos >= 4) {
        uint32_t length = readLe32(m_Buffer + m_Pos);
        if (length > c_MaxEventSize) {
            m_Connection.logger() << LogLevel::ERROR << "TcpRecvThread: frame of " << length
                                  << " bytes exceeds the limit of " << c_MaxEventSize << " bytes; closing";
            return false;
        }
        uint32_t needed = length + 4;
        // With a capacity of 32768, m_Pos at 32000 and a length of 1000, the 1004 bytes do not fit
        // in the last 768, so the frame moves to the start. The loop then reads the length again,
        // because m_Pos has changed.
        if (needed > m_Capacity - m_Pos) {
            makeRoom(needed);
            continue;
        }
        if (m_Pos + needed > m_Filled) {
            return true;
        }
        // The pointer is good for this call alone; later reads and moves reuse the memory.
        m_Connection.callback().receive(m_Buffer + m_Pos + 4, length);
        m_Pos += needed;
        if (m_Pos == m_Filled) {
            m_Pos = m_Filled = 0;
        }
    }
    return true;
}

void TcpRecvThread::makeRoom(uint32_t needed)
{
    uint32_t unparsed = m_Filled - m_Pos;
    if (m_Pos != 0 && m_Capacity >= needed) {
        std::memmove(m_Buffer, m_Buffer + m_Pos, unparsed);
    } else {
        uint32_t capacity = m_Capacity;
        // A need of 100004 bytes takes 32768 over 65536 to 131072.
        while (capacity < needed) {
            capacity *= 2;
        }
        uint8_t* grown = allocate(capacity);
        std::memcpy(grown, m_Buffer + m_Pos, unparsed);
        std::free(m_Buffer);
        m_Buffer = grown;
        m_Capacity = capacity;
    }
    m_Pos = 0;
    m_Filled = unparsed;
}

void TcpRecvThread::compact()
{
    if (m_Filled == m_Capacity && m_Pos > 0) {
        uint32_t unparsed = m_Filled - m_Pos;
        std::memmove(m_Buffer, m_Buffer + m_Pos, unparsed);
        m_Pos = 0;
        m_Filled = unparsed;
    }
}

}}}
