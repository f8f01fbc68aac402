/*
 * Checks the exact text and level that Loggable hands to the logging system, by capturing the
 * records and comparing them byte for byte. The fixture installs a capture at level 1, and the
 * tests read it back by logger name. A colour number n from 1 to 8 stands for escape 29 + n, so
 * colour 5 expects 34. Tests that call init again change the thresholds of the shared manager,
 * while the capture goes on collecting.
 */
#include "lib/media/common/Loggable.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/logging/LoggingManager.h"
#include "tests/common/logging/CapturingLogBackEnd.h"

namespace qrn { namespace media { namespace common {
namespace {

using qrn::common::logging::LogConfig;
using qrn::common::logging::LoggingManager;
using qrn::common::logging::LogRecord;
using qrn::test::ScopedLogCapture;

const char* const kName = "qrn.media.test.loggable";
const std::string kReset = "\033[0m";

class LoggableTest : public ::testing::Test {
protected:
    LoggableTest() : m_Capture(LogConfig::parse("1")) {}

    std::vector<LogRecord> lines(const std::string& logger = kName)
    {
        return m_Capture.backEnd().recordsOf(logger);
    }

    ScopedLogCapture m_Capture;
};

TEST_F(LoggableTest, ColourTableAndFallbackToReset)
{
    const char* expected[] = {"\033[0m", "\033[30m", "\033[31m", "\033[32m", "\033[33m",
                              "\033[34m", "\033[35m", "\033[36m", "\033[37m"};
    for (int i = 0; i <= 8; ++i) {
        EXPECT_STREQ(Loggable::colourEscape(i), expected[i]) << i;
    }
    for (int other : {9, -1, 100}) {
        EXPECT_STREQ(Loggable::colourEscape(other), "\033[0m") << other;
    }
}

TEST_F(LoggableTest, LineIsColourTextResetAndNewline)
{
    Loggable blue(kName, 5);
    blue.log("track %d of %s", 3, "album");
    Loggable plain(kName, 0);
    plain.log("plain");
    Loggable odd(std::string(kName), 9);
    odd.logColour(-1, "odd");
    auto got = lines();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].text, "\033[34mtrack 3 of album" + kReset + "\n");
    EXPECT_EQ(got[0].level, 1);
    EXPECT_EQ(got[0].logger, kName);
    EXPECT_EQ(got[1].text, kReset + "plain" + kReset + "\n");
    EXPECT_EQ(got[2].text, kReset + "odd" + kReset + "\n");
}

TEST_F(LoggableTest, TextIsCutAt255Characters)
{
    Loggable l(kName, 2);
    const std::string text(300, 'x');
    l.log("%s", text.c_str());
    // 255 characters is the longest text that stays whole, so this record must equal the cut one.
    l.log("%s", text.substr(0, 255).c_str());
    auto got = lines();
    ASSERT_EQ(got.size(), 2u);
    // The limit counts the formatted text alone. The 5-character colour, the 4-character reset and
    // the newline come on top, so this record has 265 characters.
    EXPECT_EQ(got[0].text, "\033[31m" + std::string(255, 'x') + kReset + "\n");
    EXPECT_EQ(got[1].text, got[0].text);
}

TEST_F(LoggableTest, LevelledCallsUseTheirLevelOnceAndColouredCallsTheirColour)
{
    Loggable l(kName, 7);
    l.logLevel(5, "error %s", "x");
    // The level 5 of the call before must not stick, so this one is back at level 1. Its colour 3
    // must not stick either: the last call uses the object's colour 7 again.
    l.logColour(3, "after");
    l.logLevelColour(4, 2, "warn");
    l.log("routine");
    auto got = lines();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].level, 5);
    EXPECT_EQ(got[0].text, "\033[36merror x" + kReset + "\n");
    EXPECT_EQ(got[1].level, 1);
    EXPECT_EQ(got[1].text, "\033[32mafter" + kReset + "\n");
    EXPECT_EQ(got[2].level, 4);
    EXPECT_EQ(got[2].text, "\033[31mwarn" + kReset + "\n");
    EXPECT_EQ(got[3].level, 1);
    EXPECT_EQ(got[3].text, "\033[36mroutine" + kReset + "\n");
}

TEST_F(LoggableTest, DisabledLevelWritesNothingAndLeavesTheLevelAt1)
{
    // The entry for this logger overrides the general level 1, so levels 5 and 1 both fall below
    // its threshold of 6.
    LoggingManager::getInstance().init(LogConfig::parse(std::string("1,") + kName + "=6"));
    Loggable l(kName, 0);
    l.logLevel(5, "dropped");
    l.log("dropped too");
    EXPECT_TRUE(lines().empty());
    l.logLevel(6, "watchdog");
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0].level, 6);

    LoggingManager::getInstance().init(LogConfig::parse("1"));
    // At threshold 1 this line gets through, and its level shows that neither the dropped level 5
    // nor the written level 6 was left behind in the object.
    l.log("level one");
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_EQ(lines()[1].level, 1);
}

TEST_F(LoggableTest, StaticLogWritesPlainTextThroughItsOwnLogger)
{
    Loggable::logStatic("static %d", 7);
    const std::string text(300, 'y');
    Loggable::logStatic("%s", text.c_str());
    auto got = lines("qrn.media.static");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].level, 1);
    EXPECT_EQ(got[0].text, "static 7\n");
    EXPECT_EQ(got[1].text, std::string(255, 'y') + "\n");

    LoggingManager::getInstance().init(LogConfig::parse("2"));
    // Static calls log at level 1, so a threshold of 2 drops this one and the count stays at the
    // two earlier records.
    Loggable::logStatic("not at level 2");
    EXPECT_EQ(lines("qrn.media.static").size(), 2u);
}

// Two threads log through one object in different colours and levels; no
// line mixes the colour or level of the other.
TEST_F(LoggableTest, LinesOfOneObjectNeverMixAcrossThreads)
{
    Loggable l(kName, 0);
    std::thread a([&l] {
        for (int i = 0; i < 300; ++i) {
            l.logLevelColour(4, 2, "a");
        }
    });
    std::thread b([&l] {
        for (int i = 0; i < 300; ++i) {
            l.logColour(3, "b");
        }
    });
    // Both threads must be finished before the capture is read; 300 lines from each give the 600
    // expected.
    a.join();
    b.join();
    auto got = lines();
    ASSERT_EQ(got.size(), 600u);
    for (const auto& r : got) {
        if (r.level == 4) {
            EXPECT_EQ(r.text, "\033[31ma" + kReset + "\n");
        } else {
            EXPECT_EQ(r.level, 1);
            EXPECT_EQ(r.text, "\033[32mb" + kReset + "\n");
        }
    }
}

}
}}}
