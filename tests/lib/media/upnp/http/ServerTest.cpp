#include "lib/media/upnp/http/Server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "lib/media/upnp/http/StringInstance.h"
#include "tests/lib/media/upnp/http/FreePort.h"
#include "tests/support/Gate.h"

namespace qrn { namespace media { namespace upnp { namespace http {
namespace {

using qrn::test::Gate;

int connectTo(uint16_t port)
{
    return test::connectLoopback(port);
}

// A connection to the loopback port from another loopback address, a host
// of its own to the server; with a receive buffer of that size when given.
// Tried for up to 2 s, as the server opens its socket on its own thread.
int connectFrom(const std::string& source, uint16_t port, int receiveBuffer = 0)
{
    for (int waited = 0;; waited += 20) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0) {
            setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, source.c_str(), &a.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            return s;
        }
        close(s);
        if (waited >= 2000) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void sendAll(int s, const std::string& text)
{
    ASSERT_EQ(static_cast<ssize_t>(text.size()), send(s, text.data(), text.size(), MSG_NOSIGNAL));
}

// Reads until the peer closes, nothing arrives for waitMs or `upTo` bytes
// came; sets closed.
std::string receive(int s, int waitMs, bool& closed, size_t upTo = std::string::npos)
{
    std::string text;
    closed = false;
    while (text.size() < upTo) {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0) {
            return text;
        }
        char buffer[4096];
        ssize_t n = read(s, buffer, sizeof buffer);
        if (n <= 0) {
            closed = true;
            return text;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

const std::string c_AnswerD = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n\r\n/d";

// Answers /echo with the request body it received and the piece count, and
// /peer with the peer address the request carries.
class EchoInstance : public RequestInstance {
public:
    explicit EchoInstance(const Request& request) : m_Request(request.getVersion()) {}
    void handleData(ConstCharView data) override
    {
        m_Body.append(data.getData(), data.getSize());
    }
    void handleEnd() override { m_Answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_Body.size()) + "\r\n\r\n" + m_Body; }
    ConstCharView getResponseData() override
    {
        if (m_Sent) {
            return ConstCharView();
        }
        m_Sent = true;
        return ConstCharView(m_Answer.data(), static_cast<uint32_t>(m_Answer.size()));
    }
    bool isKeepAlive() override { return true; }

private:
    std::string m_Request;
    std::string m_Body;
    std::string m_Answer;
    bool m_Sent = false;
};

// Answers without end, 64 KB at a time: its connection writes for as long as
// its peer reads.
class EndlessInstance : public EchoInstance {
public:
    using EchoInstance::EchoInstance;
    ConstCharView getResponseData() override
    {
        static const std::string c_Piece(65536, 'e');
        return ConstCharView(c_Piece.data(), static_cast<uint32_t>(c_Piece.size()));
    }
};

// Counts the instances alive at once.
class CountedInstance : public StringInstance {
public:
    CountedInstance(const Request& request, const std::string& body) : StringInstance(request, "text/plain", body)
    {
        s_Peak = std::max(s_Peak, ++s_Alive);
    }
    ~CountedInstance() override { --s_Alive; }
    static int s_Alive;
    static int s_Peak;
};
int CountedInstance::s_Alive = 0;
int CountedInstance::s_Peak = 0;

// Fails while it answers, with an exception that is not a std::exception.
class FailingInstance : public EchoInstance {
public:
    using EchoInstance::EchoInstance;
    ConstCharView getResponseData() override { throw 42; }
};

class TestHandler : public RequestHandler {
public:
    explicit TestHandler(Gate& gate) : m_Gate(gate) {}
    RequestInstance* handleRequest(std::unique_ptr<Request>& request) override
    {
        if (request->getPath() == "/hold") {
            m_Gate.passThrough();
            return new StringInstance(*request, "text/plain", "held");
        }
        if (request->getPath() == "/throw") {
            throw std::runtime_error("handler broke");
        }
        if (request->getPath() == "/throw-later") {
            return new FailingInstance(*request);
        }
        if (request->getPath() == "/echo") {
            return new EchoInstance(*request);
        }
        if (request->getPath() == "/peer") {
            return new StringInstance(*request, "text/plain", request->getPeerAddress());
        }
        if (request->getPath() == "/endless") {
            return new EndlessInstance(*request);
        }
        if (request->getPath().compare(0, 7, "/sized/") == 0) {
            return new StringInstance(*request, "text/plain", std::string(std::stoul(request->getPath().substr(7)), 's'));
        }
        if (request->getPath().compare(0, 9, "/counted/") == 0) {
            return new CountedInstance(*request, request->getPath());
        }
        if (request->getPath().compare(0, 2, "/d") == 0) {
            return new StringInstance(*request, "text/plain", request->getPath());
        }
        return nullptr;
    }

private:
    Gate& m_Gate;
};

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Port = test::freeLoopbackPort();
        m_Server.addRequestHandler(new TestHandler(m_Gate));
        m_Number = m_Server.addInterface(NetworkAddress("127.0.0.1:" + std::to_string(m_Port)));
    }
    void TearDown() override
    {
        m_Gate.open();
        m_Server.stop();
    }

    Gate m_Gate;
    Server m_Server;
    uint16_t m_Port = 0;
    uint32_t m_Number = 0;
};

TEST_F(ServerTest, PersistentConnectionsAnswerInOrderAndCloseWhenAsked)
{
    m_Server.start();
    int s = connectTo(m_Port);
    ASSERT_GE(s, 0);
    sendAll(s, "GET /d1 HTTP/1.1\r\n\r\nGET /d2 HTTP/1.1\r\n\r\n");
    bool closed = false;
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Type: text/plain\r\n\r\n/d1"
              "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Type: text/plain\r\n\r\n/d2",
              receive(s, 300, closed));
    EXPECT_FALSE(closed);
    sendAll(s, "GET /peer HTTP/1.1\r\n\r\n");
    EXPECT_NE(std::string::npos, receive(s, 300, closed).find("\r\n\r\n127.0.0.1"));
    // An HTTP/1.0 answer ends the connection; bytes after it are ignored.
    sendAll(s, "GET /d3 HTTP/1.0\r\n\r\nGET /d4 HTTP/1.1\r\n\r\n");
    std::string last = receive(s, 2000, closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(std::string::npos, last.find("/d4"));
    close(s);

    const struct { std::string request; std::string start; } errors[] = {
        {"\r\n", "HTTP/1.0 400 Bad Request"},
        {"GET /nobody HTTP/1.1\r\n\r\n", "HTTP/1.1 501 Not implemented"},
        {"POST /echo HTTP/1.1\r\nContent-Length: 262145\r\n\r\n", "HTTP/1.1 413 Payload Too Large"},
        {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.0 414 URI Too Long"},
    };
    for (const auto& e : errors) {
        s = connectTo(m_Port);
        sendAll(s, e.request);
        std::string answer = receive(s, 2000, closed);
        EXPECT_EQ(0u, answer.find(e.start)) << answer.substr(0, 80);
        EXPECT_TRUE(closed) << e.start;
        close(s);
    }
}

// Every answer starts with a status line: a method the stack does not serve
// gets 501 whatever the path, a major version other than 1 gets 505, a
// version that is no HTTP version gets 400, all in HTTP/1.1 and closing the
// connection; later minors of HTTP/1 are read as 1.1. The methods peers use
// reach the handlers, and a request line without version (HTTP/0.9) still
// gets the bare body.
TEST_F(ServerTest, EveryAnswerHasAStatusLineForItsMethodAndVersion)
{
    m_Server.start();
    const std::string lastHead = "\r\nConnection: close\r\n\r\n";
    const struct { std::string request; std::string answer; } cases[] = {
        {"FOO /d HTTP/1.1" + lastHead, "HTTP/1.1 501 Not implemented\r\n"},
        {"M-POST /d HTTP/1.1" + lastHead, "HTTP/1.1 501 Not implemented\r\n"},
        {"PUT /d HTTP/1.0" + lastHead, "HTTP/1.0 501 Not implemented\r\n"},
        {"GET /d HTTP/2.0" + lastHead, "HTTP/1.1 505 HTTP Version Not Supported\r\n"},
        {"GET /d HTTP/9.9" + lastHead, "HTTP/1.1 505 HTTP Version Not Supported\r\n"},
        {"GET /d HTTP/0.9" + lastHead, "HTTP/1.1 505 HTTP Version Not Supported\r\n"},
        {"FOO /d HTTP/2.0" + lastHead, "HTTP/1.1 505 HTTP Version Not Supported\r\n"},
        {"GET /d http/1.1" + lastHead, "HTTP/1.1 400 Bad Request\r\n"},
        {"GET /d HTTP/1.10" + lastHead, "HTTP/1.1 400 Bad Request\r\n"},
        {"GET /d HTTP/2" + lastHead, "HTTP/1.1 400 Bad Request\r\n"},
        {"GET /d HTTP/1.2" + lastHead, "HTTP/1.1 200 OK\r\n"},
        {"GET /d HTTP/1.1 " + lastHead, "HTTP/1.1 200 OK\r\n"},
        {"GET /d HTTP/1.0" + lastHead, "HTTP/1.0 200 OK\r\n"},
        {"HEAD /d HTTP/1.1" + lastHead, "HTTP/1.1 200 OK\r\n"},
        {"POST /d HTTP/1.1" + lastHead, "HTTP/1.1 200 OK\r\n"},
        {"SUBSCRIBE /d HTTP/1.1" + lastHead, "HTTP/1.1 200 OK\r\n"},
        {"UNSUBSCRIBE /d HTTP/1.1" + lastHead, "HTTP/1.1 200 OK\r\n"},
        {"NOTIFY /d HTTP/1.1" + lastHead, "HTTP/1.1 200 OK\r\n"},
        {"GET /d\r\n", "/d"},
    };
    for (const auto& c : cases) {
        int s = connectTo(m_Port);
        ASSERT_GE(s, 0);
        sendAll(s, c.request);
        bool closed = false;
        const std::string answer = receive(s, 2000, closed);
        close(s);
        EXPECT_EQ(0u, answer.find(c.answer)) << c.request << "\n" << answer.substr(0, 80);
        EXPECT_TRUE(closed) << c.request;
    }
}

TEST_F(ServerTest, AHandlerThatThrowsClosesItsConnectionAndTheServerGoesOn)
{
    m_Server.start();
    for (const char* path : {"/throw", "/throw-later"}) {
        int s = connectTo(m_Port);
        ASSERT_GE(s, 0);
        sendAll(s, std::string("GET ") + path + " HTTP/1.1\r\n\r\nGET /d1 HTTP/1.1\r\n\r\n");
        bool closed = false;
        EXPECT_EQ("", receive(s, 2000, closed)) << path;
        EXPECT_TRUE(closed) << path;
        close(s);
    }
    int s = connectTo(m_Port);
    sendAll(s, "GET /d2 HTTP/1.0\r\n\r\n");
    bool closed = false;
    EXPECT_NE(std::string::npos, receive(s, 2000, closed).find("\r\n\r\n/d2"));
    close(s);
}

// A body past the limit is answered with 413 at once; the peer, still
// sending the body, neither has its sends reset nor loses the answer.
TEST_F(ServerTest, APeerStillSendingARefusedBodyGetsTheAnswer)
{
    m_Server.start();
    int s = connectTo(m_Port);
    ASSERT_GE(s, 0);
    sendAll(s, "POST /echo HTTP/1.1\r\nContent-Length: 300000\r\n\r\n");
    // The answer is out and the server is done with the request by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string body(16384, 'x');
    size_t sent = 0;
    while (sent < 300000) {
        ssize_t n = send(s, body.data(), std::min(body.size(), 300000 - sent), MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<size_t>(n);
    }
    EXPECT_EQ(300000u, sent);
    bool closed = false;
    std::string answer = receive(s, 2000, closed);
    EXPECT_EQ(0u, answer.find("HTTP/1.1 413 Payload Too Large")) << answer.substr(0, 80);
    EXPECT_TRUE(closed);
    close(s);
}

TEST_F(ServerTest, BodiesByLengthAndChunksWithTheirLimits)
{
    m_Server.start();
    int s = connectTo(m_Port);
    sendAll(s, "POST /echo HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sendAll(s, " worldPOST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    bool closed = false;
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world"
              "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde",
              receive(s, 300, closed));
    close(s);

    // A whole body at the limit is read; a chunked body past it, a chunk size
    // of 17 hex digits (leading zeros count) or a broken chunk line ends the
    // connection.
    s = connectTo(m_Port);
    sendAll(s, "POST /echo HTTP/1.1\r\nContent-Length: 262144\r\n\r\n" + std::string(262144, 'x'));
    std::string answer = receive(s, 1000, closed);
    EXPECT_EQ(0u, answer.find("HTTP/1.1 200 OK\r\nContent-Length: 262144\r\n")) << answer.substr(0, 60);
    close(s);
    const std::string chunkedHead = "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const std::string& body : {std::string("40001\r\n") + std::string(262145, 'y') + "\r\n0\r\n\r\n",
                                   std::string("10000000000000000\r\nz\r\n"),
                                   std::string("00000000000000001\r\nz\r\n0\r\n\r\n"), std::string("zz\r\n")}) {
        s = connectTo(m_Port);
        send(s, (chunkedHead + body).data(), chunkedHead.size() + body.size(), MSG_NOSIGNAL);
        EXPECT_EQ("", receive(s, 2000, closed));
        EXPECT_TRUE(closed);
        close(s);
    }
}

// A Content-Length that cannot frame the body is answered 400 at once and
// ends the connection: the bytes after the head are never read as a request.
TEST_F(ServerTest, ALengthThatCannotFrameTheBodyIsRefusedAtOnce)
{
    m_Server.start();
    const std::string smuggled = "GET /d9 HTTP/1.1\r\n\r\n";
    const struct { std::string lengths; std::string start; } cases[] = {
        {"Content-Length: -1\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"Content-Length: 12abc\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"Content-Length: +5\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"Content-Length: 5, 5\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"Content-Length: 0\r\ncontent-length: 30\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"Content-Length: 30\r\nContent-Length: 3\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        // A plain number past the body limit, also one beyond 32 bits.
        {"Content-Length: 4294967296\r\n", "HTTP/1.1 413 Payload Too Large\r\n"},
        {"Content-Length: 99999999999999999999999\r\n", "HTTP/1.1 400 Bad Request\r\n"},
    };
    for (const auto& c : cases) {
        int s = connectTo(m_Port);
        ASSERT_GE(s, 0);
        sendAll(s, "POST /echo HTTP/1.1\r\n" + c.lengths + "\r\n" + smuggled);
        bool closed = false;
        std::string answer = receive(s, 1000, closed);
        EXPECT_EQ(0u, answer.find(c.start)) << c.lengths << answer.substr(0, 80);
        EXPECT_EQ(std::string::npos, answer.find("/d9")) << c.lengths;
        EXPECT_TRUE(closed) << c.lengths;
        close(s);
    }
    // The same length twice frames the body as once.
    int s = connectTo(m_Port);
    sendAll(s, "POST /echo HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3 \r\n\r\nabc" + smuggled);
    bool closed = false;
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"
              "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Type: text/plain\r\n\r\n/d9",
              receive(s, 300, closed));
    EXPECT_FALSE(closed);
    close(s);
}

// A range past the end is 416 with the unsatisfied-range form of RFC 9110.
TEST_F(ServerTest, UnsatisfiableRangeNamesTheLength)
{
    m_Server.start();
    int s = connectTo(m_Port);
    ASSERT_GE(s, 0);
    sendAll(s, "GET /d12 HTTP/1.1\r\nRange: bytes=4-\r\n\r\n");
    bool closed = false;
    EXPECT_EQ("HTTP/1.1 416 Requested range not satisfiable\r\nContent-Length: 0\r\nContent-Range: bytes */4\r\n"
              "Content-Type: text/plain\r\n\r\n",
              receive(s, 300, closed));
    close(s);
}

TEST_F(ServerTest, IdleAndTricklingPeersAreClosed)
{
    m_Server.setTimeLimits(300, 1000, 100);
    m_Server.start();
    int idle = connectTo(m_Port);
    bool closed = false;
    auto start = std::chrono::steady_clock::now();
    receive(idle, 3000, closed);
    EXPECT_TRUE(closed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    close(idle);

    // One byte every 100 ms keeps the connection from being idle, but not
    // beyond the time limit of an unfinished request.
    int trickle = connectTo(m_Port);
    start = std::chrono::steady_clock::now();
    const std::string head = "GET /d HTTP/1.1\r\nX-Pad: " + std::string(100, 'p');
    for (char c : head) {
        if (send(trickle, &c, 1, MSG_NOSIGNAL) != 1) {
            break;
        }
        pollfd p{trickle, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            break;
        }
    }
    receive(trickle, 3000, closed);
    EXPECT_TRUE(closed);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GT(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::milliseconds(2500));
    close(trickle);
}

// At the limit a new peer takes the place of the connection that has waited
// longest for its request, once that one has waited YIELD_AFTER_MS.
TEST_F(ServerTest, ANewPeerAtTheLimitTakesThePlaceOfTheLongestWaiting)
{
    m_Server.start();
    std::vector<int> held;
    for (uint32_t i = 0; i < Server::MAX_CONNECTIONS; ++i) {
        // Four hosts, each at its own limit.
        held.push_back(connectFrom("127.0.0." + std::to_string(2 + i / Server::MAX_CONNECTIONS_PER_HOST), m_Port));
        sendAll(held.back(), "GET /d HTTP/1.1\r\n\r\n");
        bool closed = false;
        ASSERT_NE("", receive(held.back(), 100, closed)) << i;
    }
    int extra = connectTo(m_Port);
    sendAll(extra, "GET /d HTTP/1.1\r\n\r\n");
    bool closed = false;
    EXPECT_EQ(0u, receive(extra, 1000 + Server::YIELD_AFTER_MS, closed).find("HTTP/1.1 200 OK"));
    EXPECT_FALSE(closed);
    receive(held.front(), 1000, closed);
    EXPECT_TRUE(closed) << "the first connection, waiting longest, gave its place";
    receive(held[1], 200, closed);
    EXPECT_FALSE(closed);
    close(extra);
    for (int s : held) {
        close(s);
    }
}

// A head that does not come whole within the head limit closes its
// connection, whether part of it came or nothing; a persistent connection
// between requests is not held to it (the idle limit holds there).
TEST_F(ServerTest, AHeadNotWholeWithinTheLimitClosesTheConnection)
{
    m_Server.setTimeLimits(10000, 30000, 5000, 300);
    m_Server.start();
    int half = connectTo(m_Port);
    int silent = connectTo(m_Port);
    int between = connectTo(m_Port);
    auto start = std::chrono::steady_clock::now();
    sendAll(half, "GET /d HTTP/1.1\r\nHost: a");
    sendAll(between, "GET /d HTTP/1.1\r\n\r\n");
    bool closed = false;
    EXPECT_EQ(0u, receive(between, 200, closed).find("HTTP/1.1 200 OK"));
    for (int s : {half, silent}) {
        receive(s, 3000, closed);
        EXPECT_TRUE(closed);
    }
    // Closed on time although the poll time-out is 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    receive(between, 100, closed);
    ASSERT_FALSE(closed);
    sendAll(between, "GET /d HTTP/1.1\r\n\r\n");
    EXPECT_EQ(0u, receive(between, 500, closed).find("HTTP/1.1 200 OK"));
    for (int s : {half, silent, between}) {
        close(s);
    }
}

// Many peers that send half a request (half a head, or a head and half its
// body) and then nothing do not keep the next peer waiting: its GET is
// answered at once.
TEST_F(ServerTest, HalfSentRequestsDoNotKeepTheNextPeerWaiting)
{
    m_Server.start();
    const int c_HalfSent = 460;
    std::vector<int> stalled;
    for (int i = 0; i < c_HalfSent; ++i) {
        int s = connectFrom("127.0.1." + std::to_string(1 + i % 100), m_Port);
        ASSERT_GE(s, 0) << i;
        stalled.push_back(s);
        // The server may have closed it already to make room for later ones.
        const std::string half = i % 2 ? "POST /echo HTTP/1.1\r\nContent-Length: 100\r\n\r\nhalf"
                                       : "POST /echo HTTP/1.1\r\nCont";
        (void)!send(s, half.data(), half.size(), MSG_NOSIGNAL);
    }
    auto start = std::chrono::steady_clock::now();
    int next = connectTo(m_Port);
    sendAll(next, "GET /d HTTP/1.1\r\n\r\n");
    std::string answer;
    while (answer.find("\r\n\r\n/d") == std::string::npos) {
        pollfd p{next, POLLIN, 0};
        char buffer[4096];
        ssize_t n = poll(&p, 1, 20000) > 0 ? read(next, buffer, sizeof buffer) : 0;
        if (n <= 0) {
            break;
        }
        answer.append(buffer, static_cast<size_t>(n));
    }
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("the GET after %d half-sent requests was answered after %lld ms\n", c_HalfSent,
                static_cast<long long>(waited.count()));
    EXPECT_EQ(0u, answer.find("HTTP/1.1 200 OK"));
    EXPECT_LT(waited, std::chrono::milliseconds(2000));
    close(next);
    for (int s : stalled) {
        close(s);
    }
}

// Requests pipelined ahead of their answers are parsed at most MAX_QUEUED at
// a time, the rest once those are written; all are answered, in order.
TEST_F(ServerTest, PipelinedRequestsAreReadAheadAtMostAFewAtATime)
{
    m_Server.start();
    CountedInstance::s_Peak = 0;
    int s = connectTo(m_Port);
    ASSERT_GE(s, 0);
    std::string requests, expected;
    for (int i = 0; i < 20; ++i) {
        const std::string path = "/counted/" + std::to_string(i);
        requests += "GET " + path + " HTTP/1.1\r\n\r\n";
        expected += "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(path.size()) +
                    "\r\nContent-Type: text/plain\r\n\r\n" + path;
    }
    sendAll(s, requests + "GET /d1 HTTP/1.1\r\nConnection: close\r\n\r\n");
    bool closed = false;
    EXPECT_EQ(expected + "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 3\r\nContent-Type: text/plain\r\n\r\n/d1",
              receive(s, 2000, closed));
    EXPECT_TRUE(closed);
    EXPECT_EQ(static_cast<int>(RequestStream::MAX_QUEUED), CountedInstance::s_Peak);
    close(s);
}

// A peer that takes its answers too slowly is closed once it has spent the
// write limit on them, however many pipelined answers it completes on the
// way; one that takes each answer within the limit and asks for the next
// only then keeps its connection, however long its answers took in all.
TEST_F(ServerTest, APeerThatDoesNotTakeItsAnswersIsClosedAtTheWriteLimit)
{
    m_Server.setTimeLimits(10000, 30000, 100, 5000, 1000);
    m_Server.start();

    // 400 answers of 32 KB, pipelined three to a read of the server, read at
    // up to 3 MB/s: each answer, and each read's worth, is out well within
    // the limit (the socket's send buffer, some MB on loopback, wakes the
    // server when a third of it has drained), the whole run is not.
    int slow = connectFrom("127.0.0.2", m_Port, 4096);
    ASSERT_GE(slow, 0);
    std::string requests;
    for (int i = 0; i < 400; ++i) {
        requests += "GET /sized/32768 HTTP/1.1\r\nX-Pad: " + std::string(480, 'p') + "\r\n\r\n";
    }
    sendAll(slow, requests);
    auto start = std::chrono::steady_clock::now();
    size_t got = 0;
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - start < std::chrono::seconds(12)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (size_t tick = 0; tick < 32768 && !closed;) {
            char buffer[8192];
            ssize_t n = recv(slow, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                got += static_cast<size_t>(n);
                tick += static_cast<size_t>(n);
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                closed = true;
            } else {
                break;
            }
        }
    }
    auto took = std::chrono::steady_clock::now() - start;
    std::printf("the slow reader was closed after %lld ms, having read %zu bytes\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()), got);
    EXPECT_TRUE(closed);
    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_GT(got, 32768u);
    EXPECT_LT(got, 400u * 32768);
    close(slow);

    // Each 4 MB answer waits 600 ms for its peer, beyond what the socket
    // buffers take at once.
    int patient = connectFrom("127.0.0.3", m_Port, 4096);
    ASSERT_GE(patient, 0);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 4194304\r\nContent-Type: text/plain\r\n\r\n";
    for (int round = 0; round < 3; ++round) {
        sendAll(patient, "GET /sized/4194304 HTTP/1.1\r\n\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        std::string answer = receive(patient, 2000, closed, head.size() + 4194304);
        EXPECT_EQ(head.size() + 4194304, answer.size()) << round;
        ASSERT_FALSE(closed) << round;
    }
    close(patient);
}

// One host holds at most MAX_CONNECTIONS_PER_HOST connections: past it a new
// one takes the place of one of its own that waits for its request, or is
// refused at once; another host is served all the same. When every place
// is taken by busy connections, one of a host that holds more gives way to
// a host that holds none.
TEST_F(ServerTest, OneHostHoldsAFewConnectionsAndAnotherAlwaysGetsAPlace)
{
    m_Server.start();
    bool closed = false;
    std::vector<int> waiting;
    for (uint32_t i = 0; i < Server::MAX_CONNECTIONS_PER_HOST; ++i) {
        waiting.push_back(connectFrom("127.0.0.7", m_Port));
        sendAll(waiting.back(), "GET /d HTTP/1.1\r\n\r\n");
        ASSERT_EQ(c_AnswerD, receive(waiting.back(), 2000, closed, c_AnswerD.size())) << i;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(Server::YIELD_AFTER_MS + 100));
    int own = connectFrom("127.0.0.7", m_Port);
    sendAll(own, "GET /d HTTP/1.1\r\n\r\n");
    EXPECT_EQ(c_AnswerD, receive(own, 2000, closed, c_AnswerD.size()));
    receive(waiting.front(), 2000, closed);
    EXPECT_TRUE(closed) << "its longest waiting connection gave its place";
    waiting.push_back(own);
    for (int s : waiting) {
        close(s);
    }

    // Four hosts fill every place with answers their peers do not read.
    std::vector<int> busy;
    for (uint32_t i = 0; i < Server::MAX_CONNECTIONS; ++i) {
        busy.push_back(connectFrom("127.0.0." + std::to_string(2 + i / Server::MAX_CONNECTIONS_PER_HOST), m_Port, 4096));
        ASSERT_GE(busy.back(), 0);
        sendAll(busy.back(), "GET /endless HTTP/1.1\r\n\r\n");
        if (i == Server::MAX_CONNECTIONS_PER_HOST - 1) {
            // A ninth from the first host is refused without an answer.
            int ninth = connectFrom("127.0.0.2", m_Port);
            send(ninth, "GET /d HTTP/1.1\r\n\r\n", 18, MSG_NOSIGNAL);
            auto start = std::chrono::steady_clock::now();
            EXPECT_EQ("", receive(ninth, 3000, closed));
            EXPECT_TRUE(closed);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
            close(ninth);
        }
    }
    for (const char* other : {"127.0.0.1", "127.0.0.6"}) {
        int s = connectFrom(other, m_Port);
        ASSERT_GE(s, 0);
        sendAll(s, "GET /d HTTP/1.0\r\n\r\n");
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(0u, receive(s, 5000, closed).find("HTTP/1.0 200 OK")) << other;
        // Well before a busy connection would end at the write limit.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << other;
        close(s);
    }
    for (int s : busy) {
        close(s);
    }
}

// A host at its limit that closes a connection and at once opens another
// finds the place free, also when the server sees both in one pass: the
// close of a connection it held, and of one it accepts in that pass (wrk
// checks the address with a connection it closes before its run).
TEST_F(ServerTest, APlaceLeftByAClosedConnectionIsFreeForTheNextAtOnce)
{
    m_Server.start();
    bool closed = false;
    std::vector<int> held;
    for (uint32_t i = 0; i < Server::MAX_CONNECTIONS_PER_HOST; ++i) {
        held.push_back(connectFrom("127.0.0.7", m_Port));
        sendAll(held.back(), "GET /d HTTP/1.1\r\n\r\n");
        ASSERT_EQ(c_AnswerD, receive(held.back(), 2000, closed, c_AnswerD.size())) << i;
    }
    int holder = connectFrom("127.0.0.8", m_Port);
    sendAll(holder, "GET /hold HTTP/1.1\r\n\r\n");
    bool entered = m_Gate.waitUntilEntered();
    close(held.back());
    held.pop_back();
    close(connectFrom("127.0.0.7", m_Port));
    int again = connectFrom("127.0.0.7", m_Port);
    sendAll(again, "GET /d HTTP/1.1\r\n\r\n");
    m_Gate.open();
    ASSERT_TRUE(entered);
    EXPECT_EQ(c_AnswerD, receive(again, 2000, closed, c_AnswerD.size()));
    EXPECT_FALSE(closed);
    EXPECT_NE(std::string::npos, receive(holder, 2000, closed, 1).find('H'));
    held.push_back(again);
    held.push_back(holder);
    for (int s : held) {
        close(s);
    }
}

TEST_F(ServerTest, InterfacesComeAndGo)
{
    m_Server.start();
    int s = connectTo(m_Port);
    ASSERT_GE(s, 0);
    close(s);
    m_Server.removeInterface(m_Number);
    m_Server.removeInterface(999);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(m_Port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(0, connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a)) << "the listening socket is closed";
    close(s);
    // An address that cannot be bound is dropped; the server goes on.
    uint16_t other = test::freeLoopbackPort();
    m_Server.addInterface(NetworkAddress("192.0.2.1:" + std::to_string(other)));
    m_Server.addInterface(NetworkAddress("127.0.0.1:" + std::to_string(other)));
    s = connectTo(other);
    ASSERT_GE(s, 0);
    sendAll(s, "GET /d HTTP/1.1\r\n\r\n");
    bool closed = false;
    EXPECT_EQ(0u, receive(s, 1000, closed).find("HTTP/1.1 200 OK"));
    close(s);
}

}
}}}}
