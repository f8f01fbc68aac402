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

struct Route {
    const char* name;
    bool receiverOnTcp;
    bool senderOnTcp;
};

class Exchange : public ::testing::TestWithParam<Route> {};

}

TEST_P(Exchange, TwoProcessesExchangeEventsThroughTheManager)
{
    Manager manager;
    ASSERT_FALSE(manager.tcpAddress().empty());
    const Route& route = GetParam();
    auto receiver = comtool(manager, route.receiverOnTcp ? manager.tcpAddress() : "",
                            {"--name", "HMI", "--subscribe", "0x1234,0x1235", "--expect", "3", "--decode", "int,str"});
    ASSERT_TRUE(receiver->waitForLine("ready", c_WaitMs));
    auto sender = comtool(manager, route.senderOnTcp ? manager.tcpAddress() : "",
                          {"--name", "PEER", "--repeat", "3", "--send", "0x1234", "int:-7", "str:hello world"});
    EXPECT_EQ(0, sender->wait(c_WaitMs));

    std::string line;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(receiver->readLine(line, c_WaitMs));
        EXPECT_EQ("recv 0x00001234 int:-7 str:hello world", line);
    }
    EXPECT_EQ(0, receiver->wait(c_WaitMs));
    std::string log = manager.stop();
    // Each id is announced once. The withdrawal as the receiver leaves may
    // be cut off over TCP (what is still queued at the end is not sent).
    EXPECT_NE(std::string::npos, log.find("'HMI' (" + std::string(route.receiverOnTcp ? "tcp" : "qnx")));
    EXPECT_EQ(1u, countLines(log, ") subscribes 0x1234"));
    EXPECT_GE(1u, countLines(log, ") unsubscribes 0x1234"));
    EXPECT_EQ(1u, countLines(log, ") subscribes 0x1235"));
}

INSTANTIATE_TEST_SUITE_P(Transports, Exchange,
                         ::testing::Values(Route{"LocalChannel", false, false}, Route{"Tcp", true, true},
                                           Route{"TcpToLocal", false, true}),
                         [](const ::testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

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
    auto sender = comtool(manager, manager.tcpAddress(), {"--repeat", "2", "--send", "0x4000", "int:1"});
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
    auto sender = comtool(manager, manager.tcpAddress(), {"--send", "0x1234"});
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

// A subscriber that stops (SIGSTOP) while 100 MB of events are routed to it
// is dropped once its backlog passes the limit in bytes; another client is
// still served.
TEST(CommManager, AStoppedSubscriberIsDroppedAndTheOthersAreStillServed)
{
    Manager manager;
    auto stopped = comtool(manager, "", {"--name", "STOPPED", "--subscribe", "0x5000", "--expect", "100000",
                                         "--timeout-ms", "60000"});
    ASSERT_TRUE(stopped->waitForLine("ready", c_WaitMs));
    // OTHER waits as long as the flood may take: its event comes after it.
    auto other = comtool(manager, "", {"--name", "OTHER", "--subscribe", "0x5001", "--expect", "1",
                                       "--timeout-ms", "90000"});
    ASSERT_TRUE(other->waitForLine("ready", c_WaitMs));
    ::kill(stopped->pid(), SIGSTOP);
    const std::string big(100000, 'x');
    // 100 MB through the manager: beyond the tool's own 10 s under a
    // sanitizer on a busy machine, so it gets the test's wait.
    auto flood = comtool(manager, manager.tcpAddress(),
                         {"--timeout-ms", "55000", "--repeat", "1000", "--send", "0x5000", "str:" + big});
    EXPECT_EQ(0, flood->wait(60000));
    auto sender = comtool(manager, "", {"--send", "0x5001", "int:1"});
    EXPECT_EQ(0, sender->wait(c_WaitMs));
    std::string line;
    ASSERT_TRUE(other->readLine(line, 60000));
    EXPECT_EQ("recv 0x00005001 01000000", line);
    EXPECT_EQ(0, other->wait(c_WaitMs));
    ::kill(stopped->pid(), SIGCONT);
    std::string log = manager.stop();
    EXPECT_EQ(1u, countLines(log, "dropping client 1 'STOPPED' (qnx)")) << log.substr(0, 4000);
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
                          "127.0.0.1:0", "--channel", "off"},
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
