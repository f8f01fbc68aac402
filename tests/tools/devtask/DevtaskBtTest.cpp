// devtask bt: the Bluetooth task against qrn-btsvc on a qrn-commgr of the
// run's own. The phone's media are the stand-in's built-in tree or a folder
// made here; the task's requests are read off the stand-in's "recv" lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/ipc/RpcBuffer.h"
#include "tests/app/media/decoder/mp3/CommandOutput.h"
#include "tests/support/ChildProcess.h"

using qrn::test::captureCommand;
using qrn::test::TempDir;

namespace {

const std::string TOOL = std::string(QRN_BINARY_DIR) + "/bin/devtask";

// googletest builds a new fixture object for each test, so every test starts with its own
// directory and QRN_ROOT, and no state passes from one test to the next.
class DevtaskBt : public ::testing::Test {
protected:
    // The run's output lines; `status` its exit code.
    std::vector<std::string> run(const std::string& arguments, int& status)
    {
        // The arguments go into the shell line as they are, so a step containing spaces needs its
        // own single quotes. Because of the cd, relative paths such as "--tree music" and err.txt
        // lie in the test's directory. The echo follows a semicolon, so the status is printed even
        // when devtask fails.
        const std::string out = captureCommand("cd " + m_Dir.path() + " && QRN_ROOT=" + m_Dir.path() + "/root " + TOOL +
                                               " bt " + arguments + " 2>err.txt; echo \"exit $?\"");
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        // The last line is the echoed "exit N"; skipping its five leading characters leaves the
        // number, so "exit 3" gives 3. No output at all gives -1, which cannot be taken for
        // success. The exit line stays in the returned lines.
        status = lines.empty() ? -1 : std::atoi(lines.back().c_str() + 5);
        return lines;
    }
    static bool has(const std::vector<std::string>& lines, const std::string& wanted)
    {
        // Only a whole line counts: "message 4 0 0 5" is not found in a longer line that begins
        // with it.
        for (const std::string& l : lines) {
            if (l == wanted) {
                return true;
            }
        }
        return false;
    }
    // The values of the "peer recv NAME V" lines, in order.
    static std::vector<int> received(const std::vector<std::string>& lines, const std::string& name)
    {
        std::vector<int> values;
        // The space at the end keeps a name from matching a longer name that starts with it.
        const std::string prefix = "peer recv " + name + " ";
        for (const std::string& l : lines) {
            if (l.compare(0, prefix.size(), prefix) == 0) {
                // atoi reads a decimal number and stops at the first other character, so anything
                // after the first value is ignored.
                values.push_back(std::atoi(l.c_str() + prefix.size()));
            }
        }
        return values;
    }
    static std::vector<std::string> starting(const std::vector<std::string>& lines, const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const std::string& l : lines) {
            if (l.compare(0, prefix.size(), prefix) == 0) {
                out.push_back(l);
            }
        }
        return out;
    }
    std::string text(const std::vector<std::string>& lines)
    {
        std::string all;
        for (const std::string& l : lines) {
            all += l + "\n";
        }
        // Each run overwrites err.txt, so this has to be called before the next run to show the
        // errors that belong to these lines.
        return all + qrn::test::readFile(m_Dir.path() + "/err.txt");
    }

    TempDir m_Dir;
};

// Two lower-case digits per byte, high half first, as devtask prints its replies: a byte of 31
// becomes "1f".
std::string hexOf(const qrn::common::ipc::RpcBuffer& b)
{
    static const char* const digits = "0123456789abcdef";
    std::string out;
    for (uint32_t i = 0; i < b.getSize(); ++i) {
        out += digits[b.getData()[i] >> 4];
        out += digits[b.getData()[i] & 15];
    }
    return out;
}

// Appends one path entry in the field order of the replies; the order of the stores is the format.
// The track details test reads its reply back in the same order, and there the last number is the
// track's length in milliseconds.
void entry(qrn::common::ipc::RpcBuffer& b, int32_t kind, int64_t uid, const std::string& first, const std::string& second)
{
    b.storeInt(kind);
    b.storeInt64(uid);
    b.storeString(first);
    b.storeString(second);
    b.storeInt(0);
}

TEST_F(DevtaskBt, TheDefaultRunBrowsesPlaysSkipsStopsAndEndsWithTheDisconnect)
{
    int status = -1;
    const std::vector<std::string> out = run("", status);
    ASSERT_EQ(0, status) << text(out);
    EXPECT_TRUE(has(out, "message 2 0 1 5")) << text(out);
    EXPECT_TRUE(has(out, "medium 0 type 5 id Phone name Phone")) << text(out);
    // The uids are five apart because a folder's contents are numbered before the next folder:
    // Folder 1 is 2, what it holds takes 3 to 6, and Folder 2 is 7.
    EXPECT_EQ((std::vector<std::string>{"entry\t0\t0x4\t2\tFolder 1\tFolder 1\t0", "entry\t1\t0x4\t7\tFolder 2\tFolder 2\t1",
                                        "entry\t2\t0x4\t12\tFolder 3\tFolder 3\t2"}),
              starting(out, "entry")) << text(out);
    // play, skip 1 (next, play), stop.
    EXPECT_EQ((std::vector<int>{2, 3, 2, 1}), received(out, "REQUEST_PLAY_STATE")) << text(out);
    EXPECT_EQ(1u, starting(out, "reply 100 ").size());
    EXPECT_TRUE(has(out, "message 10 0 3 0")) << text(out);  // the walk's first track, uid 3
    EXPECT_TRUE(has(out, "message 4 0 0 5")) << text(out);
}

TEST_F(DevtaskBt, AnA2dpOnlyPhoneIsALineAndPlaySendsNothing)
{
    int status = -1;
    // The final sleep leaves time for a wrongly sent request to show up; without it the empty list
    // below would prove little.
    const std::vector<std::string> out = run("--peer '--avrcp 0' --do play --do 'skip 1' --do 'sleep 200'", status);
    ASSERT_EQ(0, status) << text(out);
    // The last number is 4 for a phone that is only a line, and 5 for one that can be controlled,
    // as in the default run.
    EXPECT_TRUE(has(out, "message 2 0 1 4")) << text(out);
    EXPECT_TRUE(received(out, "REQUEST_PLAY_STATE").empty()) << text(out);
}

TEST_F(DevtaskBt, SkipsAndThePositionBeforeAnyTrack)
{
    int status = -1;
    const std::vector<std::string> out =
        run("--do position --do 'skip 3' --do 'skip -2' --do 'skip 0' --do 'sleep 300'", status);
    ASSERT_EQ(0, status) << text(out);
    EXPECT_TRUE(has(out, "position 1 0 0")) << text(out);
    // Each skip sends its steps and then a play (2). Skip 3 gives 3, 3, 3, 2; skip -2 gives 4, 4,
    // 2; skip 0 gives one step back, 4, 2.
    EXPECT_EQ((std::vector<int>{3, 3, 3, 2, 4, 4, 2, 4, 2}), received(out, "REQUEST_PLAY_STATE")) << text(out);
}

TEST_F(DevtaskBt, TheRootOfAFolderTreeInTheStandInsOrder)
{
    ASSERT_EQ(0, std::system(("cd " + m_Dir.path() +
                              " && mkdir -p music/b music/a && touch music/a/x.mp3 music/z.mp3 music/c.mp3 music/B.mp3")
                                 .c_str()));
    int status = -1;
    const std::vector<std::string> out = run("--peer '--tree music' --do 'list 0'", status);
    // The root has uid 1, a is 2 and its x.mp3 takes 3 without being listed here, so b is 4 and
    // the root's files follow with 5 to 7. "B.mp3" comes before "c.mp3" because capitals have
    // lower byte values.
    ASSERT_EQ(0, status) << text(out);
    // Folders first, then files, each in byte order; uids depth first.
    EXPECT_EQ((std::vector<std::string>{"entry\t0\t0x4\t2\ta\ta\t0", "entry\t1\t0x4\t4\tb\tb\t1",
                                        "entry\t2\t0x1\t5\tB.mp3\tB.mp3\t2", "entry\t3\t0x1\t6\tc.mp3\tc.mp3\t3",
                                        "entry\t4\t0x1\t7\tz.mp3\tz.mp3\t4"}),
              starting(out, "entry")) << text(out);
}

// The phone gives its times in milliseconds; the application keeps a
// medium's in seconds. A position past the track's length is its end.
TEST_F(DevtaskBt, ThePhonesTimesReachTheApplicationInSecondsNeverPastTheLength)
{
    int status = -1;
    // Each send is followed by a wait for its message, so the positions arrive one at a time and
    // in a known order. 29999 ms must give 29, which shows that the division cuts and does not
    // round; 0x7FFFFFFF must give the length, 30.
    const std::vector<std::string> out =
        run("--do 'peer send 0x0A02000D str:Art str:Tit int:1 str:Alb int:30000 str:Gen int:4' --do 'wait 12' "
            "--do 'peer send 0x0A020003 int:5000' --do 'wait 11' --do 'peer send 0x0A020003 int:29999' "
            "--do 'wait 11' --do 'peer send 0x0A020003 int:0x7FFFFFFF' --do 'wait 11' --do 'call 105 0'",
            status);
    ASSERT_EQ(0, status) << text(out);
    EXPECT_EQ(std::vector<std::string>{"message 12 0 30 0"}, starting(out, "message 12 ")) << text(out);
    EXPECT_EQ((std::vector<std::string>{"message 11 0 5 0", "message 11 0 29 0", "message 11 0 30 0"}),
              starting(out, "message 11 "))
        << text(out);
    qrn::common::ipc::RpcBuffer position;
    position.storeInt64(1);    // no track yet
    position.storeInt(0);
    position.storeInt(30);
    EXPECT_EQ(std::vector<std::string>{"reply 105 " + hexOf(position)}, starting(out, "reply 105 ")) << text(out);
}

// The track details hold the phone's texts as UTF-8 whatever bytes it sends
// (Latin-1 is decoded, what is no character becomes U+FFFD), and a text too
// long for the details' reply is cut at a character boundary. A text of 4 KB
// used to overflow the reply, which then went back with the bytes of earlier
// commands in its place.
TEST_F(DevtaskBt, TheTrackDetailsHoldThePhonesTextsAsUtf8OrACleanCut)
{
    // The single "T" puts the character boundaries at odd lengths: 1 + 2 * 499 = 999. With only
    // two-byte characters a cut at 1000 would fall on a boundary by chance and the test would not
    // notice a split.
    std::string title = "T";
    for (int i = 0; i < 2100; ++i) {
        title += "\xC3\xA9";
    }
    int status = -1;
    // The artist is "Caf" with the Latin-1 byte E9 and a closing zero. The genre's ED A0 80 is a
    // surrogate written as UTF-8, which is not valid, so each of its three bytes is expected to
    // become its own U+FFFD.
    const std::vector<std::string> out = run("--do 'peer send 0x0A02000D hex:436166e900 str:" + title +
                                                 " int:1 str:Alb int:30000 hex:eda08000 int:4' --do 'wait 20' "
                                                 "--do 'call 100 0 1'",
                                             status);
    ASSERT_EQ(0, status) << text(out);
    const std::vector<std::string> replies = starting(out, "reply 100 ");
    ASSERT_EQ(1u, replies.size()) << text(out);
    // "reply 100 " is ten characters long; the rest is the hex.
    const std::string hex = replies[0].substr(10);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    // This local hides the helper function of the same name. Every get moves on to the next field,
    // so the checks below have to stay in the reply's order.
    qrn::common::ipc::RpcBuffer entry(bytes.data(), static_cast<uint32_t>(bytes.size()),
                                      static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(2049, entry.getInt());
    EXPECT_EQ(0, entry.getInt64());
    EXPECT_EQ("", entry.getString());
    const std::string cut = entry.getString();
    EXPECT_EQ(999u, cut.size());    // 1000 bytes would split an é
    // EXPECT_TRUE with a 40-byte excerpt keeps a failure from printing both long texts.
    EXPECT_TRUE(cut == title.substr(0, cut.size())) << cut.substr(0, 40);
    EXPECT_EQ(30000, entry.getInt());
    EXPECT_EQ("Alb", entry.getString());
    EXPECT_EQ(1, entry.getInt());
    EXPECT_EQ("Caf\xC3\xA9", entry.getString());
    EXPECT_EQ(1, entry.getInt());
    EXPECT_EQ("", entry.getString());
    EXPECT_EQ(1, entry.getInt());
    EXPECT_EQ(4, entry.getInt());
    EXPECT_EQ("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", entry.getString());
    EXPECT_FALSE(entry.hasError());
}

TEST_F(DevtaskBt, TwoEntryPollsBeforeTheAnswerSendOneRequest)
{
    int status = -1;
    const std::vector<std::string> out = run("--do 'peer quiet UPDATE_BROWSED_ITEMS' --do 'call 200 0 0 0' --do 'wait 30' "
                                             "--do 'call 200 0 0 0' --do 'call 252 0 0' --do 'call 252 0 0' "
                                             "--do 'sleep 300'",
                                             status);
    ASSERT_EQ(0, status) << text(out);
    EXPECT_EQ(1u, starting(out, "peer recv REQUEST_BROWSED_ITEMS").size()) << text(out);
    EXPECT_EQ((std::vector<std::string>{"reply 252 00000000", "reply 252 00000000"}), starting(out, "reply 252"))
        << text(out);
}

TEST_F(DevtaskBt, BelowAvrcp3ThePlayingPathIsTheRootAndNowPlaying)
{
    int status = -1;
    const std::vector<std::string> out = run("--peer '--avrcp 2' --do 'call 101 0 0'", status);
    ASSERT_EQ(0, status) << text(out);
    qrn::common::ipc::RpcBuffer expected;
    expected.storeInt(2);
    entry(expected, 4, 1, "Root", "Root");
    // The ll suffix matters: shifting a plain int by 32 bits would be undefined.
    entry(expected, 4, (256ll << 32) | 0x1FFFF, "filterCriteria.nowPlaying", "NowPlaying");
    EXPECT_TRUE(has(out, "reply 101 " + hexOf(expected))) << text(out);
}

TEST_F(DevtaskBt, RepeatSingleWithShuffleIsAskedForOnce)
{
    int status = -1;
    const std::vector<std::string> out =
        run("--do 'mode 20' --do 'wait 15' --do 'wait 15' --do 'mode 20' --do 'sleep 300'", status);
    ASSERT_EQ(0, status) << text(out);
    EXPECT_EQ(std::vector<int>{3}, received(out, "REQUEST_REPEAT_MODE")) << text(out);
    EXPECT_EQ(std::vector<int>{2}, received(out, "REQUEST_SHUFFLE_MODE")) << text(out);
    EXPECT_TRUE(has(out, "message 15 0 20 0")) << text(out);
}

TEST_F(DevtaskBt, AfterADisconnectTheNextBrowseStartsAtTheRoot)
{
    int status = -1;
    // The waits for messages 4 and 2 make sure the task has seen the phone go and come back before
    // the path is read again.
    const std::vector<std::string> out =
        run("--do 'call 200 0 0 3 l:1 l:2 l:3' --do 'wait 30' --do 'call 255 0' --do 'peer disconnect' "
            "--do 'wait 4' --do 'peer connect' --do 'wait 2' --do 'call 255 0'",
            status);
    ASSERT_EQ(0, status) << text(out);
    EXPECT_TRUE(has(out, "message 4 0 0 5")) << text(out);
    const std::vector<std::string> paths = starting(out, "reply 255 ");
    // An ASSERT, because both elements are indexed below.
    ASSERT_EQ(2u, paths.size()) << text(out);
    // Root and Folder 1 (uid 2) before; then the root alone.
    EXPECT_EQ(0u, paths[0].find("reply 255 02000000")) << paths[0];
    qrn::common::ipc::RpcBuffer root;
    root.storeInt(1);
    entry(root, 4, 1, "Root", "Root");
    // Comparing the whole line also catches an entry left over from the earlier path, which a
    // check of the count alone would not show in full.
    EXPECT_EQ("reply 255 " + hexOf(root), paths[1]);
}

// The phone connects again after a disconnect: it is a phone the task
// controls again (inserted as AVRCP, not as a line), and a play reaches it.
TEST_F(DevtaskBt, AReconnectedPhoneIsControlledAgain)
{
    int status = -1;
    const std::vector<std::string> out =
        run("--do 'peer disconnect' --do 'wait 4' --do 'peer connect' --do 'wait 2' --do play "
            "--do 'heard 1 recv REQUEST_PLAY_STATE 2'",
            status);
    ASSERT_EQ(0, status) << text(out);
    // The first insertion belongs to the start of the run, the second to the reconnection.
    const std::vector<std::string> inserted = starting(out, "message 2 0 1 ");
    ASSERT_EQ(2u, inserted.size()) << text(out);
    EXPECT_EQ("message 2 0 1 5", inserted[1]) << text(out);
    EXPECT_EQ(std::vector<int>{2}, received(out, "REQUEST_PLAY_STATE")) << text(out);
}

}  // namespace
