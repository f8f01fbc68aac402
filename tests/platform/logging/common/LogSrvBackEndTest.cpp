// The log-server back end on its own: argument texts, frames, the processor
// prefix, and what it hands to the communication client.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/logging/common/LogSrvEvents.h"
#include "platform/logging/common/LogSrvLogBackEnd.h"
#include "tests/communication/RecordingClient.h"
#include "tests/support/TempDirs.h"

namespace qrn { namespace test {

using halden2::logging::common::LogSrvIds;
using halden2::logging::common::LogSrvLogBackEnd;
using halden2::logging::common::LogSrvLogEvent;
using halden2::logging::common::LogSrvTextEvent;

namespace {

// Checks how the back end turns its argument text and log lines into the bytes it sends. Channel
// and sub-channel come from the argument and decide the form: channel 0 sends bare text, other
// channels put headers before pieces of the line, and 999 sends the whole record as an event.
// Framing and prefixing are tested as static functions, the rest through a RecordingClient. The
// prefix test changes QRN_ROOT for the whole process and puts it back at its end.
std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values) {
        s.push_back(static_cast<char>(v));
    }
    return s;
}


}

TEST(LogSrvLogBackEnd, ArgumentTextGivesChannelAndSubChannel)
{
    // Comma, semicolon and slash all separate the two numbers, and blanks around them are ignored.
    // Text without a positive channel gives 0, and a missing or non-numeric second part leaves the
    // sub-channel at 0.
    const struct { const char* argument; uint32_t channel; uint32_t sub; } cases[] = {
        {"999", 999, 0}, {"7", 7, 0}, {"7,2", 7, 2}, {" 7 ; 2", 7, 2}, {"7,", 7, 0}, {"7,x", 7, 0},
        {"", 0, 0},      {"abc", 0, 0}, {"0", 0, 0}, {"-3", 0, 0},      {"300/4", 300, 4},
    };
    for (const auto& c : cases) {
        LogSrvLogBackEnd backEnd(c.argument);
        EXPECT_EQ(c.channel, backEnd.getChannel()) << c.argument;
        EXPECT_EQ(c.sub, backEnd.getSubChannel()) << c.argument;
    }
}

TEST(LogSrvLogBackEnd, LinesAreCutIntoFramesBehindTheirHeaders)
{
    const std::string line300(300, 'a');
    // A frame carries at most 252 bytes of text, and the third header byte counts them: 300 splits
    // into 252 (0xFC) and 48 (0x30).
    auto frames = LogSrvLogBackEnd::frames(line300, 7, 0);
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(bytes({0x80, 0x07, 0xFC}) + std::string(252, 'a'), frames[0]);
    EXPECT_EQ(bytes({0x80, 0x07, 0x30}) + std::string(48, 'a'), frames[1]);

    // A sub-channel adds a second header of three bytes, which the first count includes: ten
    // characters give 0x0A inside and 13, 0x0D, outside.
    EXPECT_EQ(std::vector<std::string>({bytes({0x80, 0x07, 0x0D, 0x80, 0x02, 0x0A}) + "0123456789"}),
              LogSrvLogBackEnd::frames("0123456789", 7, 2));
    // Channel 0 has no header and no cutting, and its sub-channel is ignored.
    EXPECT_EQ(std::vector<std::string>({line300}), LogSrvLogBackEnd::frames(line300, 0, 5));
    // An empty line still makes one frame, a header with count 0.
    EXPECT_EQ(std::vector<std::string>({bytes({0x80, 0x07, 0x00})}), LogSrvLogBackEnd::frames("", 7, 0));
    // 504 is exactly twice 252, so no empty third frame may follow.
    EXPECT_EQ(2u, LogSrvLogBackEnd::frames(std::string(504, 'b'), 7, 0).size());
    // Only the low byte of each number goes into the header: 0x107 becomes 0x07 and 0x1FF becomes
    // 0xFF. With a sub-channel, the largest piece makes the outer count 252 + 3 = 255, which just
    // fits a byte.
    auto big = LogSrvLogBackEnd::frames(std::string(252, 'c'), 0x107, 0x1FF);
    ASSERT_EQ(1u, big.size());
    EXPECT_EQ(bytes({0x80, 0x07, 0xFF, 0x80, 0xFF, 0xFC}), big[0].substr(0, 6));
    EXPECT_EQ(258u, big[0].size());
}

TEST(LogSrvLogBackEnd, MainPrefixGoesAfterTheSecondBracket)
{
    EXPECT_EQ("[12:00][main.qrn.media] x", LogSrvLogBackEnd::withMainPrefix("[12:00][qrn.media] x"));
    EXPECT_EQ("[only one] x", LogSrvLogBackEnd::withMainPrefix("[only one] x"));
    EXPECT_EQ("no brackets", LogSrvLogBackEnd::withMainPrefix("no brackets"));

    const qrn::test::TempDir root;
    const char* saved = std::getenv("QRN_ROOT");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    std::string savedRoot = saved ? saved : "";
    ::setenv("QRN_ROOT", root.path().c_str(), 1);
    EXPECT_FALSE(LogSrvLogBackEnd("7").hasMainPrefix());
    ASSERT_EQ(0, ::mkdir((root.path() + "/cpu").c_str(), 0755));
    RecordingClient client;
    // Made after the cpu folder exists below QRN_ROOT, unlike the back end checked above.
    LogSrvLogBackEnd backEnd("0", &client);
    EXPECT_TRUE(backEnd.hasMainPrefix());
    backEnd.writeText("[t][qrn.x] hi");
    ASSERT_EQ(1u, client.sent.size());
    // Event id, then the frame as a zero-terminated text.
    EXPECT_EQ(bytes({0x66, 0x00, 0x0a, 0x07}) + "[t][main.qrn.x] hi" + std::string(1, '\0'), client.sent[0]);
    // saved serves only as a flag here; a variable that was unset is removed again, not left
    // empty.
    if (saved) {
        ::setenv("QRN_ROOT", savedRoot.c_str(), 1);
    } else {
        ::unsetenv("QRN_ROOT");
    }
}

TEST(LogSrvLogBackEnd, ChannelNineNineNineSendsWholeEventsWithoutTheSequence)
{
    RecordingClient client;
    LogSrvLogBackEnd backEnd("999", &client);
    common::logging::LogRecord record;
    record.logger = "qrn.test";
    record.level = 4;
    // The trailing line break is not sent: the event's text is read back as "whole".
    record.text = "whole\n";
    record.thread = "T1";
    record.timeMs = 1700000000123ull;
    backEnd.write(record);
    ASSERT_EQ(1u, client.sent.size());
    common::ipc::RpcBuffer wire(const_cast<char*>(client.sent[0].data()), client.sent[0].size(),
                                client.sent[0].size());
    EXPECT_EQ(static_cast<int32_t>(LogSrvIds::LOG_EVENT), wire.getInt());
    EXPECT_EQ("qrn.test", wire.getString());
    EXPECT_EQ("whole", wire.getString());
    EXPECT_EQ(4, wire.getInt());
    EXPECT_EQ("T1", wire.getString());
    // The time travels as seconds and microseconds: 1700000000123 ms gives 1700000000 and 123 *
    // 1000 = 123000.
    EXPECT_EQ(1700000000, wire.getInt());
    EXPECT_EQ(123000, wire.getInt());
    EXPECT_EQ(program_invocation_short_name, wire.getString());
    // Nothing may follow the process name; the sequence number stays out of the wire form.
    EXPECT_EQ(0u, wire.getRemaining());

    // The copy in the event keeps the sequence number; a read one has 0.
    LogSrvLogEvent event(LogSrvIds::LOG_EVENT, common::logging::LogEvent::fromRecord(record));
    EXPECT_NE(0, event.getData1().sequence);
    EXPECT_EQ(event.getData1().sequence, static_cast<LogSrvLogEvent&>(*event.clone()).getData1().sequence);
    // Skips the four bytes of the event id, since deserialize reads only the fields.
    wire.setPos(4);
    LogSrvLogEvent back(LogSrvIds::LOG_EVENT);
    back.deserialize(wire);
    EXPECT_EQ(0, back.getData1().sequence);
    EXPECT_EQ("whole", back.getData1().text);
}

}}
