// End to end through real processes: the manager stand-in and command-line
// clients exchange events over the local channel, over TCP and across the
// two; a client whose queue thread is busy still answers the manager's pings
// and reports the overdue delivery once.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/Sanitizer.h"

namespace qrn { namespace test {

namespace {

const int c_WaitMs = 20000;
const std::string c_Bin = QRN_BINARY_DIR "/bin/";

// The manager with its own QRN_ROOT (so its channel is private to the test)
// on a free TCP port.
class Manager {
public:
    explicit Manager(const std::vector<std::string>& extraArgs = {}, const std::string& logLevel = "3")
        : m_Log(m_Root.path() + "/commgr.log")
    {
        std::vector<std::string> argv = {c_Bin + "qrn-commgr", "--tcp", "127.0.0.1:0"};
        argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
        m_Process.reset(new ChildProcess(argv, environment({"QRN_LOG=" + logLevel}), m_Log));
        std::string line;
        while (m_Process->readLine(line, c_WaitMs) && line != "qrn-commgr: ready") {
            if (line.rfind("qrn-commgr: tcp ", 0) == 0) {
                m_TcpAddress = line.substr(16);
            }
        }
    }

    std::vector<std::string> environment(std::vector<std::string> extra) const
    {
        extra.push_back("QRN_ROOT=" + m_Root.path());
        return extra;
    }
    const std::string& tcpAddress() const { return m_TcpAddress; }
    std::string log() const { return readFile(m_Log); }
    // Stops the manager and returns its log.
    std::string stop()
    {
        m_Process->terminate();
        EXPECT_EQ(0, m_Process->wait(c_WaitMs));
        return readFile(m_Log);
    }

private:
    TempDir m_Root;
    std::string m_Log;
    std::string m_TcpAddress;
    std::unique_ptr<ChildProcess> m_Process;
};

// A command-line client; an empty address means the local channel.
std::unique_ptr<ChildProcess> comtool(const Manager& manager, const std::string& address,
                                      std::vector<std::string> args, std::vector<std::string> environment = {})
{
    std::vector<std::string> argv = {c_Bin + "qrn-comtool"};
    if (!address.empty()) {
        argv.push_back("--address");
        argv.push_back(address);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return std::unique_ptr<ChildProcess>(new ChildProcess(argv, manager.environment(environment)));
}

size_t countLines(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Lines that hold both parts.
size_t countLinesWith(const std::string& text, const std::string& first, const std::string& second)
{
    size_t count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        count += line.find(first) != std::string::npos && line.find(second) != std::string::npos;
    }
    return count;
}

// A raw TCP client that registers NAME, subscribes ID and then never reads
// (nor answers a ping); -1 when it cannot connect.
int deafClient(const std::string& address, const std::string& name, uint32_t id)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(address.find(':') + 1))));
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        ::close(fd);
        return -1;
    }
    auto frame = [fd](const std::vector<uint32_t>& words, const std::string& text, const std::vector<uint32_t>& rest) {
        std::string payload;
        auto word = [&payload](uint32_t w) {
            for (int i = 0; i < 4; ++i) {
                payload += static_cast<char>((w >> (8 * i)) & 0xFF);
            }
        };
        for (uint32_t w : words) {
            word(w);
        }
        payload += text;
        payload += '\0';
        for (uint32_t w : rest) {
            word(w);
        }
        std::string out;
        uint32_t length = static_cast<uint32_t>(payload.size());
        for (int i = 0; i < 4; ++i) {
            out += static_cast<char>((length >> (8 * i)) & 0xFF);
        }
        out += payload;
        return ::send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
    };
    frame({0x01000005}, name, {});
    frame({0x01000001}, "foo", {1, id});
    return fd;
}

// Polls the manager's log until it holds `part` (up to the test's wait).
bool logShows(const Manager& manager, const std::string& part)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(c_WaitMs);
    while (manager.log().find(part) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct Route {
    const char* name;
    bool receiverOnTcp;
    bool senderOnTcp;
    // A client on TCP may send only the HMI's requests (here the player's).
    const char* id;
    const char* otherId;
};

class Exchange : public ::testing::TestWithParam<Route> {};

}

TEST_P(Exchange, TwoProcessesExchangeEventsThroughTheManager)
{
    Manager manager;
    ASSERT_FALSE(manager.tcpAddress().empty());
    const Route& route = GetParam();
    const std::string id = route.id;
    auto receiver = comtool(manager, route.receiverOnTcp ? manager.tcpAddress() : "",
                            {"--name", "HMI", "--subscribe", id + "," + route.otherId, "--expect", "3", "--decode",
                             "int,str"});
    ASSERT_TRUE(receiver->waitForLine("ready", c_WaitMs));
    auto sender = comtool(manager, route.senderOnTcp ? manager.tcpAddress() : "",
                          {"--name", "PEER", "--repeat", "3", "--send", id, "int:-7", "str:hello world"});
    EXPECT_EQ(0, sender->wait(c_WaitMs));

    char expected[64];
    std::snprintf(expected, sizeof expected, "recv 0x%08lx int:-7 str:hello world", std::stoul(id, nullptr, 16));
    std::string line;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(receiver->readLine(line, c_WaitMs));
        EXPECT_EQ(expected, line);
    }
    EXPECT_EQ(0, receiver->wait(c_WaitMs));
    std::string log = manager.stop();
    // Each id is announced once. The withdrawal as the receiver leaves may
    // be cut off over TCP (what is still queued at the end is not sent).
    EXPECT_NE(std::string::npos, log.find("'HMI' (" + std::string(route.receiverOnTcp ? "tcp" : "qnx")));
    EXPECT_EQ(1u, countLines(log, ") subscribes " + id));
    EXPECT_GE(1u, countLines(log, ") unsubscribes " + id));
    EXPECT_EQ(1u, countLines(log, ") subscribes " + std::string(route.otherId)));
    EXPECT_EQ(0u, countLines(log, "dropping event"));
}

INSTANTIATE_TEST_SUITE_P(Transports, Exchange,
                         ::testing::Values(Route{"LocalChannel", false, false, "0x1234", "0x1235"},
                                           Route{"LocalToTcp", true, false, "0x1234", "0x1235"},
                                           Route{"Tcp", true, true, "0x2029000", "0x2029001"},
                                           Route{"TcpToLocal", false, true, "0x20290ff", "0x2028000"}),
                         [](const ::testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

// The TCP transport is the HMI's: an event of a system service sent over it
// (the volume manager's "removed", a USB service event, an HMI interface's
// event to the HMI) reaches nobody and is logged once per id; the HMI's
// requests and the administrative events still pass, and the local channel
// carries the same system event.
TEST(CommManager, AClientOnTcpCannotActAsASystemService)
{
    Manager manager;
    const std::string systemIds = "0x6000002,0x6000001,0x8100002,0x2027800";
    auto media = comtool(manager, "", {"--name", "MEDIA", "--subscribe", systemIds + ",0x2027000", "--expect", "2",
                                       "--decode", "int"});
    ASSERT_TRUE(media->waitForLine("ready", c_WaitMs));
    for (const char* id : {"0x6000002", "0x6000001", "0x8100002", "0x2027800", "0x6000002"}) {
        auto hostile = comtool(manager, manager.tcpAddress(), {"--name", "HOSTILE", "--send", id, "int:1"});
        EXPECT_EQ(0, hostile->wait(c_WaitMs)) << id;
    }
    // What comes after the refused events: the HMI's request over TCP, then
    // the volume manager's event over the local channel.
    auto hmi = comtool(manager, manager.tcpAddress(), {"--name", "HMI", "--send", "0x2027000", "int:2"});
    EXPECT_EQ(0, hmi->wait(c_WaitMs));
    auto volumes = comtool(manager, "", {"--name", "VM", "--send", "0x6000002", "int:3"});
    EXPECT_EQ(0, volumes->wait(c_WaitMs));
    std::string line;
    ASSERT_TRUE(media->readLine(line, c_WaitMs));
    EXPECT_EQ("recv 0x02027000 int:2", line);
    ASSERT_TRUE(media->readLine(line, c_WaitMs));
    EXPECT_EQ("recv 0x06000002 int:3", line);
    EXPECT_EQ(0, media->wait(c_WaitMs));
    std::string log = manager.stop();
    for (const char* id : {"0x6000001", "0x8100002", "0x2027800"}) {
        EXPECT_EQ(1u, countLinesWith(log, "dropping event " + std::string(id) + " from client ",
                                     "'HOSTILE' (tcp 127.0.0.1:"))
            << id << "\n" << log.substr(0, 4000);
    }
    // Each of the two hostile clients that sent it is logged once.
    EXPECT_EQ(2u, countLines(log, "dropping event 0x6000002 from ")) << log.substr(0, 4000);
}

// The receiver takes 1.5 s per event with a queue timeout of 1 s; the manager
// pings every 100 ms. The pings are answered all along and the first overdue
// delivery is reported, the second is not.
TEST(CommManager, ABusyClientAnswersPingsAndReportsOnce)
{
    Manager manager({"--ping-ms", "100"}, "2");
    auto receiver = comtool(manager, "", {"--name", "SLOW", "--subscribe", "0x4000", "--expect", "2",
                                          "--busy-ms", "1500"},
                            {"QRN_COMCLIENT_WATCHDOG=default=1"});
    ASSERT_TRUE(receiver->waitForLine("ready", c_WaitMs));
    auto sender = comtool(manager, "", {"--repeat", "2", "--send", "0x4000", "int:1"});
    EXPECT_EQ(0, sender->wait(c_WaitMs));
    EXPECT_EQ(0, receiver->wait(c_WaitMs));
    std::string log = manager.stop();

    EXPECT_GE(countLines(log, "ping answer from client 1 'SLOW'"), 15u);
    EXPECT_EQ(1u, countLines(log, "watchdog report from client 1 'SLOW'"));
    EXPECT_EQ(1u, countLines(log, "watchdog report from client 1 'SLOW' (qnx): queue 'default' event 0x4000 entered "));
}

TEST(CommManager, EveryReceiverOfAnIdGetsTheEvent)
{
    Manager manager;
    std::vector<std::unique_ptr<ChildProcess>> receivers;
    for (const std::string& address : {std::string(), std::string(), manager.tcpAddress()}) {
        receivers.push_back(comtool(manager, address, {"--subscribe", "0x2000", "--expect", "1", "--decode", "int64"}));
        ASSERT_TRUE(receivers.back()->waitForLine("ready", c_WaitMs));
    }
    auto sender = comtool(manager, "", {"--send", "0x2000", "int64:-5000000000"});
    EXPECT_EQ(0, sender->wait(c_WaitMs));
    for (auto& receiver : receivers) {
        std::string line;
        ASSERT_TRUE(receiver->readLine(line, c_WaitMs));
        EXPECT_EQ("recv 0x00002000 int64:-5000000000", line);
        EXPECT_EQ(0, receiver->wait(c_WaitMs));
    }
}

// A client that sends an impossible id count and then an oversized frame is
// logged and cut off; the manager goes on serving the others.
TEST(CommManager, ABrokenClientIsCutOffAndTheOthersGoOn)
{
    Manager manager;
    ChildProcess hostile({"python3", QRN_SOURCE_DIR "/tests/tools/commgr/hostile_peer.py", manager.tcpAddress()});
    std::string verdict;
    ASSERT_TRUE(hostile.readLine(verdict, c_WaitMs));
    EXPECT_EQ("closed", verdict);

    auto receiver = comtool(manager, "", {"--subscribe", "0x1234", "--expect", "1"});
    ASSERT_TRUE(receiver->waitForLine("ready", c_WaitMs));
    auto sender = comtool(manager, "", {"--send", "0x1234"});
    EXPECT_EQ(0, sender->wait(c_WaitMs));
    EXPECT_EQ(0, receiver->wait(c_WaitMs));
    std::string log = manager.stop();
    EXPECT_EQ(1u, countLines(log, "ignoring a malformed subscription message from client 1 'HOSTILE'"));
    EXPECT_EQ(1u, countLines(log, "TcpRecvThread: frame of 2147483632 bytes exceeds the limit of 2097152 bytes"));
    EXPECT_EQ(1u, countLinesWith(log, "client 1 'HOSTILE' (tcp 127.0.0.1:", ") disconnected"));
}

TEST(CommManager, ASecondManagerOnTheSameChannelEndsSayingWhy)
{
    Manager first;
    ASSERT_FALSE(first.tcpAddress().empty());
    TempDir dir;
    std::string errors = dir.path() + "/second.err";
    ChildProcess second({c_Bin + "qrn-commgr", "--tcp", "127.0.0.1:0"}, first.environment({}), errors);
    std::string line, output;
    while (second.readLine(line, c_WaitMs)) {
        output += line + "\n";
    }
    EXPECT_EQ(1, second.wait(c_WaitMs));
    EXPECT_EQ(std::string::npos, output.find("ready")) << output;
    EXPECT_NE(std::string::npos, readFile(errors).find("another process serves it")) << readFile(errors);
    first.stop();
}

// A subscriber that stops (SIGSTOP) while 100 MB of events are sent to it
// from the HMI's transport holds the flood back (the manager reads no more
// of the flooding client) until it misses a ping: it is dropped for that, not
// for its backlog, and so is the flooding client, whose answers to the
// pings the manager could not read; another client is still served.
TEST(CommManager, AStoppedSubscriberIsDroppedAndTheOthersAreStillServed)
{
    Manager manager({"--ping-ms", "1500"});
    auto stopped = comtool(manager, "", {"--name", "STOPPED", "--subscribe", "0x2028000", "--expect", "100000",
                                         "--timeout-ms", "60000"});
    ASSERT_TRUE(stopped->waitForLine("ready", c_WaitMs));
    auto other = comtool(manager, "", {"--name", "OTHER", "--subscribe", "0x5001", "--expect", "1",
                                       "--timeout-ms", "60000"});
    ASSERT_TRUE(other->waitForLine("ready", c_WaitMs));
    ::kill(stopped->pid(), SIGSTOP);
    ChildProcess flood({"python3", QRN_SOURCE_DIR "/tests/tools/commgr/hmiflood.py", "frames", manager.tcpAddress(),
                        "1000", "100000"});
    std::string verdict;
    ASSERT_TRUE(flood.readLine(verdict, c_WaitMs));
    EXPECT_EQ(0u, verdict.rfind("cut off after ", 0)) << verdict;
    auto sender = comtool(manager, "", {"--send", "0x5001", "int:1"});
    EXPECT_EQ(0, sender->wait(c_WaitMs));
    std::string line;
    ASSERT_TRUE(other->readLine(line, c_WaitMs));
    EXPECT_EQ("recv 0x00005001 01000000", line);
    EXPECT_EQ(0, other->wait(c_WaitMs));
    ::kill(stopped->pid(), SIGCONT);
    std::string log = manager.stop();
    EXPECT_EQ(1u, countLines(log, "dropping client 1 'STOPPED' (qnx): it did not answer the last ping"))
        << log.substr(0, 4000);
    EXPECT_EQ(1u, countLinesWith(log, "holding client 3 (tcp 127.0.0.1:", ") back: more than 1048576 bytes"))
        << log.substr(0, 4000);
    EXPECT_EQ(1u, countLinesWith(log, "'FLOOD' (tcp 127.0.0.1:", "it did not answer the last ping"))
        << log.substr(0, 4000);
    EXPECT_EQ(0u, countLines(log, "does not take events")) << log.substr(0, 4000);
}

// One HMI client floods a system service with three times the service's
// backlog limit in requests while the service is stopped: the manager holds
// the flood back instead of dropping the service, and serves another HMI
// client's request in turn with the flood, not behind it. Once the service
// goes on, it gets every request, the other client's among the first.
TEST(CommManager, AFloodHoldsBackNeitherTheServiceNorAnotherClientsRequest)
{
    Manager manager({"--ping-ms", "0", "--max-backlog", "200000", "--max-sender-backlog", "100000"});
    const int requests = 20000;
    auto service = comtool(manager, "", {"--name", "SERVICE", "--subscribe", "0x2028000", "--expect",
                                         std::to_string(requests + 1), "--timeout-ms", "60000"});
    ASSERT_TRUE(service->waitForLine("ready", c_WaitMs));
    ::kill(service->pid(), SIGSTOP);
    ChildProcess flood({"python3", QRN_SOURCE_DIR "/tests/tools/commgr/hmiflood.py", "requests",
                        manager.tcpAddress(), std::to_string(requests)});
    ASSERT_TRUE(logShows(manager, ") back: more than 100000 bytes of what it sent wait at system services"));
    auto hmi = comtool(manager, manager.tcpAddress(), {"--name", "HMI", "--send", "0x2028000", "int:7"});
    EXPECT_EQ(0, hmi->wait(c_WaitMs));
    ::kill(service->pid(), SIGCONT);
    std::string line;
    int position = -1;
    for (int i = 0; i <= requests; ++i) {
        ASSERT_TRUE(service->readLine(line, c_WaitMs)) << i;
        if (line == "recv 0x02028000 07000000") {
            position = i;
        }
    }
    EXPECT_EQ(0, service->wait(c_WaitMs));
    std::string verdict;
    ASSERT_TRUE(flood.readLine(verdict, c_WaitMs));
    EXPECT_EQ(0u, verdict.rfind("sent ", 0)) << verdict;
    // Before the flood's held part: the few the service had asked for
    // before it stopped, then one of the flood's at most.
    EXPECT_GE(position, 0);
    EXPECT_LT(position, 100);
    std::string log = manager.stop();
    EXPECT_EQ(0u, countLines(log, "dropping client")) << log.substr(0, 4000);
}

// Connections beyond the limit are closed at once, with one log line for the
// run of them; once a client has gone a new one is taken again.
TEST(CommManager, ConnectionsBeyondTheLimitAreRefused)
{
    Manager manager({"--max-clients", "2", "--ping-ms", "0"});
    auto first = comtool(manager, manager.tcpAddress(), {"--name", "ONE", "--expect", "1", "--timeout-ms", "60000"});
    ASSERT_TRUE(first->waitForLine("ready", c_WaitMs));
    auto second = comtool(manager, manager.tcpAddress(), {"--name", "TWO", "--expect", "1", "--timeout-ms", "60000"});
    ASSERT_TRUE(second->waitForLine("ready", c_WaitMs));
    for (int i = 0; i < 2; ++i) {
        auto refused = comtool(manager, manager.tcpAddress(), {"--name", "THREE", "--timeout-ms", "2000"});
        EXPECT_NE(0, refused->wait(c_WaitMs));
    }
    // The local channel is not counted.
    auto local = comtool(manager, "", {"--name", "LOCAL"});
    EXPECT_EQ(0, local->wait(c_WaitMs));
    first->terminate();
    first->wait(c_WaitMs);
    ASSERT_TRUE(logShows(manager, "'ONE' (tcp 127.0.0.1:"));
    bool accepted = false;
    for (int attempt = 0; attempt < 50 && !accepted; ++attempt) {
        accepted = comtool(manager, manager.tcpAddress(), {"--name", "FOUR"})->wait(c_WaitMs) == 0;
    }
    EXPECT_TRUE(accepted);
    std::string log = manager.stop();
    EXPECT_EQ(1u, countLinesWith(log, "refusing the connection from 127.0.0.1:", ": 2 TCP clients are connected"))
        << log.substr(0, 4000);
    EXPECT_EQ(1u, countLines(log, "accepting connections again after refusing 2")) << log.substr(0, 4000);
}

// Clients that subscribe and then never read: each is dropped when it has
// not answered a ping by the next one, while a reading client stays.
TEST(CommManager, AClientThatDoesNotAnswerPingsIsDropped)
{
    // A period long enough for a client under a sanitizer on a loaded
    // machine to answer in time: READER must never be dropped.
    Manager manager({"--ping-ms", "1500"});
    auto reading = comtool(manager, manager.tcpAddress(), {"--name", "READER", "--expect", "1",
                                                           "--timeout-ms", "60000"});
    ASSERT_TRUE(reading->waitForLine("ready", c_WaitMs));
    int deaf = deafClient(manager.tcpAddress(), "DEAF", 0x2029800);
    ASSERT_GE(deaf, 0);
    EXPECT_TRUE(logShows(manager, "dropping client 2 'DEAF' (tcp 127.0.0.1:"));
    EXPECT_TRUE(reading->isRunning());
    std::string log = manager.stop();
    ::close(deaf);
    EXPECT_EQ(1u, countLinesWith(log, "'DEAF'", "it did not answer the last ping within the ping period"))
        << log.substr(0, 4000);
    EXPECT_EQ(0u, countLines(log, "dropping client 1")) << log.substr(0, 4000);
}

// A client that closes its connection after the event it waited for left,
// on either transport: the manager says so. One that leaves while events
// for it still come (its socket may then reset) is logged once as gone,
// never as dropped for not taking them.
TEST(CommManager, AClientThatClosesItsConnectionIsLoggedAsLeft)
{
    Manager manager({"--ping-ms", "0"});
    auto tcp = comtool(manager, manager.tcpAddress(), {"--name", "TCPDONE", "--subscribe", "0x5000", "--expect", "1"});
    ASSERT_TRUE(tcp->waitForLine("ready", c_WaitMs));
    auto local = comtool(manager, "", {"--name", "LOCALDONE", "--subscribe", "0x5000", "--expect", "1"});
    ASSERT_TRUE(local->waitForLine("ready", c_WaitMs));
    auto busy = comtool(manager, manager.tcpAddress(), {"--name", "TCPBUSY", "--subscribe", "0x5001", "--expect", "1"});
    ASSERT_TRUE(busy->waitForLine("ready", c_WaitMs));
    EXPECT_EQ(0, comtool(manager, "", {"--send", "0x5000", "int:1"})->wait(c_WaitMs));
    // Small events: what TCPBUSY prints of them before it ends fits its
    // output pipe, which nobody reads.
    EXPECT_EQ(0, comtool(manager, "", {"--repeat", "1000", "--send", "0x5001", "int:1"})->wait(c_WaitMs));
    for (auto* client : {&tcp, &local, &busy}) {
        EXPECT_EQ(0, (*client)->wait(c_WaitMs));
    }
    EXPECT_TRUE(logShows(manager, "client 2 'LOCALDONE' (qnx) left"));
    auto gone = [&manager](const std::string& name) {
        const std::string log = manager.log();
        return countLinesWith(log, "'" + name + "' (tcp 127.0.0.1:", ") left") +
               countLinesWith(log, "'" + name + "' (tcp 127.0.0.1:", ") disconnected");
    };
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(c_WaitMs);
    while ((gone("TCPDONE") == 0 || gone("TCPBUSY") == 0) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string log = manager.stop();
    EXPECT_EQ(1u, countLinesWith(log, "client 1 'TCPDONE' (tcp 127.0.0.1:", ") left")) << log.substr(0, 4000);
    EXPECT_EQ(1u, gone("TCPBUSY")) << log.substr(0, 4000);
    EXPECT_EQ(0u, countLines(log, "dropping client")) << log.substr(0, 4000);
}

// The events waiting for all clients together are bounded: when they pass
// the total limit (3 MB), the client with the largest backlog goes first,
// and the others are served on. LATE gets 2.5 MB in all, less than the limit.
TEST(CommManager, PastTheTotalBacklogTheLargestBacklogIsDropped)
{
    Manager manager({"--ping-ms", "0", "--max-total-backlog", "3000000"});
    int early = deafClient(manager.tcpAddress(), "EARLY", 0x5000);
    ASSERT_GE(early, 0);
    ASSERT_TRUE(logShows(manager, "'EARLY' (tcp 127.0.0.1:"));
    ASSERT_TRUE(logShows(manager, "subscribes 0x5000"));
    // EARLY's backlog grows first: 70 events of 100 000 bytes, of which the
    // kernel's socket buffers take up to some 4 MB.
    const std::string big(100000, 'x');
    auto flood = comtool(manager, "", {"--repeat", "70", "--send", "0x5000", "str:" + big});
    EXPECT_EQ(0, flood->wait(c_WaitMs));
    int late = deafClient(manager.tcpAddress(), "LATE", 0x5000);
    ASSERT_GE(late, 0);
    auto reader = comtool(manager, "", {"--name", "READER", "--subscribe", "0x5000", "--expect", "25",
                                        "--timeout-ms", "60000"});
    ASSERT_TRUE(reader->waitForLine("ready", c_WaitMs));
    ASSERT_TRUE(logShows(manager, "'LATE' (tcp 127.0.0.1:"));
    flood = comtool(manager, "", {"--timeout-ms", "60000", "--repeat", "25", "--send", "0x5000", "str:" + big});
    EXPECT_EQ(0, flood->wait(c_WaitMs * 3));
    // Its lines are long (the fields in hex): read, so that it never waits
    // on a full pipe.
    std::string line;
    for (int i = 0; i < 25; ++i) {
        ASSERT_TRUE(reader->readLine(line, c_WaitMs)) << i;
    }
    EXPECT_EQ(0, reader->wait(c_WaitMs));
    std::string log = manager.stop();
    ::close(early);
    ::close(late);
    EXPECT_EQ(1u, countLinesWith(log, "dropping client 1 'EARLY'", "bytes is the largest while all clients' "
                                 "backlogs together")) << log.substr(0, 4000);
    // What EARLY held is gone: LATE's backlog alone stays under the limit.
    EXPECT_EQ(0u, countLinesWith(log, "dropping client ", "'LATE'")) << log.substr(0, 4000);
    EXPECT_EQ(0u, countLinesWith(log, "dropping client ", "'READER'")) << log.substr(0, 4000);
}

TEST(CommManager, ALongSubscriptionListIsLoggedInOneLine)
{
    Manager manager;
    std::string ids;
    for (int i = 0; i < 1000; ++i) {
        ids += (i ? "," : "") + std::to_string(0x6000 + i);
    }
    // The tool subscribes an id of its own besides.
    auto client = comtool(manager, "", {"--name", "MANY", "--subscribe", ids});
    ASSERT_TRUE(client->waitForLine("ready", c_WaitMs));
    client.reset();
    std::string log = manager.stop();
    EXPECT_EQ(1u, countLines(log, "'MANY' (qnx) subscribes 1001 ids, 0x6000 ... ")) << log.substr(0, 4000);
    EXPECT_EQ(1u, countLines(log, " subscribes ")) << log.substr(0, 4000);
}

// With its descriptors used up the manager cannot accept: it tries again
// now and then instead of spinning, and says so once.
TEST(CommManager, RunningOutOfDescriptorsDoesNotSpin)
{
    if (sanitizerRuntime()) {
        GTEST_SKIP() << "a sanitizer runtime needs descriptors of its own";
    }
    TempDir root;
    std::string log = root.path() + "/commgr.log";
    ChildProcess manager({"sh", "-c", "ulimit -n 48 && exec \"$0\" \"$@\"", c_Bin + "qrn-commgr", "--tcp",
                          "127.0.0.1:0", "--channel", "off", "--max-clients", "100"},
                         {"QRN_ROOT=" + root.path(), "QRN_LOG=3"}, log);
    std::string line, address;
    while (manager.readLine(line, c_WaitMs) && line != "qrn-commgr: ready") {
        if (line.rfind("qrn-commgr: tcp ", 0) == 0) {
            address = line.substr(16);
        }
    }
    ASSERT_FALSE(address.empty());
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(address.find(':') + 1))));
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> sockets;
    for (int i = 0; i < 60; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer));
        sockets.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(1u, countLines(readFile(log), "accept failed")) << readFile(log).substr(0, 4000);
    for (int fd : sockets) {
        ::close(fd);
    }
    manager.terminate();
    EXPECT_EQ(0, manager.wait(c_WaitMs));
}

TEST(CommManager, ABadOptionIsRefused)
{
    TempDir root;
    ChildProcess manager({c_Bin + "qrn-commgr", "--ping-ms", "soon"}, {"QRN_ROOT=" + root.path()});
    EXPECT_EQ(1, manager.wait(c_WaitMs));
}

}}
