// The device-task driver on the command line: the SD task on a folder and on
// file-system images (ext4 made with mkfs.ext4 -L -U -d, vfat with
// mkfs.vfat -n -i and mcopy) of lame-made MP3 tones, checked against
// blkid's LABEL and UUID, md5sum, and sox's view of the WAV; no mount or
// loop device outlives a run, a SIGTERM or a failed mount. The AUX task
// reports itself once and answers calls empty. Image runs need root, loop
// devices and the file system in the kernel; without them they skip, saying
// so.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/tools/devtask/OnePlayAtATime.h"
#include "tests/app/media/decoder/mp3/CommandOutput.h"
#include "tests/support/ChildProcess.h"
#include "tests/tools/devtask/TwoTracksWav.h"

using qrn::test::captureCommand;
using qrn::test::ChildProcess;
using qrn::test::TempDir;

namespace {

// run() starts it after a cd into the test's folder, so a relative QRN_BINARY_DIR would not be
// found from there.
const std::string TOOL = std::string(QRN_BINARY_DIR) + "/bin/devtask";

// Strips newlines and spaces from the end only, so a label with inner spaces stays whole. The
// empty check comes first because back() on an empty string is undefined.
std::string trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) {
        s.pop_back();
    }
    return s;
}

std::string upper(std::string s)
{
    for (char& c : s) {
        // toupper is only defined for unsigned char values and EOF; without the inner cast a byte
        // above 127 could reach it as a negative number.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

// The MD5 of a text as md5sum prints it, upper-cased.
std::string md5(const std::string& text) { return upper(trim(captureCommand("printf %s '" + text + "' | md5sum | cut -c1-32"))); }

// Root with a free loop device and the file system in the kernel; else why not.
std::string imageSupport(const std::string& fileSystem)
{
    // The checks stop at the first thing missing and return its reason as the skip text. An empty
    // string means image tests can run.
    if (::geteuid() != 0) {
        return "not root: images cannot be mounted";
    }
    if (std::system("losetup -f >/dev/null 2>&1") != 0) {
        return "no free loop device";
    }
    // -w matches whole words, so a longer name that merely contains this one does not count. A
    // file system whose module is not loaded yet is absent from the list, and the test then skips.
    if (captureCommand("grep -w " + fileSystem + " /proc/filesystems").empty()) {
        return "the kernel has no " + fileSystem + " file system";
    }
    return "";
}

// True when nothing is mounted below the folder and no loop device uses the image.
bool nothingLeft(const std::string& root, const std::string& image)
{
    // -F takes the path literally, so a dot in it matches only a dot. Both commands print nothing
    // when there is no match, which is why empty output stands for a clean end.
    return captureCommand("grep -F '" + root + "' /proc/mounts").empty() &&
           captureCommand("losetup -j '" + image + "'").empty();
}

class DevtaskTool : public ::testing::Test {
protected:
    // Declared before m_Dir, so the lock is taken before the folder is made and let go after m_Dir
    // is destroyed.
    qrn::test::OnePlayAtATime m_Turn;
    void SetUp() override
    {
        // The && chain turns a failure of any step into a nonzero status, and the ASSERT then
        // keeps the test body from running. The tones go in as 1.mp3 (440 Hz) and 2.mp3 (1200 Hz),
        // the order expectTracksInOrder checks; root becomes QRN_ROOT in run().
        ASSERT_EQ(0, std::system(("cd " + m_Dir.path() + " && mkdir -p music root" +
                                  " && sox -n -r 44100 -c 2 a.wav synth 1.5 sine 440 vol 0.5" +
                                  " && sox -n -r 44100 -c 2 b.wav synth 1.5 sine 1200 vol 0.5" +
                                  " && lame --quiet a.wav music/1.mp3 && lame --quiet b.wav music/2.mp3")
                                     .c_str()));
    }
    // Returns the tool's standard output with a last line "exit N" added. Standard error goes to
    // err.txt in the test's folder, where a failing check can read it.
    std::string run(const std::string& arguments, int* status = nullptr)
    {
        const std::string command =
            "cd " + m_Dir.path() + " && QRN_ROOT=" + m_Dir.path() + "/root " + TOOL + " " + arguments + " 2>err.txt";
        // captureCommand hands back only text, so the shell prints the exit status behind the
        // output. The status is taken from the last "exit ", skipping its 5 characters: "exit 3"
        // gives 3, whatever the tool printed before.
        const std::string out = captureCommand(command + "; echo \"exit $?\"");
        if (status != nullptr) {
            *status = std::atoi(out.c_str() + out.rfind("exit ") + 5);
        }
        return out;
    }
    // Both tracks, in folder order, went to the WAV.
    void expectTracksInOrder(const std::string& wav) { qrn::test::expectTwoTracksInOrder(m_Dir.path() + "/" + wav); }

    TempDir m_Dir;
};

TEST_F(DevtaskTool, SdFolderPlaysItsTracksInOrderUnderTheFoldersName)
{
    int status = -1;
    const std::string out = run("sd music --wav out.wav --tracks 2", &status);
    EXPECT_EQ(0, status) << out << qrn::test::readFile(m_Dir.path() + "/err.txt");
    // The expected id is "sd" and the MD5 of the resolved path, so realpath is needed in case the
    // temporary folder is reached through a symbolic link.
    const std::string canonical = trim(captureCommand("realpath " + m_Dir.path() + "/music"));
    EXPECT_NE(std::string::npos, out.find("medium 0 type 3 id sd" + md5(canonical) + " name music\n")) << out;
    EXPECT_NE(std::string::npos, out.find("entry\t0\t0x801\t")) << out;
    // 1 and 5 fit the index * 4 + 1 numbering of files 0 and 1. A missing first message gives
    // npos, the largest value, and fails here too.
    EXPECT_LT(out.find("message 10 0 1 0"), out.find("message 10 0 5 0")) << out;
    expectTracksInOrder("out.wav");
}

TEST_F(DevtaskTool, SdImagesShowBlkidsLabelAndUuidInEitherSlot)
{
    const std::string why = imageSupport("ext4");
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string image = m_Dir.path() + "/card.img";
    // -d fills the file system from the music folder while it is made, so the preparation itself
    // needs no mount.
    ASSERT_EQ(0, std::system(("truncate -s 8M " + image + " && mkfs.ext4 -q -L MUSIC_EXT -U "
                              "0b7c4a1e-1111-2222-3333-444455556666 -d " + m_Dir.path() + "/music " + image)
                                 .c_str()));
    const std::string label = trim(captureCommand("blkid -o value -s LABEL " + image));
    const std::string uuid = trim(captureCommand("blkid -o value -s UUID " + image));
    // Each slot writes its own WAV, so the second pass cannot be judged by the file of the first.
    // The medium is expected as number 0 in both slots.
    for (const char* slot : {"1", "2"}) {
        SCOPED_TRACE(slot);
        int status = -1;
        const std::string out = run(std::string("sd card.img --wav out") + slot + ".wav --tracks 2 --slot " + slot, &status);
        EXPECT_EQ(0, status) << out;
        EXPECT_NE(std::string::npos, out.find("medium 0 type 3 id sd" + md5(uuid) + " name " + label + "\n")) << out;
        expectTracksInOrder(std::string("out") + slot + ".wav");
        EXPECT_TRUE(nothingLeft(m_Dir.path(), image));
    }
}

TEST_F(DevtaskTool, SdVfatImageShowsItsLabelAndVolumeId)
{
    const std::string why = imageSupport("vfat");
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string image = m_Dir.path() + "/card.img";
    // mcopy writes into the image without mounting it; "::/" is the image's root folder. The files
    // are named one by one, so 1.mp3 is copied first.
    ASSERT_EQ(0, std::system(("truncate -s 4M " + image + " && mkfs.vfat -n FATCARD -i 1234ABCD " + image +
                              " >/dev/null && mcopy -i " + image + " " + m_Dir.path() + "/music/1.mp3 " +
                              m_Dir.path() + "/music/2.mp3 ::/")
                                 .c_str()));
    // blkid prints a vfat volume id with a dash, 1234-ABCD for the 1234ABCD given to mkfs.vfat,
    // and the medium's id is the MD5 of that text.
    const std::string uuid = trim(captureCommand("blkid -o value -s UUID " + image));
    int status = -1;
    const std::string out = run("sd card.img --wav out.wav --tracks 2", &status);
    EXPECT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find("medium 0 type 3 id sd" + md5(uuid) + " name FATCARD\n")) << out;
    expectTracksInOrder("out.wav");
    EXPECT_TRUE(nothingLeft(m_Dir.path(), image));
}

TEST_F(DevtaskTool, NoMountOutlivesASigtermOrAFailedMount)
{
    const std::string why = imageSupport("ext4");
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string image = m_Dir.path() + "/card.img";
    ASSERT_EQ(0, std::system(("truncate -s 8M " + image + " && mkfs.ext4 -q -d " + m_Dir.path() + "/music " + image).c_str()));
    {
        // Started directly and not through run(), because the test needs a process to signal while
        // it is still playing. There is no cd here, so the paths are full ones. The long sleep
        // keeps the run alive until the signal.
        ChildProcess child({TOOL, "sd", image, "--wav", m_Dir.path() + "/x.wav", "--do", "sleep 60000"},
                           {"QRN_ROOT=" + m_Dir.path() + "/root"});
        std::string line;
        bool medium = false;
        // Reads up to the first medium line; readLine returning false ends the loop as well, and
        // the ASSERT below then reports it.
        while (!medium && child.readLine(line, 10000)) {
            medium = line.compare(0, 7, "medium ") == 0;
        }
        ASSERT_TRUE(medium) << "waiting for the medium line";
        // Shows that the image really is attached before the signal; otherwise finding nothing
        // left afterwards would prove nothing.
        EXPECT_FALSE(captureCommand("losetup -j '" + image + "'").empty());
        child.signal(SIGTERM);
        // 128 + 15 = 143, the status a shell reports for a program ended by SIGTERM.
        EXPECT_EQ(128 + SIGTERM, child.wait(10000));
    }
    EXPECT_TRUE(nothingLeft(m_Dir.path(), image));

    // 65536 bytes of 'x' hold no file system, so the mount has to fail. The temporary stream
    // closes at the end of the statement, so the file is complete before the tool opens it.
    std::ofstream(m_Dir.path() + "/junk.img") << std::string(1 << 16, 'x');
    int status = -1;
    run("sd junk.img --wav y.wav", &status);
    EXPECT_EQ(3, status);
    EXPECT_TRUE(nothingLeft(m_Dir.path(), m_Dir.path() + "/junk.img"));
}

TEST_F(DevtaskTool, AuxReportsALineOnceAndAnswersCallsEmpty)
{
    int status = -1;
    const std::string out = run("aux --do 'call 100 0' --do 'call 105 0' --do 'play' --do 'call 103 0'", &status);
    EXPECT_EQ(0, status) << out;
    // The first and the last "message " must both sit where the expected line starts, so a second
    // message of any kind fails one of the two checks.
    EXPECT_EQ(out.find("message "), out.find("message 2 0 0 4\n")) << out;
    EXPECT_EQ(out.rfind("message "), out.find("message 2 0 0 4\n")) << out;
    EXPECT_NE(std::string::npos, out.find("medium 0 type 4 id  name \n")) << out;
    // Searched as one piece, so nothing may be printed between the replies, not even by the play
    // step that sits between calls 105 and 103.
    EXPECT_NE(std::string::npos, out.find("reply 100 \nreply 105 \nreply 103 \n")) << out;
}

}
