/*
 * Checks how an IPv4 address with a port is parsed from text, printed, compared and used on
 * sockets. The early tests work on values alone and pin down which texts are refused. The later
 * ones open real sockets on loopback: they bind to port 0, read back the port the kernel chose and
 * talk to that, so no fixed port has to be free. An address that was never set must fail with a
 * definite errno.
 */
#include "lib/media/upnp/NetworkAddress.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

namespace qrn { namespace media { namespace upnp {
namespace {

TEST(NetworkAddressTest, ParseTable)
{
    // The texts are std::string so that the last row can carry a NUL with its full length of 12;
    // as a C string it would end after 10.0.0.1. Blanks and line ends are accepted after the port,
    // but a port must lie in 1 to 65535.
    const struct { std::string text; bool valid; const char* printed; } cases[] = {
        {"10.0.0.1:80", true, "10.0.0.1:80"},
        {"192.168.178.20:65535", true, "192.168.178.20:65535"},
        {"127.0.0.1:8080\r\n", true, "127.0.0.1:8080"},
        {"127.0.0.1:8080 \t", true, "127.0.0.1:8080"},
        {"10.0.0.1", false, "<invalid>"},
        {"10.0.0.1:0", false, "<invalid>"},
        {"10.0.0.1:65536", false, "<invalid>"},
        {"10.0.0.1:8o", false, "<invalid>"},
        {"10.0.0.1:", false, "<invalid>"},
        {"localhost:80", false, "<invalid>"},
        {"10.0.0:80", false, "<invalid>"},
        {"", false, "<invalid>"},
        {":80", false, "<invalid>"},
        {std::string("10.0.0.1\0:80", 12), false, "<invalid>"},
    };
    for (const auto& c : cases) {
        NetworkAddress address(c.text);
        EXPECT_EQ(c.valid, address.isValid()) << c.text;
        EXPECT_EQ(c.printed, address.toString()) << c.text;
    }
}

TEST(NetworkAddressTest, RejectedPortKeepsTheOldValueValid)
{
    NetworkAddress address("10.0.0.1:80");
    // The host is fine and only port 0 is refused; the address must stay valid with port 80.
    EXPECT_FALSE(address.parse("10.0.0.2:0"));
    EXPECT_TRUE(address.isValid());
    EXPECT_EQ(80, address.getPortNr());
    EXPECT_FALSE(address.parse("no colon"));
    EXPECT_TRUE(address.setAddress("10.1.2.3", 1900));
    EXPECT_EQ("10.1.2.3:1900", address.toString());
    // Three octets are not enough, and the refusal must leave both the host and port 1900 as they
    // were.
    EXPECT_FALSE(address.setAddress("10.1.2", 1));
    EXPECT_EQ("10.1.2.3:1900", address.toString());
    address.setPortNr(49101);
    EXPECT_EQ(49101, address.getPortNr());
}

TEST(NetworkAddressTest, EqualityAndCommonPrefix)
{
    NetworkAddress invalid1;
    NetworkAddress invalid2;
    NetworkAddress a("192.168.1.5:80");
    EXPECT_TRUE(invalid1 == invalid2);
    EXPECT_FALSE(invalid1 == a);
    EXPECT_FALSE(a == invalid1);
    EXPECT_TRUE(a == NetworkAddress("192.168.1.5:80"));
    EXPECT_FALSE(a == NetworkAddress("192.168.1.5:81"));
    // inet_pton fills this in network byte order, while the port is passed as the plain number 80.
    in_addr raw;
    inet_pton(AF_INET, "192.168.1.5", &raw);
    EXPECT_TRUE(a == NetworkAddress(raw, 80));

    // The results fit one plus the number of equal leading octets: 192.168 shared gives 3, nothing
    // shared gives 1, all four give 5. That leaves 0 to mean that one side is invalid.
    EXPECT_EQ(3, a.getCommonPrefix(NetworkAddress("192.168.2.7:1")));
    EXPECT_EQ(1, NetworkAddress("10.0.0.1:1").getCommonPrefix(NetworkAddress("192.168.0.1:1")));
    EXPECT_EQ(5, a.getCommonPrefix(a));
    EXPECT_EQ(0, a.getCommonPrefix(invalid1));
    EXPECT_EQ(0, invalid1.getCommonPrefix(a));
}

TEST(NetworkAddressTest, InvalidAddressFailsWithoutSystemCall)
{
    NetworkAddress invalid;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    // errno is cleared before each call, so that a value left by the previous one cannot satisfy
    // the check. The descriptor is a real socket, which rules out a bad descriptor as the cause.
    errno = 0;
    EXPECT_EQ(-1, invalid.openSocket(SOCK_STREAM));
    EXPECT_EQ(EAFNOSUPPORT, errno);
    errno = 0;
    EXPECT_FALSE(invalid.bindTo(fd));
    EXPECT_EQ(EAFNOSUPPORT, errno);
    errno = 0;
    EXPECT_FALSE(invalid.connectTo(fd));
    EXPECT_EQ(EAFNOSUPPORT, errno);
    errno = 0;
    EXPECT_EQ(-1, invalid.sendTo(fd, "x", 1));
    EXPECT_EQ(EAFNOSUPPORT, errno);
    errno = 0;
    EXPECT_FALSE(invalid.setTTL(fd, 2));
    EXPECT_EQ(EINVAL, errno);
    errno = 0;
    EXPECT_FALSE(invalid.configMulticastInterface(fd));
    EXPECT_EQ(EINVAL, errno);
    errno = 0;
    // Here the object is valid and the argument is the invalid one.
    EXPECT_FALSE(NetworkAddress("127.0.0.1:1").joinMulticast(fd, invalid));
    EXPECT_EQ(EINVAL, errno);
    close(fd);
}

TEST(NetworkAddressTest, DatagramRoundTripOnLoopback)
{
    NetworkAddress receiver("127.0.0.1:1");
    // Port 0 lets the kernel pick a free port. The parser refuses a 0 in the text, so the address
    // is built with port 1 first.
    receiver.setPortNr(0);
    int in = receiver.openSocket(SOCK_DGRAM);
    ASSERT_GE(in, 0);
    ASSERT_TRUE(receiver.bindTo(in));
    // Replaces the 0 with the port really bound; without it sendTo below would have no usable
    // destination.
    ASSERT_TRUE(receiver.readSocketName(in));
    ASSERT_NE(0, receiver.getPortNr());

    NetworkAddress local("127.0.0.1:1");
    local.setPortNr(0);
    int out = local.openSocket(SOCK_DGRAM);
    ASSERT_TRUE(local.bindTo(out));
    ASSERT_TRUE(local.readSocketName(out));
    EXPECT_TRUE(local.setTTL(out, 2));
    EXPECT_TRUE(local.configMulticastInterface(out));
    ASSERT_EQ(5, receiver.sendTo(out, "hello", 5));

    NetworkAddress sender;
    char buffer[16];
    ASSERT_EQ(5, sender.receiveFrom(in, buffer, sizeof buffer));
    EXPECT_EQ("hello", std::string(buffer, 5));
    // The kernel's form of the sender equals the one built from text.
    EXPECT_TRUE(sender == local);
    EXPECT_TRUE(sender == NetworkAddress(local.toString()));
    close(in);
    close(out);
}

TEST(NetworkAddressTest, RebindRightAfterCloseWorks)
{
    NetworkAddress address("127.0.0.1:1");
    address.setPortNr(0);
    int first = address.openSocket(SOCK_STREAM);
    ASSERT_TRUE(address.bindTo(first));
    ASSERT_TRUE(address.readSocketName(first));
    ASSERT_EQ(0, listen(first, 1));
    // A connection leaves the port in TIME_WAIT after the close.
    NetworkAddress peer = address;
    int client = peer.openSocket(SOCK_STREAM);
    ASSERT_TRUE(peer.connectTo(client));
    NetworkAddress accepted;
    int server = accepted.acceptOn(first);
    ASSERT_GE(server, 0);
    EXPECT_TRUE(accepted.isValid());
    // The accepted end closes first, because the side that closes first is the one left in
    // TIME_WAIT, and this end holds the listener's port. With the client closed first, the bind
    // below would prove nothing.
    close(server);
    close(client);
    close(first);
    int second = address.openSocket(SOCK_STREAM);
    // The address still holds the port read back above, so this asks for the very same one. A
    // plain bind without address reuse would fail here with EADDRINUSE.
    EXPECT_TRUE(address.bindTo(second)) << strerror(errno);
    close(second);
}

}
}}}
