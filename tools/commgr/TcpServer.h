// The TCP side of the manager stand-in, the HMI's transport: listens on an
// IPv4 address and port (port 0 picks a free one) and makes a TcpClientLink
// of every accepted connection, up to a limit of clients at once; further
// connections are closed at once with a log line.
#pragma once

#include <atomic>
#include <string>

#include "common/logging/Logger.h"
#include "common/system/Thread.h"
#include "tools/commgr/Router.h"

namespace qrn { namespace tools { namespace commgr {

class TcpServer : public common::system::Thread {
public:
    // Binds and listens on "HOST[:PORT]"; throws SystemException.
    // `maxBacklogBytes` bounds what waits for one client, `sentMark` what of
    // a client's events may wait at system services before the client is
    // read no more, `maxClients` the clients connected at once.
    TcpServer(Router& router, const std::string& hostAndPort, size_t maxBacklogBytes, size_t sentMark,
              size_t maxClients);
    ~TcpServer() override;

    // The port actually bound.
    uint16_t getPort() const { return m_Port; }
    std::string getAddress() const;

    void run() override;

private:
    // False when accepting failed: the caller waits before it tries again.
    bool accept();

    Router& m_Router;
    size_t m_MaxBacklogBytes;
    size_t m_SentMark;
    size_t m_MaxClients;
    uint32_t m_Refused = 0;   // connections refused at the limit since the last one accepted
    uint32_t m_Failures = 0;   // accept failures in a row
    int m_Socket = -1;
    uint32_t m_Host = 0;
    uint16_t m_Port = 0;
    int m_Wake[2] = {-1, -1};
    common::logging::Logger m_Logger;
};

}}}
