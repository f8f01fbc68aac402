// The receive side of a TcpConnection: reads the socket into one growing
// buffer and hands every complete frame's payload to the owner straight out
// of it. A frame that announces more than the largest event closes the
// connection instead of growing the buffer.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/system/Thread.h"

namespace qrn { namespace communication { namespace client {

class TcpConnection;

class TcpRecvThread : public common::system::Thread {
public:
    static constexpr uint32_t c_InitialCapacity = 32768;

    TcpRecvThread(TcpConnection& connection, int socket);
    // Shuts the socket's receiving side, joins and frees the buffer.
    ~TcpRecvThread() override;

    uint32_t getCapacity() const { return m_Capacity; }

    void run() override;

private:
    // Cuts and delivers the complete frames; false when the connection must end.
    bool cutFrames();
    // Makes room for a frame of `needed` bytes (length word included).
    void makeRoom(uint32_t needed);
    // Moves the unparsed bytes to the start when the buffer's end is reached.
    void compact();

    TcpConnection& m_Connection;
    int m_Socket;
    std::atomic<bool> m_Running{true};
    uint8_t* m_Buffer;
    std::atomic<uint32_t> m_Capacity{c_InitialCapacity};
    uint32_t m_Filled = 0;
    uint32_t m_Pos = 0;
};

}}}
