/*
 * Holds an IPv4 socket address in a union and hands it to the system's socket calls. m_Length is
 * the state behind isValid: 0 means no address, and it is set by parsing, by the setters and by
 * the calls in which the system writes the address (accept, recvfrom, getsockname). Methods that
 * use the address look at it first and report an invalid one through their result, with errno set
 * in the socket calls; the port accessors assert instead. Address and port are stored in network
 * order and the port is converted on the way in and out.
 */
#include "lib/media/upnp/NetworkAddress.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>

#include "common/errors/Assert.h"
#include "lib/media/upnp/TextUtils.h"

namespace qrn { namespace media { namespace upnp {

NetworkAddress::NetworkAddress() : m_Length(0)
{
    // Clears the whole union, so the family is not AF_INET until an address is stored and the
    // padding of sockaddr_in is zero when it reaches the system.
    memset(&m_Address, 0, sizeof m_Address);
}

NetworkAddress::NetworkAddress(in_addr address, uint16_t port) : NetworkAddress()
{
    m_Address.m_Inet.sin_family = AF_INET;
    m_Address.m_Inet.sin_port = htons(port);
    m_Address.m_Inet.sin_addr = address;
    m_Length = sizeof(sockaddr_in);
}

// The result of parse is dropped here; callers learn of a rejected text through isValid.
NetworkAddress::NetworkAddress(const std::string& text) : NetworkAddress()
{
    parse(text);
}

// Guards code that reads m_Inet. An invalid address has family 0 and would fail here too, so
// callers test isValid first when they want to report it.
void NetworkAddress::assertInet() const
{
    QRN_ASSERT_FATAL(m_Address.m_Generic.sa_family == AF_INET);
}

bool NetworkAddress::parse(const std::string& text)
{
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    std::string host = text.substr(0, colon);
    if (host.find('\0') != std::string::npos
        || inet_pton(AF_INET, host.c_str(), &m_Address.m_Inet.sin_addr) != 1) {
        return false;
    }
    uint32_t port = 0;
    if (!parseUnsigned(text.substr(colon + 1), port, 10) || port < 1 || port > 65535) {
        return false;
    }
    m_Address.m_Inet.sin_family = AF_INET;
    m_Address.m_Inet.sin_port = htons(static_cast<uint16_t>(port));
    m_Length = sizeof(sockaddr_in);
    return true;
}

// Parses into a local first, so a refused text leaves the stored address as it was. Unlike parse
// it takes port 0, with which bindTo lets the system choose a port.
bool NetworkAddress::setAddress(const std::string& dotted, uint16_t port)
{
    in_addr address;
    if (inet_pton(AF_INET, dotted.c_str(), &address) != 1) {
        return false;
    }
    m_Address.m_Inet.sin_family = AF_INET;
    m_Address.m_Inet.sin_addr = address;
    m_Address.m_Inet.sin_port = htons(port);
    m_Length = sizeof(sockaddr_in);
    return true;
}

bool NetworkAddress::operator==(const NetworkAddress& other) const
{
    // Two invalid addresses are equal; an invalid one never equals a valid one.
    if (!isValid() || !other.isValid()) {
        return isValid() == other.isValid();
    }
    return m_Address.m_Generic.sa_family == other.m_Address.m_Generic.sa_family
        && m_Address.m_Inet.sin_addr.s_addr == other.m_Address.m_Inet.sin_addr.s_addr
        && m_Address.m_Inet.sin_port == other.m_Address.m_Inet.sin_port;
}

int NetworkAddress::getCommonPrefix(const NetworkAddress& other) const
{
    if (!isValid() || !other.isValid()
        || m_Address.m_Generic.sa_family != other.m_Address.m_Generic.sa_family
        || m_Address.m_Generic.sa_family != AF_INET) {
        return 0;
    }
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&m_Address.m_Inet.sin_addr);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&other.m_Address.m_Inet.sin_addr);
    int result = 1;
    for (int i = 0; i < 4 && a[i] == b[i]; ++i) {
        ++result;
    }
    return result;
}

void NetworkAddress::setPortNr(uint16_t port)
{
    QRN_ASSERT_FATAL(isValid());
    assertInet();
    m_Address.m_Inet.sin_port = htons(port);
}

uint16_t NetworkAddress::getPortNr() const
{
    QRN_ASSERT_FATAL(isValid());
    assertInet();
    return ntohs(m_Address.m_Inet.sin_port);
}

// The form for callers that cannot be sure of the address: it returns false where getPortNr would
// assert, and then leaves the output untouched.
bool NetworkAddress::getInetAddress(in_addr& address) const
{
    if (!isValid() || m_Address.m_Generic.sa_family != AF_INET) {
        return false;
    }
    address = m_Address.m_Inet.sin_addr;
    return true;
}

std::string NetworkAddress::toString() const
{
    if (!isValid()) {
        return "<invalid>";
    }
    assertInet();
    char text[100];
    std::string result;
    if (inet_ntop(AF_INET, &m_Address.m_Inet.sin_addr, text, sizeof text) != nullptr) {
        result = text;
    } else {
        result = "<error>";
    }
    return result + ":" + std::to_string(ntohs(m_Address.m_Inet.sin_port));
}

// The caller owns the returned descriptor; -1 means failure, with the reason in errno.
int NetworkAddress::openSocket(int type) const
{
    if (!isValid()) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    return socket(m_Address.m_Generic.sa_family, type, 0);
}

bool NetworkAddress::bindTo(int sock) const
{
    if (!isValid()) {
        errno = EAFNOSUPPORT;
        return false;
    }
    // Must come before bind to have an effect. It lets a restarted server take its port again
    // while old connections linger in TIME_WAIT.
    int one = 1;
    if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) {
        return false;
    }
    return bind(sock, &m_Address.m_Generic, m_Length) == 0;
}

// On a non-blocking socket a connection still being set up also gives false, with errno
// EINPROGRESS, so such callers must look at errno.
bool NetworkAddress::connectTo(int sock) const
{
    if (!isValid()) {
        errno = EAFNOSUPPORT;
        return false;
    }
    return connect(sock, &m_Address.m_Generic, m_Length) >= 0;
}

int NetworkAddress::acceptOn(int listeningSocket)
{
    // The length goes in as the room available and comes back as the size of the peer's address,
    // so it must be reset before each call.
    m_Length = sizeof m_Address;
    return accept(listeningSocket, &m_Address.m_Generic, &m_Length);
}

ssize_t NetworkAddress::sendTo(int sock, const void* data, size_t size) const
{
    if (!isValid()) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    // MSG_NOSIGNAL: a peer that went away must not raise SIGPIPE.
    return sendto(sock, data, size, MSG_NOSIGNAL, &m_Address.m_Generic, m_Length);
}

// Replaces this address with the sender's, so that a reply can go out through sendTo on the same
// object.
ssize_t NetworkAddress::receiveFrom(int sock, void* buffer, size_t size)
{
    m_Length = sizeof m_Address;
    return recvfrom(sock, buffer, size, 0, &m_Address.m_Generic, &m_Length);
}

// Tells which port the system chose after a bind to port 0.
bool NetworkAddress::readSocketName(int sock)
{
    m_Length = sizeof m_Address;
    return getsockname(sock, &m_Address.m_Generic, &m_Length) >= 0;
}

bool NetworkAddress::setTTL(int sock, int ttl) const
{
    if (!isValid()) {
        errno = EINVAL;
        return false;
    }
    assertInet();
    return setsockopt(sock, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0;
}

bool NetworkAddress::configMulticastInterface(int sock) const
{
    if (!isValid()) {
        errno = EINVAL;
        return false;
    }
    assertInet();
    in_addr address = m_Address.m_Inet.sin_addr;
    return setsockopt(sock, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof address) == 0;
}

// This address names the local interface and the argument the group to join on it; both ports are
// ignored.
bool NetworkAddress::joinMulticast(int sock, const NetworkAddress& multicastAddress) const
{
    if (!isValid() || !multicastAddress.isValid()) {
        errno = EINVAL;
        return false;
    }
    QRN_ASSERT_FATAL(m_Address.m_Generic.sa_family == AF_INET);
    QRN_ASSERT_FATAL(multicastAddress.m_Address.m_Generic.sa_family == AF_INET);
    ip_mreq request;
    memset(&request, 0, sizeof request);
    request.imr_multiaddr = multicastAddress.m_Address.m_Inet.sin_addr;
    request.imr_interface = m_Address.m_Inet.sin_addr;
    return setsockopt(sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
}

}}}
