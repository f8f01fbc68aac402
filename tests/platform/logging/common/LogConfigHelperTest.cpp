// The log server's link on its own: what it registers and asks for, and how
// it takes the configuration events it receives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "common/logging/LoggingManager.h"
#include "communication/QrnEventSerializer.h"
#include "platform/logging/common/LogConfigHelper.h"
#include "platform/logging/common/LogSrvEvents.h"
#include "tests/common/logging/CapturingLogBackEnd.h"
#include "tests/communication/RecordingClient.h"
#include "tests/support/ChildProcess.h"

namespace qrn { namespace test {

using common::logging::LoggingManager;
using communication::event::QrnEvent;
using communication::event::QrnEventPtr;
using namespace halden2::logging::common;

namespace {

// Drives a LogConfigHelper through a recording client and a plain registry, with no log server
// process behind it. Events are handed straight to receiveEvent, and the effect is read from the
// process-wide LoggingManager and from the captured log lines. As that manager is shared, each
// test sets a known configuration before checking that refused events leave it alone. The lines
// are compared in full, so a changed message text fails here.
class Registry : public communication::QrnEventSerializer {};

// The configuration names just one logger, which lets the first test tell replacing a
// configuration from merging into it.
QrnEventPtr configEvent(const std::string& logger, const std::string& description)
{
    RpcLogConfiguration config;
    config.setLoggerDescription(logger, description);
    return QrnEventPtr(new LogSrvConfigEvent(LogSrvIds::CONFIG, config));
}

std::vector<std::string> lines(const CapturingLogBackEnd& capture)
{
    std::vector<std::string> out;
    for (const auto& r : capture.recordsOf("logconfig")) {
        // Gives entries such as "5 Invalid event object ...", so one comparison covers level and
        // text.
        out.push_back(std::to_string(r.level) + " " + r.text);
    }
    return out;
}

}

TEST(LogConfigHelper, RegistersAsksOnceAndTakesConfigurationsInTurn)
{
    ScopedLogCapture capture(common::logging::LogConfig::parse("2"));
    RecordingClient client;
    Registry registry;
    {
        // The inner scope ends the helper's life before the checks on unregistering at the end.
        LogConfigHelper helper(&client, &registry);
        EXPECT_EQ(std::vector<std::string>({"logconfig"}), client.queues);
        ASSERT_EQ(1u, client.registered.size());
        EXPECT_EQ((std::vector<uint32_t>{0x070a0067, 0x070a0068}), client.registered[0]);
        // The cast compares the helper's serializer base, whose address can differ from that of
        // the whole object.
        EXPECT_EQ(static_cast<communication::IEventSerializer*>(&helper), registry.getCurrent(0x070a0068));
        ASSERT_EQ(1u, client.sent.size());
        // The request is the id 0x070a0069, least significant byte first. The explicit length 4 is
        // needed because the second byte is zero and would end a plain C string.
        EXPECT_EQ(std::string("\x69\x00\x0a\x07", 4), client.sent[0]);

        // Known ids are built, others are not.
        common::ipc::RpcBuffer unknown;
        unknown.storeInt(0x070a0069);
        unknown.setPos(0);
        EXPECT_FALSE(helper.deserialize(unknown));

        QrnEventPtr first = configEvent("qrn.a", "1");
        helper.receiveEvent(first);
        EXPECT_EQ(1, LoggingManager::getInstance().levelFor("qrn.a"));
        QrnEventPtr second = configEvent("qrn.b", "4");
        helper.receiveEvent(second);
        // The second configuration names only qrn.b, so qrn.a loses its level 1 and falls back to
        // 3: configurations replace each other and are not merged.
        EXPECT_EQ(3, LoggingManager::getInstance().levelFor("qrn.a"));
        EXPECT_EQ(4, LoggingManager::getInstance().levelFor("qrn.b"));
        // The manager keeps a copy of its own.
        EXPECT_EQ("4", LoggingManager::getInstance().getConfiguration()->getLoggerDescription("qrn.b"));

        // Wrong classes, an empty and a refused path change nothing.
        LoggingManager::getInstance().init(common::logging::LogConfig::parse("2"));
        // The id is right but the object is a plain QrnEvent, so the helper has to check the class
        // as well as the id before it reads the path.
        QrnEventPtr wrongFile(new QrnEvent(LogSrvIds::CONFIG_FILE));
        helper.receiveEvent(wrongFile);
        QrnEventPtr wrongConfig(new QrnEvent(LogSrvIds::CONFIG));
        helper.receiveEvent(wrongConfig);
        QrnEventPtr empty(new LogSrvConfigFileEvent(LogSrvIds::CONFIG_FILE, "x", ""));
        helper.receiveEvent(empty);
        QrnEventPtr parent(new LogSrvConfigFileEvent(LogSrvIds::CONFIG_FILE, "x", "/etc/../log.ini"));
        helper.receiveEvent(parent);
        // Threshold 2 was set just before these four events, so a configuration applied by mistake
        // would show as another value.
        EXPECT_EQ(2, LoggingManager::getInstance().getConfig().threshold);
        // Four events give five lines: each wrong class gives one, the empty path only its
        // announcement, and the path with .. an announcement and a refusal.
        EXPECT_EQ((std::vector<std::string>{
                      "5 Invalid event object @ LogSrv::tLogSrvConfigChangedEvent",
                      "5 Invalid event object @ LogSrv::tLogSrvConfigEvent",
                      "2 new logging configuration file: ",
                      "2 new logging configuration file: /etc/../log.ini",
                      "5 refusing logging configuration file /etc/../log.ini: not an absolute path without ..",
                  }),
                  lines(capture.backEnd()));
    }
    EXPECT_EQ(1, client.unregistered);
    // The registry must not keep a pointer to the destroyed helper.
    EXPECT_EQ(nullptr, registry.getCurrent(0x070a0068));
}

// Configuration files that cannot be read safely (a FIFO, a device, a file
// beyond the size limit, one with a line beyond the line limit) are refused
// at once with a log line; the next file is applied.
TEST(LogConfigHelper, RefusesFilesThatAreNoSmallRegularFilesAndTakesTheNext)
{
    ScopedLogCapture capture(common::logging::LogConfig::parse("2"));
    RecordingClient client;
    Registry registry;
    TempDir dir;
    const std::string fifo = dir.path() + "/fifo";
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
    // plain open would hang the test.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const std::string sparse = dir.path() + "/sparse.ini";
    // truncate sets the size without writing data, so the 100 MB take up almost no disk space.
    ASSERT_EQ(0, std::system(("truncate -s 100M " + sparse).c_str()));
    const std::string longLine = dir.path() + "/line.ini";
    // The 102400 blanks exceed the line limit of 65536 but keep the file below 1048576 bytes, so
    // it is the line limit that refuses it. Had the line been accepted, the threshold would have
    // become 1.
    std::ofstream(longLine) << "[logging]\n* = 1" << std::string(100 * 1024, ' ') << "\n";
    const std::string good = dir.path() + "/good.ini";
    std::ofstream(good) << "[logging]\nqrn.refused = 4\n";

    LogConfigHelper helper(&client, &registry);
    LoggingManager::getInstance().init(common::logging::LogConfig::parse("2"));
    // The good file comes last, to show that the refusals before it do not stop later events from
    // being applied.
    for (const std::string& path : {fifo, std::string("/dev/zero"), sparse, longLine, good}) {
        QrnEventPtr event(new LogSrvConfigFileEvent(LogSrvIds::CONFIG_FILE, "x", path));
        helper.receiveEvent(event);
        if (path != good) {
            EXPECT_EQ(2, LoggingManager::getInstance().getConfig().threshold) << path;
        }
    }
    EXPECT_EQ(4, LoggingManager::getInstance().levelFor("qrn.refused"));
    std::vector<std::string> refusals;
    // These refusals are logged under qrn.common.logging, whereas the path with .. in the test
    // above is refused under logconfig.
    for (const auto& r : capture.backEnd().recordsOf("qrn.common.logging")) {
        refusals.push_back(std::to_string(r.level) + " " + r.text);
    }
    const std::string head = "5 logging configuration not changed: ";
    EXPECT_EQ((std::vector<std::string>{
                  head + fifo + " is not a regular file",
                  head + "/dev/zero is not a regular file",
                  head + sparse + " is larger than 1048576 bytes",
                  head + longLine + ": Syntax error in line: 2 (longer than 65536 bytes)",
              }),
              refusals);
}

}}
