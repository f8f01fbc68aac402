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

// A socket connected to the loopback port at once; -1 when nobody listens.
inline int connectLoopbackOnce(uint16_t port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        return s;
    }
    close(s);
    return -1;
}

// A socket connected to the loopback port, tried every 20 ms for up to
// `timeoutMs` (servers open their sockets on their own thread, after start
// returns; a server program needs longer to start); -1 when nobody listens.
inline int connectLoopback(uint16_t port, int timeoutMs = 2000)
{
    for (int waited = 0;; waited += 20) {
        int s = connectLoopbackOnce(port);
        if (s >= 0 || waited >= timeoutMs) {
            return s;
        }
        usleep(20000);
    }
}

// True once something accepts TCP connections on the loopback port, within
// `timeoutMs`.
inline bool waitUntilListening(uint16_t port, int timeoutMs = 2000)
{
    int s = connectLoopback(port, timeoutMs);
    if (s >= 0) {
        close(s);
    }
    return s >= 0;
}

}}}}
