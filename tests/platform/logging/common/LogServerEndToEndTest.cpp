// The log configuration link against the log-server stand-in as a real
// process through the manager stand-in: configurations sent as records and
// as file paths change the levels and routes at run time, and the frames the
// stand-in receives are the lines cut as the back end's rules say, byte for
// byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "common/logging/LogLayout.h"
#include "common/logging/Logger.h"
#include "common/logging/LoggingManager.h"
#include "common/system/Thread.h"
#include "communication/CommunicationClient.h"
#include "platform/logging/common/LogConfigHelper.h"
#include "tests/common/logging/CapturingLogBackEnd.h"
#include "tests/support/ChildProcess.h"

namespace qrn { namespace test {

using common::logging::LoggingManager;
using common::logging::LogRecord;
using common::logging::Logger;

namespace {

const int c_WaitMs = 20000;
const std::string c_Bin = QRN_BINARY_DIR "/bin/";

// The sink "capture": one capturing back end for every argument.
class CaptureFactory : public common::logging::LogBackEndFactory {
public:
    std::shared_ptr<common::logging::LogBackEnd> create(const std::string&) override { return backEnd; }
    std::shared_ptr<CapturingLogBackEnd> backEnd = std::make_shared<CapturingLogBackEnd>();
};

bool waitForLevel(const std::string& logger, int level)
{
    for (int i = 0; i < c_WaitMs / 10; ++i) {
        if (LoggingManager::getInstance().levelFor(logger) == level) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Makes the folder this process's QRN_ROOT; returns the environment entry
// that gives it to the stand-ins.
std::string useRoot(const TempDir& root)
{
    ::unsetenv("QRN_IPC_DIR");
    ::setenv("QRN_ROOT", root.path().c_str(), 1);
    return "QRN_ROOT=" + root.path();
}

std::string header(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values) {
        s.push_back(static_cast<char>(v));
    }
    return s;
}

std::string formatted(const std::shared_ptr<CapturingLogBackEnd>& capture, const std::string& logger)
{
    auto records = capture->recordsOf(logger);
    return records.empty() ? std::string() : common::logging::LogLayout().format(records.back());
}

}

TEST(LogServer, ConfigurationsFromTheStandInRouteLinesIntoFramesByteForByte)
{
    TempDir root;
    const std::string env = useRoot(root);
    const std::string iniPath = root.path() + "/second.ini";
    {
        std::ofstream ini(iniPath);
        ini << "# from the log server\n[logging]\n* = 3\nqrn.test.file = 1 logsrv:0 capture\n";
    }
    ChildProcess commgr({c_Bin + "qrn-commgr", "--tcp", "off"}, {env}, root.path() + "/commgr.log");
    ASSERT_TRUE(commgr.waitForLine("qrn-commgr: ready", c_WaitMs));
    ChildProcess server({c_Bin + "qrn-logserver", "--out", root.path() + "/frames.bin", "await-request",
                         "describe", "*", "3",
                         "describe", "qrn.test.frames", "1 logsrv:7 capture",
                         "describe", "qrn.test.sub", "1 logsrv:7,2 capture",
                         "describe", "qrn.test.events", "1 logsrv:999",
                         "describe", "qrn.test.probe", "1 capture",
                         "describe", "qrn.test.level", "1",
                         "send-config", "await", "4",
                         "send-file", "relative.ini", "send-file", iniPath, "await", "5",
                         "send-file", "/logcfg.ini", "await", "6"},
                        {env}, root.path() + "/logserver.log");
    ASSERT_TRUE(server.waitForLine("ready", c_WaitMs)) << readFile(root.path() + "/logserver.log");

    auto* capture = new CaptureFactory();
    std::shared_ptr<CapturingLogBackEnd> captured = capture->backEnd;
    LoggingManager::getInstance().addLogBackEndFactory("capture",
                                                       common::types::SmartPtr<common::logging::LogBackEndFactory>(capture));
    communication::CommunicationClient::getInstance()->connect("MEDIA", nullptr, false);
    {
        halden2::logging::common::LogConfigHelper helper;
        ASSERT_TRUE(server.waitForLine("request", c_WaitMs));
        ASSERT_TRUE(waitForLevel("qrn.test.level", 1));
        EXPECT_FALSE(Logger("qrn.test.other").isEnabledFor(2));

        // A line of exactly 300 bytes on channel 7: the text fills up what
        // the layout leaves.
        LogRecord probe;
        probe.logger = "qrn.test.frames";
        probe.level = 1;
        probe.thread = common::system::Thread::currentName();
        size_t prefix = common::logging::LogLayout().format(probe).size();
        ASSERT_LT(prefix, 300u);
        Logger("qrn.test.frames").at(1) << std::string(300 - prefix, 'x');
        const std::string line300 = formatted(captured, "qrn.test.frames");
        ASSERT_EQ(300u, line300.size());
        Logger("qrn.test.sub").at(1) << "ten bytes!";
        const std::string subLine = formatted(captured, "qrn.test.sub");
        ASSERT_LT(subLine.size(), 252u);
        Logger("qrn.test.events").at(1) << "whole event";

        std::string expected = header({0x80, 0x07, 0xFC}) + line300.substr(0, 252) + header({0x80, 0x07, 0x30}) +
                               line300.substr(252);
        expected += header({0x80, 0x07, static_cast<int>(subLine.size() + 3), 0x80, 0x02,
                            static_cast<int>(subLine.size())}) + subLine;

        // The file's configuration replaces the record's.
        ASSERT_TRUE(waitForLevel("qrn.test.file", 1));
        EXPECT_EQ(3, LoggingManager::getInstance().levelFor("qrn.test.level"));
        // The stand-in sends its last path once the next line is there: a
        // path that names no file, read below the unit's /cpu. Back ends made
        // after /cpu appeared prefix the logger part with "main.".
        ASSERT_EQ(0, ::mkdir((root.path() + "/cpu").c_str(), 0755));
        {
            std::ofstream ini(root.path() + "/cpu/logcfg.ini");
            ini << "[logging]\nqrn.test.cpu = 1 logsrv:0\n";
        }
        Logger("qrn.test.file").at(1) << "plain line";
        Logger("qrn.test.frames").at(1) << "no longer routed";
        expected += formatted(captured, "qrn.test.file");

        ASSERT_TRUE(waitForLevel("qrn.test.cpu", 1));
        Logger("qrn.test.cpu").at(1) << "on the main processor";

        EXPECT_EQ(0, server.wait(c_WaitMs)) << readFile(root.path() + "/logserver.log");
        std::vector<std::string> printed;
        for (std::string l; server.readLine(l, 1000);) {
            printed.push_back(l);
        }
        // Channel 999: the whole event, printed by the stand-in.
        const std::string event = "event level=1 logger=qrn.test.events thread=" + probe.thread +
                                  " process=" + program_invocation_short_name + " text=whole event";
        EXPECT_NE(printed.end(), std::find(printed.begin(), printed.end(), event));
        std::string frames = readFile(root.path() + "/frames.bin");
        ASSERT_GT(frames.size(), expected.size());
        EXPECT_EQ(expected, frames.substr(0, expected.size()));
        const std::string cpuLine = frames.substr(expected.size());
        EXPECT_NE(std::string::npos, cpuLine.find("][main.qrn.test.cpu][")) << cpuLine;
        EXPECT_EQ(std::string::npos, cpuLine.find("no longer routed"));
    }
    LoggingManager::getInstance().init(common::logging::LogConfig());
    communication::CommunicationClient::destroyInstance();
}

// Paths to a FIFO, a device, a 100 MB file and a file with a 10 MB line,
// sent by the stand-in, are refused on the link's queue thread without
// waiting or reading them whole; the next path is applied, and the link and
// the client end.
TEST(LogServer, UnsafeConfigurationFilesLeaveTheQueueThreadFree)
{
    TempDir root;
    const std::string env = useRoot(root);
    const std::string fifo = root.path() + "/fifo";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const std::string sparse = root.path() + "/sparse.ini";
    ASSERT_EQ(0, std::system(("truncate -s 100M " + sparse).c_str()));
    const std::string longLine = root.path() + "/line.ini";
    std::ofstream(longLine) << "[logging]\n* = 1" << std::string(10 * 1024 * 1024, ' ') << "\n";
    const std::string good = root.path() + "/good.ini";
    std::ofstream(good) << "[logging]\nqrn.test.after = 4\n";

    ChildProcess commgr({c_Bin + "qrn-commgr", "--tcp", "off"}, {env}, root.path() + "/commgr.log");
    ASSERT_TRUE(commgr.waitForLine("qrn-commgr: ready", c_WaitMs));
    ChildProcess server({c_Bin + "qrn-logserver", "await-request", "send-file", fifo, "send-file", "/dev/zero",
                         "send-file", sparse, "send-file", longLine, "send-file", good, "serve"},
                        {env}, root.path() + "/logserver.log");
    ASSERT_TRUE(server.waitForLine("ready", c_WaitMs)) << readFile(root.path() + "/logserver.log");
    LoggingManager::getInstance().init(common::logging::LogConfig());
    communication::CommunicationClient::getInstance()->connect("MEDIA", nullptr, false);
    {
        halden2::logging::common::LogConfigHelper helper;
        ASSERT_TRUE(server.waitForLine("request", c_WaitMs));
        EXPECT_TRUE(waitForLevel("qrn.test.after", 4));
    }
    communication::CommunicationClient::destroyInstance();
    LoggingManager::getInstance().init(common::logging::LogConfig());
    server.terminate();
    EXPECT_EQ(0, server.wait(c_WaitMs));
}

}}
