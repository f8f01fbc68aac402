// devtask's USB modes on the command line. "usb": two ext4 partition images
// (mkfs.ext4 -L -U -d) checked against blkid's LABEL and UUID and md5sum in
// either port, the WAV by soxi; a Zune folder; a failed insertion. "apple":
// the task against the qrn-apple stand-in through qrn-commgr: the Play
// state's messages, skips and modes as the driver receives them, entry ids
// under shuffle, browsing, the last-state record and check, radio tags,
// removal in the first wait, and forged replies. Image runs need root, loop
// devices and ext4 in the kernel; without them they skip, saying so.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/app/media/decoder/mp3/CommandOutput.h"
#include "tests/support/ChildProcess.h"
#include "tests/tools/devtask/OnePlayAtATime.h"
#include "tests/tools/devtask/TwoTracksWav.h"

using qrn::test::captureCommand;
using qrn::test::TempDir;

namespace {

const std::string TOOL = std::string(QRN_BINARY_DIR) + "/bin/devtask";

std::string trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) {
        s.pop_back();
    }
    return s;
}

// printf %s adds no newline, which would change the sum, and cut drops the file name column md5sum
// prints. The text stands in single quotes in the shell, so it must not contain one itself.
std::string upperMd5(const std::string& text)
{
    std::string s = trim(captureCommand("printf %s '" + text + "' | md5sum | cut -c1-32"));
    for (char& c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Position of `what` in `text` at or after `from`; npos when missing.
size_t after(const std::string& text, const std::string& what, size_t from)
{
    // A missing step passes its npos on, so calls can be chained and only the last result needs
    // checking: if "A" is absent, looking for "B" after it gives npos even when "B" is in the
    // text. The result is the start of the match, not its end.
    return from == std::string::npos ? std::string::npos : text.find(what, from);
}

// Unlike a fixture with a SetUp, this one prepares only an empty folder. Tests that judge a WAV
// take the play lock and call makeMusic themselves; the Apple tests use neither.
class DevtaskUsb : public ::testing::Test {
protected:
    // Works inside the test's folder, so image and WAV names in the arguments can be relative. A
    // later run overwrites err.txt.
    std::string run(const std::string& arguments, int* status = nullptr)
    {
        const std::string command = "cd " + m_Dir.path() + " && QRN_ROOT=" + m_Dir.path() + "/root " + TOOL + " " +
                                    arguments + " 2>err.txt";
        // The semicolon makes the echo run even when the tool fails, so there is a last "exit N"
        // line to read the status from.
        const std::string out = captureCommand(command + "; echo \"exit $?\"");
        if (status != nullptr) {
            *status = std::atoi(out.c_str() + out.rfind("exit ") + 5);
        }
        return out;
    }
    // Builds one --do per step, in the order given, and passes the peer's options as a single
    // quoted argument: "--empty" with the step "play" becomes apple --peer '--empty' --do 'play'.
    // Neither may contain a single quote.
    std::string apple(const std::string& peer, const std::vector<std::string>& steps, int* status = nullptr)
    {
        std::string arguments = "apple --peer '" + peer + "'";
        for (const std::string& s : steps) {
            arguments += " --do '" + s + "'";
        }
        return run(arguments, status);
    }
    // Returns void because ASSERT_EQ can only be used in a function that does. It also makes the
    // root folder that run() names as QRN_ROOT.
    void makeMusic()
    {
        ASSERT_EQ(0, std::system(("cd " + m_Dir.path() + " && mkdir -p music root" +
                                  " && sox -n -r 44100 -c 2 a.wav synth 1.5 sine 440 vol 0.5" +
                                  " && sox -n -r 44100 -c 2 b.wav synth 1.5 sine 1200 vol 0.5" +
                                  " && lame --quiet a.wav music/1.mp3 && lame --quiet b.wav music/2.mp3")
                                     .c_str()));
    }

    TempDir m_Dir;
};

TEST_F(DevtaskUsb, TwoExt4PartitionsShowBlkidsLabelsAndIdsInEitherPortAndPlay)
{
    // The tests run from left to right and stop at the first that fails, so losetup is not tried
    // without root.
    if (::geteuid() != 0 || std::system("losetup -f >/dev/null 2>&1") != 0 ||
        captureCommand("grep -w ext4 /proc/filesystems").empty()) {
        GTEST_SKIP() << "images need root, a free loop device and ext4 in the kernel";
    }
    // Taken after the skip check, so a run that cannot use images does not wait for its turn.
    qrn::test::OnePlayAtATime turn;
    makeMusic();
    const std::string dir = m_Dir.path();
    // Both images hold the same music but differ in label and UUID, so a mix-up of the two
    // partitions shows in the medium lines.
    ASSERT_EQ(0, std::system(("cd " + dir + " && truncate -s 8M p0.img && truncate -s 8M p1.img" +
                              " && mkfs.ext4 -q -L STICK_A -U 1b7c4a1e-1111-2222-3333-444455556666 -d music p0.img" +
                              " && mkfs.ext4 -q -L STICK_B -U 2b7c4a1e-1111-2222-3333-444455556666 -d music p1.img")
                                 .c_str()));
    std::string ids[2];
    std::string labels[2];
    for (int i = 0; i < 2; ++i) {
        const std::string image = dir + "/p" + std::to_string(i) + ".img";
        labels[i] = trim(captureCommand("blkid -o value -s LABEL " + image));
        // A partition's id is the MD5 of its UUID followed by "p" and its index, p0 or p1, which
        // keeps the ids in step with the order of the images on the command line.
        ids[i] = upperMd5(trim(captureCommand("blkid -o value -s UUID " + image))) + "p" + std::to_string(i);
    }
    for (const char* port : {"1", "2"}) {
        SCOPED_TRACE(port);
        int status = -1;
        const std::string wav = std::string("out") + port + ".wav";
        const std::string out = run("usb p0.img p1.img --wav " + wav + " --tracks 2 --port " + port, &status);
        EXPECT_EQ(0, status) << out << qrn::test::readFile(dir + "/err.txt");
        // Found as one piece, so the two insertion messages must follow each other directly.
        EXPECT_NE(std::string::npos, out.find("message 1 0 0 0\nmessage 1 1 0 0\n")) << out;
        // The space after the 2 keeps messages 20 to 29 out of the count. One message 2 is
        // expected for both partitions together.
        EXPECT_EQ(1u, count(out, "message 2 ")) << out;
        EXPECT_NE(std::string::npos, out.find("message 2 1 0 99\n")) << out;
        for (int i = 0; i < 2; ++i) {
            EXPECT_NE(std::string::npos, out.find("medium " + std::to_string(i) + " type 3 id " + ids[i] + " name " +
                                                  labels[i] + "\n"))
                << out;
        }
        qrn::test::expectTwoTracksInOrder(dir + "/" + wav);
        // run() has waited for the tool to end, so a mount still listed here has outlived it.
        EXPECT_TRUE(captureCommand("grep -F '" + dir + "' /proc/mounts").empty());
    }
}

TEST_F(DevtaskUsb, AZunePlaysItsFolderUnderItsNameAndAFailedInsertionIsAnOtherDevice)
{
    qrn::test::OnePlayAtATime turn;
    makeMusic();
    int status = -1;
    std::string out = run("usb music --zune 'Zune 30' --wav z.wav --tracks 2", &status);
    EXPECT_EQ(0, status) << out << qrn::test::readFile(m_Dir.path() + "/err.txt");
    const std::string folder = trim(captureCommand("realpath " + m_Dir.path() + "/music"));
    // For a folder the id is "usb", the MD5 of its resolved path and "-0"; the name is the one
    // given with --zune, not the folder's.
    EXPECT_NE(std::string::npos, out.find("medium 0 type 3 id usb" + upperMd5(folder) + "-0 name Zune 30\n")) << out;
    qrn::test::expectTwoTracksInOrder(m_Dir.path() + "/z.wav");

    // No image or folder is given. The insertion is still announced, and the message 2 right
    // behind it ends in 0; the run itself must succeed.
    out = run("usb --failed --wav f.wav", &status);
    EXPECT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find("message 1 0 0 0\nmessage 2 0 0 0\n")) << out;
    EXPECT_NE(std::string::npos, out.find("message 4 0 0 0\n")) << out;
}

TEST_F(DevtaskUsb, AppleDevicePlaysAndItsSkipsAndModesReachTheDriver)
{
    int status = -1;
    // The waits hold the next step back until the named message has come, and the sleeps leave the
    // driver time to receive a command before the following step.
    std::string out = apple("--current 8 --repeat 2",
                            {"call 21 0", "wait 18", "skip 3", "sleep 300", "mode 19", "wait 15", "sleep 300", "eject"},
                            &status);
    EXPECT_EQ(0, status) << out << qrn::test::readFile(m_Dir.path() + "/err.txt");
    // Each search starts where the previous one hit, so the four messages must come in this order:
    // 1, 2, 70, then 15 with the mode 2 that matches --repeat 2.
    const size_t inserted = out.find("message 1 0 0 0\n");
    size_t at = after(out, "message 2 0 0 10\n", inserted);
    at = after(out, "message 70 0 0 0\n", at);
    EXPECT_NE(std::string::npos, after(out, "message 15 0 2 0\n", at)) << out;
    EXPECT_NE(std::string::npos, out.find("peer recv SKIP_COMMAND 2 1\n")) << out;
    // "mode 19" has to reach the driver as two commands, shuffle 1 first and repeat 0 after it.
    // The mode reported back is expected as 18, not 19.
    at = out.find("peer recv SET_SHUFFLE_MODE_COMMAND 1\n");
    EXPECT_NE(std::string::npos, after(out, "peer recv SET_REPEAT_MODE_COMMAND 0\n", at)) << out;
    EXPECT_NE(std::string::npos, out.find("message 15 0 18 0\n")) << out;
    at = out.find("message 3 0 0 0\n");
    EXPECT_NE(std::string::npos, after(out, "message 4 0 0 0\n", at)) << out;
    EXPECT_NE(std::string::npos, out.find("peer recv EJECT_COMMAND\n")) << out;

    // The same position and the same skip as before, but without --repeat 2: now the driver must
    // receive the command for the first track, and no skip at all.
    out = apple("--current 8", {"call 21 0", "wait 18", "skip 3", "sleep 300"}, &status);
    EXPECT_EQ(0, status);
    EXPECT_NE(std::string::npos, out.find("peer recv PLAY_FIRST_TRACK_FIRST_FOLDER 7\n")) << out;
    EXPECT_EQ(std::string::npos, out.find("peer recv SKIP_COMMAND")) << out;

    // A device without tracks ends a play with no playable track.
    out = apple("--empty", {"call 402 0", "wait 71", "call 21 0", "wait 40", "play", "wait 40"}, &status);
    EXPECT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find("message 2 0 0 12\n")) << out;
    EXPECT_NE(std::string::npos, out.find("message 71 0 0 0\n")) << out;
    // Call 21 and the play step are each followed by a wait for message 40, so the message has to
    // come once for each.
    EXPECT_EQ(2u, count(out, "message 40 0 0 0\n")) << out;
}

TEST_F(DevtaskUsb, AppleEntryIdsUnderShuffleBrowsingAndForgedRepliesLeaveTheTaskAnswering)
{
    int status = -1;
    // The position is asked before and after the two forged replies, one of which carries
    // 2147483647, the largest 32-bit signed value. The calls at the end show that the task still
    // answers.
    const std::string out = apple("--current 4 --shuffle 1 --tracks 6",
                                  {"position", "list 0", "peer send 0x09550004 int:1 int:7 int:0 int:0",
                                   "peer send 0x09550002 int:1 int:2147483647 int:0", "sleep 300", "position",
                                   "call 255 7", "call 253 0 7 l:2"},
                                  &status);
    EXPECT_EQ(0, status) << out << qrn::test::readFile(m_Dir.path() + "/err.txt");
    // Two equal lines mean that the forged replies did not move the position. The id, 4 * 10^18 +
    // 5, needs 64 bits and still fits a signed one, whose limit is about 9.2 * 10^18.
    EXPECT_EQ(2u, count(out, "position 4000000000000000005 0 10\n")) << out;
    // The first listing misses: the driver's path and entries come first
    // (the driver's lines are read beside the task's, in their own order).
    EXPECT_NE(std::string::npos, out.find("peer recv QUERY_BROWSER_PATH_CHANGE 0 0 -\n")) << out;
    EXPECT_NE(std::string::npos, out.find("peer recv QUERY_BROWSER_ENTRY 0 0 10\n")) << out;
    // Entry 0 counts only when it is printed after message 30 and a message 32 behind that.
    size_t at = out.find("message 30 0 0 0\n");
    at = after(out, "message 32 0 0 0\n", at);
    EXPECT_NE(std::string::npos, after(out, "entry\t0\t0x17\t1001\tAlbum\tAlbum\t0\n", at)) << out;
    EXPECT_NE(std::string::npos, out.find("entry\t3\t0x4\t3\tTitle 3\tTitle 3\t0\n")) << out;
    EXPECT_NE(std::string::npos, out.find("reply 255 \n")) << out;
    EXPECT_NE(std::string::npos, out.find("reply 253 \n")) << out;
    // Call 253 must answer empty without making the driver play an entry.
    EXPECT_EQ(std::string::npos, out.find("peer recv PLAY_ENTRY_COMMAND")) << out;
}

TEST_F(DevtaskUsb, AppleLastStateRecordMatchesALongIdentityAndRemovalEndsTheFirstWait)
{
    // The identity has 60 characters but the record is expected to hold its first 50. Using one
    // letter throughout means the length alone decides the comparison.
    const std::string id(60, 'Q');
    const std::string stored(50, 'Q');
    const std::string record = "c:66 c:69 s:" + stored + " c:0";
    int status = -1;
    // The same record is checked twice, before and after message 38, and the answers must differ.
    // After the eject the peer is told to keep quiet about one message, which holds the second
    // device in its first wait.
    const std::string out =
        apple("--id " + id, {"call 107 0 0", "call 14 0 0 " + record, "wait 38", "call 14 0 0 " + record, "eject",
                             "peer quiet READY_TO_RECEIVE_MESSAGES", "sleep 200", "call 17 1 s:iPod 1", "sleep 300",
                             "call 1 0", "wait 4", "wait 4", "heard 2 recv CHECK_MEDIA_COMMAND"},
              &status);
    EXPECT_EQ(0, status) << out << qrn::test::readFile(m_Dir.path() + "/err.txt");
    // The record as bytes: 66 and 69 are 42 and 45 in hex, then come fifty times 51 for 'Q', then
    // two zero bytes, the end of the string and the closing c:0. That makes 2 + 50 + 2 = 54 bytes,
    // or 108 digits.
    std::string hex = "4245";
    for (char c : stored) {
        char b[3];
        // Two digits and the terminator fill b exactly. Without the cast a negative char would be
        // widened and print as more than two digits.
        std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(c));
        hex += b;
    }
    hex += "0000";
    EXPECT_NE(std::string::npos, out.find("reply 107 " + hex + "\n")) << out;
    EXPECT_NE(std::string::npos, out.find("peer recv QUERY_LSM_CHECK -\n")) << out;
    // The first check must answer 2 and the second 0, with message 38 between them; the number
    // stands in the first of the four bytes.
    size_t at = out.find("reply 14 02000000\n");
    at = after(out, "message 38 0 0 0\n", at);
    EXPECT_NE(std::string::npos, after(out, "reply 14 00000000\n", at)) << out;
    // The second device never gets past the first wait; its removal ends it.
    at = out.rfind("message 1 0 1 0\n");
    // The search begins at the last insertion, so the messages from the first device's removal
    // cannot satisfy it.
    at = after(out, "message 3 0 0 0\n", at);
    EXPECT_NE(std::string::npos, after(out, "message 4 0 0 0\n", at)) << out;
    // The second device's check is still sent after the removal; its wait returns at once.
    EXPECT_EQ(2u, count(out, "peer recv CHECK_MEDIA_COMMAND\n")) << out;
}

TEST_F(DevtaskUsb, AppleRadioTagsGoOutInFieldOrderAndTheTransactionDecidesWhoAnswers)
{
    // The fields hold different values, so the place of each one can be followed through to the
    // command the driver receives.
    const std::string tag = "c:0 c:1 c:2 3 4 5 l:66 s:a s:b s:c s:d s:e s:f s:g s:h s:i s:j";
    int status = -1;
    const std::string out =
        apple("", {"call 400 0 2 " + tag + " c:1", "wait 71", "call 401 0", "call 400 0 1 " + tag, "wait 71",
                   "call 402 0", "wait 72"},
              &status);
    EXPECT_EQ(0, status) << out << qrn::test::readFile(m_Dir.path() + "/err.txt");
    // Both 400 calls carry the same tag, so the same line is due twice. The order is not that of
    // the call: the leading 0 is left out, h moves in between b and c, and the number 3 goes to
    // the end.
    EXPECT_EQ(2u, count(out, "peer recv SET_RADIO_TAG 1 2 a b h c d e 4 f i 66 5 g j 3\n")) << out;
    size_t at = out.find("message 71 0 0 0\n");
    EXPECT_NE(std::string::npos, at) << out;
    // Inside the transaction the 400 answers itself; 402 asks the driver.
    EXPECT_EQ(2u, count(out, "peer recv REQUEST_RADIO_TAG_STORAGE\n")) << out;
    // Counted from the first message 71, so a message 72 printed before it would not pass.
    EXPECT_NE(std::string::npos, after(out, "message 72 0 0 0\n", at)) << out;
}

}
