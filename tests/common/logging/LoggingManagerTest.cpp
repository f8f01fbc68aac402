/*
 * Checks the path of a log line from configuration text to back end. LogConfig::parse() turns the
 * text into a threshold and levels per name, LoggingManager picks the level for a logger's name,
 * and a Logger that passes it hands one record to the current writer. The manager is a single
 * shared instance, so each test that changes it holds a ScopedLogCapture, which restores the
 * configuration on leaving. The last test changes the configuration while other threads log.
 */
#include "common/logging/LoggingManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/logging/Logger.h"
#include "common/system/Thread.h"
#include "tests/common/logging/CapturingLogBackEnd.h"

namespace qrn { namespace common { namespace logging {
namespace {

using test::ScopedLogCapture;

TEST(LogConfigTest, ParsesThresholdAndLevelsPerName)
{
    std::string errors;
    // A bare number is the threshold and name=number a level for that name; spaces around either
    // part are ignored.
    LogConfig c = LogConfig::parse(" 4 , qrn.media=1,qrn.communication.comclient = 5", &errors);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(c.threshold, 4);
    EXPECT_EQ(c.levels, (std::map<std::string, int>{{"qrn.media", 1}, {"qrn.communication.comclient", 5}}));

    EXPECT_EQ(LogConfig::parse("").threshold, 3);
    EXPECT_TRUE(LogConfig::parse("").levels.empty());
}

TEST(LogConfigTest, MalformedItemsAreReportedAndSkipped)
{
    std::string errors;
    // The empty item between the two commas is skipped without a report, unlike the malformed
    // ones. As "12" is refused, the threshold stays at its default of 3.
    LogConfig c = LogConfig::parse("12,qrn.a=,=2,qrn.b=x,qrn.c=2,,abc", &errors);
    EXPECT_EQ(c.threshold, 3);
    EXPECT_EQ(c.levels, (std::map<std::string, int>{{"qrn.c", 2}}));
    EXPECT_EQ(errors,
              "ignoring malformed log setting '12'\n"
              "ignoring malformed log setting 'qrn.a='\n"
              "ignoring malformed log setting '=2'\n"
              "ignoring malformed log setting 'qrn.b=x'\n"
              "ignoring malformed log setting 'abc'\n");
    LogConfig quiet = LogConfig::parse("7,x=y");  // no error sink: still skipped
    EXPECT_EQ(quiet.threshold, 7);
    EXPECT_TRUE(quiet.levels.empty());
}

TEST(LoggingManagerTest, LevelsApplyByDottedPrefixLongestFirst)
{
    ScopedLogCapture capture(LogConfig::parse("4,qrn.media=1,qrn.media.DSI.player=5,qrn=2"));
    LoggingManager& m = LoggingManager::getInstance();
    // A prefix counts only up to a dot. qrn.media.DSI.playerx therefore misses the player entry
    // and falls back to qrn.media with 1, and qrn.mediax falls back to qrn with 2. Names that
    // match no entry, the empty one included, get the threshold.
    const struct { const char* name; int level; } cases[] = {
        {"qrn.media", 1},
        {"qrn.media.decoder", 1},
        {"qrn.media.DSI.player", 5},
        {"qrn.media.DSI.player.sub", 5},
        {"qrn.media.DSI.playerx", 1},
        {"qrn.mediax", 2},
        {"qrn", 2},
        {"other", 4},
        {"", 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(m.levelFor(c.name), c.level) << c.name;
    }
    // The writer lets through the lowest level any logger may write.
    EXPECT_EQ(m.getWriter()->getLogLevel(), 1);
}

TEST(LoggingManagerTest, LoggerWritesOneRecordWhenEnabledAndFollowsNewConfigurations)
{
    ScopedLogCapture capture(LogConfig::parse("3"));
    Logger logger("qrn.test.logger");
    logger << LogLevel::ROUTINE << "hidden";
    logger << LogLevel::WARNING << "shown " << 42;
    EXPECT_TRUE(logger.isEnabledFor(3));
    EXPECT_FALSE(logger.isEnabledFor(2));

    // The logger made before this call must pick up the new level; it is not created again.
    LoggingManager::getInstance().init(LogConfig::parse("5,qrn.test=1"));
    EXPECT_EQ(logger.getLevel(), 1);
    logger.at(1) << "now shown";
    // WARNING is 4 and "other" falls under the threshold of 5, so the line has no stream and
    // anything written to it is discarded.
    ScopedLogger noStream = Logger("other") << LogLevel::WARNING;
    EXPECT_EQ(noStream.getStream(), nullptr);

    auto records = capture.backEnd().records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].logger, "qrn.test.logger");
    EXPECT_EQ(records[0].level, 4);
    EXPECT_EQ(records[0].text, "shown 42");
    EXPECT_EQ(records[0].thread, system::Thread::currentName());
    EXPECT_GT(records[0].timeMs, 0u);
    EXPECT_EQ(records[1].level, 1);
    EXPECT_EQ(records[1].text, "now shown");
}

TEST(LoggingManagerTest, BackEndsCanBeAddedRemovedAndReplaced)
{
    ScopedLogCapture capture(LogConfig::parse("1"));
    LoggingManager& m = LoggingManager::getInstance();
    Logger logger("qrn.test.backends");
    auto second = std::make_shared<test::CapturingLogBackEnd>();
    m.addLogBackEnd(second);
    logger.at(1) << "both";
    m.removeLogBackEnd(second);
    logger.at(1) << "first only";
    EXPECT_EQ(second->records().size(), 1u);
    EXPECT_EQ(capture.backEnd().records().size(), 2u);

    auto made = std::make_shared<test::CapturingLogBackEnd>();
    m.addLogBackEnd(made);
    logger.at(1) << "factory";
    EXPECT_EQ(made->records().size(), 1u);

    // With no back ends a line simply vanishes; the counts below stay at 3 and 1.
    m.setLogBackEnds({});
    logger.at(5) << "nowhere";
    EXPECT_EQ(capture.backEnd().records().size(), 3u);
    EXPECT_EQ(made->records().size(), 1u);

    // A line keeps the writer it took even when the manager replaces it.
    m.setLogBackEnds({capture.shared()});
    {
        // The line takes its writer here, and its record goes out when the block ends. That is why
        // the text arrives at the old back end although it is written after the switch.
        ScopedLogger line = logger.at(1);
        m.setLogBackEnds({made});
        line << "old writer";
    }
    EXPECT_EQ(capture.backEnd().records().back().text, "old writer");
    EXPECT_EQ(made->records().size(), 1u);
}

// Loggers of many threads read their level while the configuration changes.
TEST(LoggingManagerTest, ConfigurationChangesWhileThreadsLog)
{
    ScopedLogCapture capture(LogConfig::parse("5"));
    Logger logger("qrn.test.race");
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                // Level 3 passes under a threshold of 1 and not under 5, so the threads keep
                // crossing between the two outcomes while the loop below switches them.
                logger.at(3) << "x";
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        LoggingManager::getInstance().init(LogConfig::parse(i % 2 ? "1" : "5"));
    }
    // The loop ends with i = 199, which sets 1, so the final state is set explicitly for the
    // checks at the end.
    LoggingManager::getInstance().init(LogConfig::parse("5"));
    // Must come before the joins, as the threads loop until they see it. They use the logger and
    // the flag by reference, so they have to be joined before the test returns.
    stop = true;
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(logger.getLevel(), 5);
    EXPECT_FALSE(logger.isEnabledFor(3));
}

}
}}}
