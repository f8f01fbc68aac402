// Logger descriptions: how they are read, and how their sinks route a
// logger's lines to back ends made by registered factories.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "common/logging/Logger.h"
#include "common/logging/LoggingManager.h"
#include "tests/common/logging/CapturingLogBackEnd.h"

namespace qrn { namespace common { namespace logging {
namespace {

using test::CapturingLogBackEnd;
using test::ScopedLogCapture;

// Makes one capturing back end per argument text and keeps them by it.
class CaptureFactory : public LogBackEndFactory {
public:
    std::shared_ptr<LogBackEnd> create(const std::string& argument) override
    {
        auto backEnd = std::make_shared<CapturingLogBackEnd>();
        // A later back end for the same argument replaces the earlier one here, so the map shows
        // the newest.
        made[argument] = backEnd;
        return backEnd;
    }
    // Shares ownership with whoever received the back end, so its records stay readable after the
    // manager has let go of it.
    std::map<std::string, std::shared_ptr<CapturingLogBackEnd>> made;
};

TEST(LogDescriptionTest, ReadsLevelsSinksAndTheDefaultAndSkipsMalformedOnes)
{
    std::string errors;
    // The "*" entry supplies the threshold, and its sinks are stored under the empty name. In the
    // other entries the level comes first, then sinks parted by any number of spaces, each split
    // at the colon into name and argument.
    LogConfig c = LogConfig::fromDescriptions({{"*", "4 stderr"},
                                               {"qrn.a", " 1   stderr logsrv:7,2 "},
                                               {"qrn.b", "2"},
                                               {"qrn.bad1", "x"},
                                               {"qrn.bad2", ""},
                                               {"qrn.bad3", "2 :7"},
                                               {"qrn.bad4", "12"},
                                               {"qrn.bad5", "2 log/srv"}},
                                              &errors);
    EXPECT_EQ(4, c.threshold);
    EXPECT_EQ((std::map<std::string, int>{{"qrn.a", 1}, {"qrn.b", 2}}), c.levels);
    EXPECT_EQ((std::vector<LogSink>{{"stderr", ""}}), c.sinks[""]);
    EXPECT_EQ((std::vector<LogSink>{{"stderr", ""}, {"logsrv", "7,2"}}), c.sinks["qrn.a"]);
    // Asked with count(), because operator[] would insert an empty entry. A logger without sinks
    // of its own gets no entry at all.
    EXPECT_EQ(0u, c.sinks.count("qrn.b"));
    EXPECT_EQ("ignoring malformed logger description 'qrn.bad1 = x'\n"
              "ignoring malformed logger description 'qrn.bad2 = '\n"
              "ignoring malformed logger description 'qrn.bad3 = 2 :7'\n"
              "ignoring malformed logger description 'qrn.bad4 = 12'\n"
              "ignoring malformed logger description 'qrn.bad5 = 2 log/srv'\n",
              errors);
    EXPECT_EQ(3, LogConfig::fromDescriptions({}).threshold);
}

TEST(LogDescriptionTest, SinksRouteLoggersByLongestPrefixAndUnknownSinksFallBack)
{
    ScopedLogCapture capture;
    // The raw pointer is kept to look into the factory later; the SmartPtr given to the manager
    // owns it.
    auto* factory = new CaptureFactory();
    LoggingManager& m = LoggingManager::getInstance();
    // Has to come before init(), which makes the back ends the descriptions name.
    m.addLogBackEndFactory("cap", types::SmartPtr<LogBackEndFactory>(factory));

    types::SmartPtr<LogManagerConfiguration> config(new LogManagerConfiguration());
    config->setLoggerDescription("*", "3");
    config->setLoggerDescription("qrn.r", "1 cap:A");
    config->setLoggerDescription("qrn.r.deep", "2 cap:B cap:A");
    config->setLoggerDescription("qrn.lost", "1 nope:1");
    m.init(config);
    EXPECT_EQ(config.get(), m.getConfiguration().get());
    // Two loggers name cap:A but share one back end. With one each, the map would hold only the
    // later one, and the check for A below would miss a line.
    ASSERT_EQ(2u, factory->made.size());

    Logger("qrn.r.x").at(1) << "to A";
    Logger("qrn.r.deep.y").at(2) << "to B and A";
    // The longest prefix decides the level too: qrn.r.deep asks for 2, so this line is dropped
    // although qrn.r would allow 1.
    Logger("qrn.r.deep.y").at(1) << "below its level";
    Logger("qrn.other").at(3) << "default";
    Logger("qrn.lost").at(1) << "no sink made";

    auto texts = [](const CapturingLogBackEnd& b) {
        std::vector<std::string> out;
        for (const auto& r : b.records()) {
            out.push_back(r.text);
        }
        return out;
    };
    EXPECT_EQ((std::vector<std::string>{"to A", "to B and A"}), texts(*factory->made["A"]));
    EXPECT_EQ((std::vector<std::string>{"to B and A"}), texts(*factory->made["B"]));
    // The complaint comes first because init() logs it. Lines of qrn.lost then go to the default
    // output, still at that logger's own level 1.
    EXPECT_EQ((std::vector<std::string>{"no log back end for the sink 'nope:1'", "default", "no sink made"}),
              texts(capture.backEnd()));

    // A new configuration makes new back ends.
    m.init(config);
    Logger("qrn.r").at(1) << "again";
    // Only the new line is there, so this is a fresh back end and not the one filled above.
    EXPECT_EQ((std::vector<std::string>{"again"}), texts(*factory->made["A"]));
    m.init(LogConfig());
}

}
}}}
