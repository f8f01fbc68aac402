// The IPv4 socket address of the UPnP stack. The HTTP client keys its
// connections by it, the HTTP server and the SSDP manager bind, join and send
// with it, and the network source builds its per-interface addresses with it.
// It also carries every socket call that needs an address, so no other part
// of the stack passes a raw sockaddr around. Only IPv4 is ever stored, in
// storage large enough for any address the platform returns.
#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>

namespace qrn { namespace media { namespace upnp {

class NetworkAddress {
public:
    NetworkAddress();
    // IPv4 address in network order, port in host order.
    NetworkAddress(in_addr address, uint16_t port);
    // "a.b.c.d:port"; invalid when the text is rejected.
    explicit NetworkAddress(const std::string& text);

    bool parse(const std::string& text);
    bool setAddress(const std::string& dotted, uint16_t port);
    bool isValid() const { return m_Length != 0; }
    bool operator==(const NetworkAddress& other) const;
    bool operator!=(const NetworkAddress& other) const { return !(*this == other); }
    // 0 when not comparable, else 1 + number of equal leading octets (1..5).
    int getCommonPrefix(const NetworkAddress& other) const;
    void setPortNr(uint16_t port);
    uint16_t getPortNr() const;
    // The IPv4 address in network order; false when the address is invalid.
    bool getInetAddress(in_addr& address) const;
    std::string toString() const;

    int openSocket(int type) const;
    bool bindTo(int socket) const;
    bool connectTo(int socket) const;
    int acceptOn(int listeningSocket);
    ssize_t sendTo(int socket, const void* data, size_t size) const;
    ssize_t receiveFrom(int socket, void* buffer, size_t size);
    bool readSocketName(int socket);
    bool setTTL(int socket, int ttl) const;
    bool configMulticastInterface(int socket) const;
    bool joinMulticast(int socket, const NetworkAddress& multicastAddress) const;

private:
    void assertInet() const;

    union {
        sockaddr m_Generic;
        sockaddr_in m_Inet;
        sockaddr_in6 m_Inet6;
        sockaddr_storage m_Storage;
    } m_Address;
    socklen_t m_Length;
};

}}}
