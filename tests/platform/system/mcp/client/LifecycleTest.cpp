// The lifecycle client end to end: the lifecycle-manager stand-in and a
// service running the client (LifecycleService) as real processes, talking
// through the communication-manager stand-in.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace qrn { namespace test {

namespace {

const int c_WaitMs = 20000;
const std::string c_Bin = QRN_BINARY_DIR "/bin/";
const std::string c_Service = QRN_BINARY_DIR "/tests/platform/system/mcp/client/lifecycle_service";

class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        commgr.reset(new ChildProcess({c_Bin + "qrn-commgr", "--tcp", "off"}, env(), root.path() + "/commgr.log"));
        ASSERT_TRUE(commgr->waitForLine("qrn-commgr: ready", c_WaitMs));
    }
    void TearDown() override
    {
        service.reset();
        manager.reset();
        commgr->terminate();
        EXPECT_EQ(0, commgr->wait(c_WaitMs)) << readFile(root.path() + "/commgr.log");
    }

    std::vector<std::string> env(std::vector<std::string> extra = {}) const
    {
        extra.push_back("QRN_ROOT=" + root.path());
        return extra;
    }

    // The manager stand-in with its steps for service 7 under root 0x100, then
    // the service once the manager listens.
    void start(const std::vector<std::string>& steps, const std::vector<std::string>& serviceArgs = {})
    {
        std::vector<std::string> argv = {c_Bin + "qrn-lifecycle", "--root", "0x100", "--service", "7"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        manager.reset(new ChildProcess(argv, env(), root.path() + "/lifecycle.log"));
        ASSERT_TRUE(manager->waitForLine("ready", c_WaitMs));
        argv = {c_Service};
        argv.insert(argv.end(), serviceArgs.begin(), serviceArgs.end());
        service.reset(new ChildProcess(
            argv, env({"QRN_MCP_CLIENT_SERVICE_ID=7", "QRN_MCP_CLIENT_SERVICE_ROOT=256"}), root.path() + "/service.log"));
        ASSERT_TRUE(service->waitForLine("running", c_WaitMs));
    }

    // The manager's output lines until it ends; its exit code must be 0.
    std::vector<std::string> managerLines()
    {
        std::vector<std::string> lines;
        for (std::string line; manager->readLine(line, c_WaitMs);) {
            lines.push_back(line);
        }
        EXPECT_EQ(0, manager->wait(c_WaitMs)) << readFile(root.path() + "/lifecycle.log");
        return lines;
    }

    std::vector<std::string> serviceLines()
    {
        std::vector<std::string> lines;
        for (std::string line; service->readLine(line, c_WaitMs);) {
            lines.push_back(line);
        }
        return lines;
    }

    TempDir root;
    std::unique_ptr<ChildProcess> commgr;
    std::unique_ptr<ChildProcess> manager;
    std::unique_ptr<ChildProcess> service;
};

const std::string c_Alive = "reply service=7 kind=1 value=1 text=\"\"";
const std::string c_Watchdog = "reply service=7 kind=3 value=1 text=\"\"";

}

// The first alive reply comes when the main loop starts; alive and watchdog
// requests are answered; requests for another service and of unknown kinds
// get nothing; a soft terminate ends the main loop and the process with 0.
TEST_F(Lifecycle, RepliesAndSoftTerminateEndTheMainLoop)
{
    start({"await-alive", "alive", "watchdog", "health", "target", "9", "request", "1", "1", "target", "0xFFFFFFF0",
           "request", "7", "1", "request", "1", "2", "request", "3", "0", "alive", "target", "7", "soft"});
    std::vector<std::string> lines = managerLines();
    EXPECT_EQ(std::vector<std::string>({c_Alive, c_Alive, c_Watchdog, c_Watchdog, c_Alive}), lines);
    EXPECT_EQ(std::vector<std::string>({"main loop ended"}), serviceLines());
    EXPECT_EQ(0, service->wait(c_WaitMs));
    std::string log = readFile(root.path() + "/service.log");
    EXPECT_NE(std::string::npos, log.find("do not handle unknown request 7"));
    EXPECT_NE(std::string::npos, log.find("do not handle unknown alive request 2"));
    EXPECT_NE(std::string::npos, log.find("do not handle null watchdog request!"));
}

// A health check while a watchdog has expired reports the failure text.
TEST_F(Lifecycle, AHealthCheckReportsAnExpiredWatchdog)
{
    start({"await-alive", "sleep", "300", "health", "soft"}, {"--stale-watchdog"});
    std::vector<std::string> lines = managerLines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(c_Alive, lines[0]);
    const std::string head = "reply service=7 kind=3 value=2 text=\"Passed Time=";
    const std::string tail = " ms, of Thread StaleWorker\"";
    ASSERT_GT(lines[1].size(), head.size() + tail.size()) << lines[1];
    EXPECT_EQ(head, lines[1].substr(0, head.size()));
    EXPECT_EQ(tail, lines[1].substr(lines[1].size() - tail.size()));
    std::string passed = lines[1].substr(head.size(), lines[1].size() - head.size() - tail.size());
    EXPECT_EQ(std::string::npos, passed.find_first_not_of("0123456789")) << lines[1];
    EXPECT_GE(std::stoul(passed), 100u) << "the watchdog expires after 100 ms";
    EXPECT_EQ(0, service->wait(c_WaitMs));
    EXPECT_NE(std::string::npos, readFile(root.path() + "/service.log")
                                     .find("Application Watchdog timed out (Passed Time="));
}

// A hard terminate ends the process at once with the requested code,
// without leaving the main loop.
TEST_F(Lifecycle, HardTerminateExitsWithItsCode)
{
    struct Case {
        const char* step;
        int code;
        const char* line;
    };
    for (const Case& c : {Case{"hard-ok", 0, "calling exit(0)!"}, Case{"hard-fail", 1, "calling exit(1)!"}}) {
        SCOPED_TRACE(c.step);
        start({"await-alive", c.step});
        EXPECT_EQ(std::vector<std::string>({c_Alive}), managerLines());
        EXPECT_TRUE(serviceLines().empty()) << "the main loop did not end";
        EXPECT_EQ(c.code, service->wait(c_WaitMs));
        EXPECT_NE(std::string::npos, readFile(root.path() + "/service.log").find(c.line));
    }
}

// A hard terminate lets the lines still queued for the log server leave
// before the process ends: every line the requests before it caused arrives,
// and its own line last.
TEST_F(Lifecycle, HardTerminateKeepsTheLinesQueuedForTheLogServer)
{
    const int unknown = 20;
    ChildProcess logServer({c_Bin + "qrn-logserver", "--out", root.path() + "/frames.bin", "--timeout-ms", "5000",
                            "await", std::to_string(unknown + 1)},
                           env(), root.path() + "/logserver.log");
    ASSERT_TRUE(logServer.waitForLine("ready", c_WaitMs));
    std::vector<std::string> steps = {"await-alive"};
    for (int i = 0; i < unknown; ++i) {
        steps.insert(steps.end(), {"request", "7", "0"});
    }
    steps.push_back("hard-ok");
    start(steps, {"--logsrv"});
    EXPECT_EQ(std::vector<std::string>({c_Alive}), managerLines());
    EXPECT_EQ(0, service->wait(c_WaitMs));
    // The stand-in prints a line per frame: read them, so that it never
    // waits on a full pipe.
    for (std::string line; logServer.readLine(line, c_WaitMs);) {
    }
    EXPECT_EQ(0, logServer.wait(c_WaitMs)) << readFile(root.path() + "/logserver.log");
    const std::string frames = readFile(root.path() + "/frames.bin");
    size_t count = 0;
    for (size_t at = frames.find("do not handle unknown request 7"); at != std::string::npos;
         at = frames.find("do not handle unknown request 7", at + 1)) {
        ++count;
    }
    EXPECT_EQ(static_cast<size_t>(unknown), count);
    const std::string last = "Requested hard terminate with success state -> calling exit(0)!";
    ASSERT_GE(frames.size(), last.size());
    EXPECT_EQ(last, frames.substr(frames.size() - last.size()));
}

// With a user callback the client's start runs an event loop on the calling
// thread: "ServiceStateInfo" events for this service or for all arrive in
// order, others do not; a soft terminate ends the loop.
TEST_F(Lifecycle, UserEventsReachTheCallbackUntilSoftTerminate)
{
    start({"await-alive", "state", "5", "first", "one", "target", "9", "state", "6", "other", "service",
           "target", "0xFFFFFFF0", "state", "7", "to", "all", "target", "7", "sleep", "300", "soft"},
          {"--user-events"});
    EXPECT_EQ(std::vector<std::string>({c_Alive}), managerLines());
    std::vector<std::string> lines = serviceLines();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(0u, lines[0].find("user event 5 \"first\" \"one\" on "));
    EXPECT_EQ(0u, lines[1].find("user event 7 \"to\" \"all\" on "));
    EXPECT_EQ("event loop ended", lines[2]);
    EXPECT_EQ(0, service->wait(c_WaitMs));
}

}}
