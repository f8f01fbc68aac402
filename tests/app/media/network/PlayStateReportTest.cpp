// The play-state report: each sequence of player states and speeds gives
// the messages the application reads as stopped, paused, playing and fast.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/media/network/PlayStateReport.h"

using qrn::halden2::media::common::Message;
using qrn::halden2::media::network::PlayStateReport;

namespace {

struct Report {
    bool playing;
    int32_t speed;
    std::string messages; // "kind value" pairs, ';' between messages
};

std::string text(const Message* messages, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += (i ? ";" : "") + std::to_string(messages[i].kind) + " " + std::to_string(messages[i].value);
        EXPECT_EQ(0, messages[i].index);
        EXPECT_EQ(0, messages[i].value2);
    }
    return out;
}

}

TEST(PlayStateReport, SequencesGiveTheApplicationsMessages)
{
    const std::vector<std::vector<Report>> sequences = {
        // play, pause, play, stop
        {{true, 256, "14 1"}, {true, 0, "14 0"}, {true, 256, "14 1"}, {false, 256, "2301 0"}},
        // fast forward back to normal play, and stopping from fast forward
        {{true, 512, "13 1"}, {true, 256, "14 1;13 0"}, {true, 1024, "13 1"}, {false, 1024, "2301 0;13 0"}},
        // rewind is fast too; slow forward is play; pause from fast
        {{true, -512, "13 1"}, {true, 128, "14 1;13 0"}, {true, 1, "14 1"}, {true, -256, "13 1"},
         {true, 0, "14 0;13 0"}},
        // the speed is read as 16 bits: 0x10100 is 256, 0x10000 is a pause
        {{true, 0x10100, "14 1"}, {true, 0x10000, "14 0"}, {true, 257, "13 1"}},
    };
    for (const auto& sequence : sequences) {
        PlayStateReport report;
        EXPECT_EQ(PlayStateReport::Stopped, report.getReported());
        for (const Report& r : sequence) {
            Message out[2] = {};
            const size_t count = report.report(r.playing, r.speed, out);
            EXPECT_EQ(r.messages, text(out, count)) << "playing " << r.playing << " speed " << r.speed;
        }
    }
    PlayStateReport report;
    Message out[2] = {};
    report.report(true, 0, out);
    EXPECT_EQ(PlayStateReport::Paused, report.getReported());
    report.report(true, 300, out);
    EXPECT_EQ(PlayStateReport::Fast, report.getReported());
    report.report(true, 200, out);
    EXPECT_EQ(PlayStateReport::Playing, report.getReported());
}
