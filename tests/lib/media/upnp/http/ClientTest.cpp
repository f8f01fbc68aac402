#include "lib/media/upnp/http/Client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "common/system/Clock.h"

#include "tests/lib/media/upnp/http/RecordingJob.h"
#include "tests/lib/media/upnp/http/ScriptedServer.h"
#include "tests/support/Polling.h"

namespace qrn { namespace media { namespace upnp { namespace http {
namespace {

using qrn::common::system::Clock;
using test::JobJournal;
using test::RecordingJob;
using test::ScriptedServer;
using test::getRequest;
using test::makeReply;

ScriptedServer::Reply hello(const ScriptedServer::Request&)
{
    ScriptedServer::Reply reply;
    reply.bytes = makeReply("200 OK", "Content-Length: 5\r\n", "hello");
    return reply;
}

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override { m_Client.start(); }
    void TearDown() override { m_Client.stop(); }

    uint32_t post(JobJournal& journal, const ScriptedServer& server, const std::string& name = "")
    {
        return m_Client.postNewJob(new RecordingJob(journal, server.getAddress(), getRequest("/x"), name));
    }

    // Declared before the client, so the client is gone before its jobs'
    // journal.
    JobJournal journal;
    Client m_Client;
};

TEST_F(ClientTest, JobsForOneServerShareOneConnection)
{
    ScriptedServer server(hello);
    uint32_t first = post(journal, server, "a ");
    uint32_t second = post(journal, server, "b ");
    EXPECT_NE(0u, first);
    EXPECT_NE(first, second);
    ASSERT_TRUE(journal.waitForFinals(2));
    EXPECT_EQ("hellohello", journal.getBody());
    EXPECT_EQ(1, journal.count("a end"));
    EXPECT_EQ(1, journal.count("b end"));
    // A job posted to the idle connection later is taken at once.
    post(journal, server, "c ");
    ASSERT_TRUE(journal.waitForFinals(3, 3000));
    EXPECT_EQ(1, server.getConnectionCount());
    EXPECT_EQ(3u, server.getRequests().size());
}

TEST_F(ClientTest, IdleConnectionIsClosedAfterTenSeconds)
{
    ScriptedServer server(hello);
    post(journal, server);
    ASSERT_TRUE(journal.waitForFinals(1));
    // The client measures time with the tick counter; a manual clock lets
    // ten idle seconds pass at once.
    Clock::useManualTime(Clock::getTickCounter());
    Clock::advance(9000);
    post(journal, server);
    ASSERT_TRUE(journal.waitForFinals(2));
    Clock::advance(10001);
    post(journal, server);
    ASSERT_TRUE(journal.waitForFinals(3));
    m_Client.stop();
    Clock::useRealTime();
    EXPECT_EQ(2, server.getConnectionCount());
    EXPECT_EQ(3, journal.count("end"));
}

TEST_F(ClientTest, ServerThatNeverCompletesTheConnectionFailsAfterTwoAttempts)
{
    // A listener with a full backlog leaves further connects in progress.
    NetworkAddress address;
    int listener = test::bindLoopbackSocket(address);
    ASSERT_EQ(0, listen(listener, 0));
    int filler = address.openSocket(SOCK_STREAM);
    ASSERT_TRUE(address.connectTo(filler));

    m_Client.postNewJob(new RecordingJob(journal, address, getRequest("/")));
    usleep(200000);
    Clock::useManualTime(Clock::getTickCounter());
    Clock::advance(10001);
    m_Client.cancelJob(999999);    // wakes the client so that it sees the time
    EXPECT_FALSE(journal.waitForFinals(1, 300));
    Clock::advance(10001);
    m_Client.cancelJob(999999);
    EXPECT_TRUE(journal.waitForFinals(1));
    m_Client.stop();
    Clock::useRealTime();
    EXPECT_EQ(1, journal.count("failure"));
    close(filler);
    close(listener);
}

TEST_F(ClientTest, JobsForTwoServersRunInParallel)
{
    // The first server answers only once the second job has ended, which a
    // client that ran servers one after the other would never see.
    ScriptedServer slow([&](const ScriptedServer::Request& request) {
        for (int i = 0; i < 500 && journal.count("fast end") == 0; ++i) {
            usleep(10000);
        }
        return hello(request);
    });
    ScriptedServer fast([&](const ScriptedServer::Request& request) { return hello(request); });
    post(journal, slow, "slow ");
    ASSERT_TRUE(slow.waitForRequests(1));
    post(journal, fast, "fast ");
    ASSERT_TRUE(journal.waitForFinals(2));
    std::lock_guard<std::mutex> lock(journal.mutex);
    std::vector<std::string> ends;
    for (const auto& e : journal.events) {
        if (e.find("end") != std::string::npos) {
            ends.push_back(e);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"fast end", "slow end"}), ends);
}

// A server that sends a byte every 100 ms never lets the read time-out
// fire; the exchange's own limit ends it, and the job queued behind it on
// the same server as well, while another server is served at once.
TEST_F(ClientTest, TimeLimitEndsAnExchangeThatTrickles)
{
    ScriptedServer trickling([](const ScriptedServer::Request&) {
        ScriptedServer::Reply reply;
        reply.bytes = makeReply("200 OK", "Content-Length: 100000\r\n", std::string(100000, 'x'));
        reply.pieceSize = 1;
        reply.pauseMs = 100;
        return reply;
    });
    ScriptedServer quick(hello);
    uint32_t start = Clock::getTickCounter();
    for (const char* name : {"slow1 ", "slow2 "}) {
        auto* job = new RecordingJob(journal, trickling.getAddress(), getRequest("/x"), name);
        job->m_TimeLimit = 1000;
        m_Client.postNewJob(job);
    }
    post(journal, quick, "quick ");
    ASSERT_TRUE(journal.waitForFinals(1));
    EXPECT_EQ(1, journal.count("quick end"));
    ASSERT_TRUE(journal.waitForFinals(3, 10000));
    EXPECT_EQ(1, journal.count("slow1 failure"));
    EXPECT_EQ(1, journal.count("slow2 failure"));
    EXPECT_LT(Clock::getTickCounter() - start, 5000u);
}

// Listening sockets on loopback addresses that never answer: connections
// complete in their backlogs, and the test counts them by accepting them
// (and keeps them open, silent).
class SilentListeners {
public:
    ~SilentListeners()
    {
        for (int fd : m_Listeners) {
            close(fd);
        }
        for (int fd : m_Accepted) {
            close(fd);
        }
    }
    // False when the socket cannot be had. A listener made full takes one
    // connection of its own into its backlog at once, so that the client's
    // connection attempts stay in progress.
    bool add(const std::string& host, bool full = false)
    {
        NetworkAddress address;
        int fd = test::bindLoopbackSocket(address, host);
        if (fd < 0 || listen(fd, full ? 0 : 8) != 0 || fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
            return false;
        }
        m_Listeners.push_back(fd);
        m_Addresses.push_back(address);
        m_Counts.push_back(0);
        if (full) {
            m_Accepted.push_back(address.openSocket(SOCK_STREAM));
            return address.connectTo(m_Accepted.back());
        }
        return true;
    }
    const NetworkAddress& address(size_t i) const { return m_Addresses[i]; }
    // Connections made so far to listeners first..last-1.
    int connections(size_t first, size_t last)
    {
        int total = 0;
        for (size_t i = first; i < last; ++i) {
            for (int fd = accept(m_Listeners[i], nullptr, nullptr); fd >= 0;
                 fd = accept(m_Listeners[i], nullptr, nullptr)) {
                m_Accepted.push_back(fd);
                ++m_Counts[i];
            }
            total += m_Counts[i];
        }
        return total;
    }

private:
    std::vector<int> m_Listeners;
    std::vector<NetworkAddress> m_Addresses;
    std::vector<int> m_Counts;
    std::vector<int> m_Accepted;
};

// Waits until `count` connections have come, then a little longer to see
// that no more do; the number seen.
int settledConnections(SilentListeners& listeners, size_t first, size_t last, int count)
{
    qrn::test::eventually([&] { return listeners.connections(first, last) >= count; }, 10, 20);
    usleep(300000);
    return listeners.connections(first, last);
}

// Six servers of one host, then forty other hosts, none of which answers:
// the jobs beyond the bounds wait, and the first to wait gets the first
// place that frees.
TEST_F(ClientTest, ConnectionsAreBoundedPerHostAndInAll)
{
    SilentListeners listeners;
    for (int port = 0; port < 6; ++port) {
        ASSERT_TRUE(listeners.add("127.0.0.2"));
    }
    for (int host = 1; host <= 40; ++host) {
        ASSERT_TRUE(listeners.add("127.0.1." + std::to_string(host)));
    }
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < 46; ++i) {
        ids.push_back(m_Client.postNewJob(new RecordingJob(journal, listeners.address(i), getRequest("/"))));
        if (i == 5) {
            EXPECT_EQ(int(Client::MAX_CONNECTIONS_PER_HOST), settledConnections(listeners, 0, 6, 4));
        }
    }
    EXPECT_EQ(int(Client::MAX_CONNECTIONS), settledConnections(listeners, 0, 46, 32));
    EXPECT_EQ(4, listeners.connections(0, 6));

    // The place of a cancelled job goes to the first host's fifth server,
    // and to no one else (the counts include the closed connection).
    m_Client.cancelJob(ids[0]);
    ASSERT_TRUE(journal.waitForFinals(1));
    EXPECT_EQ(5, settledConnections(listeners, 0, 6, 5));
    EXPECT_EQ(int(Client::MAX_CONNECTIONS) + 1, listeners.connections(0, 46));
    m_Client.stop();
    EXPECT_EQ(46, journal.finals);
    EXPECT_EQ(46, journal.count("abort"));
}

// A host whose places are all held by idle keep-alive connections does not
// make a job for another of its servers wait for their idle time-out.
TEST_F(ClientTest, AnIdleConnectionMakesRoomForAJobThatWaits)
{
    Clock::useManualTime(Clock::getTickCounter());    // no idle time-out
    std::vector<std::unique_ptr<ScriptedServer>> servers;
    for (size_t i = 0; i <= Client::MAX_CONNECTIONS_PER_HOST; ++i) {
        servers.emplace_back(new ScriptedServer(hello));
    }
    for (size_t i = 0; i < Client::MAX_CONNECTIONS_PER_HOST; ++i) {
        post(journal, *servers[i]);
    }
    ASSERT_TRUE(journal.waitForFinals(int(Client::MAX_CONNECTIONS_PER_HOST)));
    post(journal, *servers.back());
    bool ended = journal.waitForFinals(int(Client::MAX_CONNECTIONS_PER_HOST) + 1);
    m_Client.stop();
    Clock::useRealTime();
    ASSERT_TRUE(ended);
    EXPECT_EQ(int(Client::MAX_CONNECTIONS_PER_HOST) + 1, journal.count("end"));
}

// Thousands of jobs for servers that never complete a connection, each on a
// port of its own: the client goes through them in time, their limits fire
// while they wait, and another host's job is served at once meanwhile.
TEST_F(ClientTest, ABacklogForSilentServersKeepsTheClientResponsive)
{
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
    setrlimit(RLIMIT_NOFILE, &files);
    const size_t backlog = std::min<size_t>(3000, (files.rlim_cur - 500) / 2);
    SilentListeners listeners;
    for (size_t i = 0; i < backlog; ++i) {
        ASSERT_TRUE(listeners.add("127.0.0.3", true));
    }
    for (size_t i = 0; i < backlog; ++i) {
        auto* job = new RecordingJob(journal, listeners.address(i), getRequest("/"), "silent ");
        job->m_TimeLimit = 2000;
        m_Client.postNewJob(job);
    }
    ScriptedServer quick(hello);
    post(journal, quick, "quick ");
    EXPECT_TRUE(qrn::test::eventually([&] { return journal.count("quick end") == 1; }, 10, 20));
    EXPECT_TRUE(journal.waitForFinals(int(backlog) + 1, 30000));
    EXPECT_EQ(int(backlog), journal.count("silent failure"));
}

TEST(ClientBreakTest, PeerEndingBeforeTheHeadGetsTheRequestTwiceThenTheJobFails)
{
    // An orderly close and a reset (which polls as an error) alike.
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        ScriptedServer server([reset](const ScriptedServer::Request&) {
            ScriptedServer::Reply reply;
            reply.close = true;
            reply.reset = reset;
            return reply;
        });
        JobJournal journal;
        Client client;
        client.start();
        client.postNewJob(new RecordingJob(journal, server.getAddress(), getRequest("/x")));
        ASSERT_TRUE(journal.waitForFinals(1));
        client.stop();
        EXPECT_EQ(1, journal.count("failure"));
        EXPECT_EQ(1, journal.rewinds);
        EXPECT_EQ(2u, server.getRequests().size());
        EXPECT_EQ(2, server.getConnectionCount());
        EXPECT_EQ(0, journal.count("end"));
    }
}

TEST_F(ClientTest, UnreachableServerFailsEveryWaitingJob)
{
    NetworkAddress closed;
    close(test::bindLoopbackSocket(closed));    // nothing listens there now
    m_Client.postNewJob(new RecordingJob(journal, closed, getRequest("/")));
    m_Client.postNewJob(new RecordingJob(journal, closed, getRequest("/")));
    ASSERT_TRUE(journal.waitForFinals(2));
    EXPECT_EQ(2, journal.count("failure"));
}

TEST_F(ClientTest, CancelledJobsGetExactlyOneAbort)
{
    // The first job's body never completes, so the second stays pending.
    ScriptedServer server(test::answerWith(makeReply("200 OK", "Content-Length: 100\r\n", "part")));
    uint32_t running = post(journal, server, "running ");
    uint32_t pending = post(journal, server, "pending ");
    ASSERT_TRUE(server.waitForRequests(1));
    m_Client.cancelJob(pending);
    ASSERT_TRUE(journal.waitForFinals(1));
    m_Client.cancelJob(running);
    m_Client.cancelJob(running);
    m_Client.cancelJob(0);
    ASSERT_TRUE(journal.waitForFinals(2));
    usleep(50000);
    EXPECT_EQ(1, journal.count("pending abort"));
    EXPECT_EQ(1, journal.count("running abort"));
    EXPECT_EQ(2, journal.finals);
    EXPECT_EQ(1u, server.getRequests().size());
    // The cancelled body's connection is gone; a new job opens another.
    post(journal, server, "next ");
    ASSERT_TRUE(server.waitForRequests(2));
    EXPECT_EQ(2, server.getConnectionCount());
}

TEST_F(ClientTest, PostingToAStoppedClientAbortsAtOnce)
{
    m_Client.stop();
    NetworkAddress nowhere("127.0.0.1:9");
    uint32_t id = m_Client.postNewJob(new RecordingJob(journal, nowhere, getRequest("/")));
    EXPECT_NE(0u, id);
    EXPECT_EQ((std::vector<std::string>{"abort", "deleted"}), journal.events);
}

TEST_F(ClientTest, WritingToAPeerThatHasGoneDoesNotKillTheProcess)
{
    // The peer closes after the head, while megabytes of request body are
    // still being written: the write fails instead of raising SIGPIPE.
    ScriptedServer server([](const ScriptedServer::Request&) {
        ScriptedServer::Reply reply;
        reply.close = true;
        return reply;
    });
    std::string request = "POST /x HTTP/1.1\r\nContent-Length: 8388608\r\n\r\n" + std::string(8388608, 'p');
    m_Client.postNewJob(new RecordingJob(journal, server.getAddress(), request));
    ASSERT_TRUE(journal.waitForFinals(1, 20000));
    EXPECT_EQ(1, journal.count("failure"));
}

struct FramingCase {
    const char* name;
    std::string reply;
    std::string body;
    const char* final;
    int connectionsForTwoJobs;
};

TEST(ClientFramingTest, BodyFramingTable)
{
    std::string bigHead = "HTTP/1.1 200 OK\r\n";
    while (bigHead.size() < 70000) {
        bigHead += "X-Pad: 01234567890123456789\r\n";
    }
    const FramingCase cases[] = {
        {"content length", makeReply("200 OK", "Content-Length: 3\r\n", "abc"), "abc", "end", 1},
        {"range wins over length", makeReply("206 P", "Content-Range: bytes 0-0/1000\r\nContent-Length: 1000\r\n",
                                             "x" + std::string(999, 'y')), "x", "end", 2},
        {"chunked", makeReply("200 OK", "Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n2;x\r\nde\r\n0\r\n\r\n"),
         "abcde", "end", 1},
        {"broken chunk size", makeReply("200 OK", "Transfer-Encoding: chunked\r\n", "3\r\nabc\r\nzz\r\n"), "abc",
         "failure", 2},
        {"status 101", makeReply("101 Switching", "Content-Length: 5\r\n", ""), "", "end", 1},
        {"status 204", makeReply("204 No Content", "", ""), "", "end", 1},
        {"connection close", makeReply("200 OK", "Content-Length: 1\r\nConnection: close\r\n", "z"), "z", "end", 2},
        {"http 1.0", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nz", "z", "end", 2},
        {"bytes after the body", makeReply("200 OK", "Content-Length: 1\r\n", "zJUNK"), "z", "end", 2},
        {"head too large", bigHead + "\r\n", "", "failure", 2},
        // A length that cannot frame the body is refused before any byte.
        {"negative length", makeReply("200 OK", "Content-Length: -1\r\n", "abc"), "", "failure", 2},
        {"length beyond 63 bits", makeReply("200 OK", "Content-Length: 99999999999999999999999\r\n", "abc"), "",
         "failure", 2},
        {"two lengths", makeReply("200 OK", "Content-Length: 3\r\nContent-Length: 30\r\n", "abc"), "", "failure",
         2},
    };
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(test::answerWith(c.reply));
        Client client;
        client.start();
        JobJournal journal;
        client.postNewJob(new RecordingJob(journal, server.getAddress(), getRequest("/")));
        ASSERT_TRUE(journal.waitForFinals(1));
        EXPECT_EQ(c.body, journal.getBody());
        EXPECT_EQ(1, journal.count(c.final));
        client.postNewJob(new RecordingJob(journal, server.getAddress(), getRequest("/")));
        ASSERT_TRUE(journal.waitForFinals(2));
        EXPECT_EQ(c.connectionsForTwoJobs, server.getConnectionCount());
        client.stop();
    }
}

TEST(ClientFramingTest, StatusOneHundredEndsWithOneEmptyDataCall)
{
    ScriptedServer server(test::answerWith(makeReply("101 Switching Protocols", "", "")));
    Client client;
    client.start();
    JobJournal journal;
    client.postNewJob(new RecordingJob(journal, server.getAddress(), getRequest("/")));
    ASSERT_TRUE(journal.waitForFinals(1));
    client.stop();
    EXPECT_EQ((std::vector<std::string>{"response 101", "empty data", "end", "deleted"}), journal.events);
}

// Sent past the bound, or only announced past it: then the job fails before
// a body byte reaches it.
TEST(ClientFramingTest, BodyBeyondTheJobsBoundFails)
{
    const struct { std::string lengthHeader; bool untilClose; size_t mostBody; } cases[] = {
        {"", true, 4096},
        {"Content-Length: 5000\r\n", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lengthHeader);
        std::string reply = makeReply("200 OK", c.lengthHeader, std::string(5000, 'b'));
        ScriptedServer server(test::answerWith(reply, c.untilClose));
        Client client;
        client.start();
        JobJournal journal;
        RecordingJob* job = new RecordingJob(journal, server.getAddress(), getRequest("/"));
        job->m_MaxBody = 4096;
        client.postNewJob(job);
        ASSERT_TRUE(journal.waitForFinals(1));
        client.stop();
        EXPECT_EQ(1, journal.count("failure"));
        EXPECT_LE(journal.getBody().size(), c.mostBody);
    }
}

TEST(ClientLifecycleTest, DestroyingTheClientAbortsWhatIsLeft)
{
    ScriptedServer server(test::answerWith(makeReply("200 OK", "Content-Length: 10\r\n", "ab")));
    JobJournal journal;
    {
        Client client;
        client.start();
        client.postNewJob(new RecordingJob(journal, server.getAddress(), getRequest("/"), "a "));
        client.postNewJob(new RecordingJob(journal, server.getAddress(), getRequest("/"), "b "));
        ASSERT_TRUE(server.waitForRequests(1));
    }
    EXPECT_EQ(1, journal.count("a abort"));
    EXPECT_EQ(1, journal.count("b abort"));
    EXPECT_EQ(2, journal.count("a deleted") + journal.count("b deleted"));
    {
        Client neverStarted;
        neverStarted.postNewJob(new RecordingJob(journal, server.getAddress(), getRequest("/"), "c "));
    }
    EXPECT_EQ(1, journal.count("c abort"));
}

}
}}}}
