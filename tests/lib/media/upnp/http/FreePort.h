// Loopback ports for tests that start a server: one that is free at the
// moment of the call (the system picks it for a socket bound to port 0), and
// a wait until a server listens on one.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qrn { namespace media { namespace upnp { namespace test {

inline uint16_t freeLoopbackPort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// A socket connected to the loopback port, retried for about two seconds
// (servers open their sockets on their own thread, after start returns); -1
// when nobody listens.
inline int connectLoopback(uint16_t port)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            return s;
        }
        close(s);
        usleep(20000);
    }
    return -1;
}

inline bool waitUntilListening(uint16_t port)
{
    int s = connectLoopback(port);
    if (s >= 0) {
        close(s);
    }
    return s >= 0;
}

}}}}
