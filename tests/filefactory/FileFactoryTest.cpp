// File factory on this machine's local file system (shadowed): data reach
// the real path only on sync or close, appends follow the old content, a
// process killed between writing and renaming leaves the old file intact and
// complete, and the system calls come in the order shadow write, fsync,
// rename, fsync (seen through strace).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/logging/LoggingManager.h"
#include "filefactory/FileFactory.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/StraceCalls.h"

namespace {

using qrn::filefactory::FileFactory;
using qrn::test::readFile;
using namespace qrn::common::logging;

// Collects all log records in one text, so tests can check for messages that show which way a file
// was opened or synced. The mutex allows records to come from other threads.
class CaptureBackEnd : public LogBackEnd {
public:
    void write(const LogRecord& record) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Text += record.text + "\n";
    }
    bool contains(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Text.find(text) != std::string::npos;
    }
private:
    std::mutex m_Mutex;
    std::string m_Text;
};

// True for folders as well as files. A path that cannot be examined for whatever reason counts as
// not there.
bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Writes straight to the path without FileFactory, to set up old content or leftovers. The
// temporary stream is closed at the end of the statement, so the content can be read back at once.
void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

class FileFactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Dir = m_Folder.path();
        m_Path = m_Dir + "/state.dat";
        LogConfig config;
        config.threshold = 1;
        LoggingManager::getInstance().init(config);
        // The logging manager is a singleton that outlives the test, so TearDown has to take this
        // back end out again. Otherwise it would go on collecting records from later tests.
        LoggingManager::getInstance().addLogBackEnd(m_Log);
    }
    void TearDown() override { LoggingManager::getInstance().removeLogBackEnd(m_Log); }

    // The folder is created with the fixture and keeps the tests apart, since each one uses the
    // same file name inside it.
    qrn::test::TempDir m_Folder;
    std::string m_Dir;
    std::string m_Path;
    std::shared_ptr<CaptureBackEnd> m_Log = std::make_shared<CaptureBackEnd>();
};

TEST_F(FileFactoryTest, LocalFileSystemsAreShadowedRemovableMediaAreNot)
{
    EXPECT_TRUE(FileFactory::isQnx6FileSystem(m_Dir));
    EXPECT_TRUE(FileFactory::isQnx6FileSystem(m_Path));  // not there yet: its folder decides
    // Neither the file nor its folder exists, so there is nothing to decide by and the answer is
    // no.
    EXPECT_FALSE(FileFactory::isQnx6FileSystem("/no/such/folder/file"));
    // The check takes the bare type number of a file system, so types can be tested that are not
    // mounted on this machine.
    for (unsigned long type : {0x4d44ul, 0x2011BAB0ul, 0x5346544eul, 0x9660ul, 0x15013346ul, 0x6969ul}) {
        EXPECT_FALSE(FileFactory::isShadowedFileSystemType(type)) << std::hex << type;
    }
    for (unsigned long type : {0xEF53ul, 0x01021994ul, 0x58465342ul, 0x9123683Eul}) {  // ext4, tmpfs, xfs, btrfs
        EXPECT_TRUE(FileFactory::isShadowedFileSystemType(type)) << std::hex << type;
    }
}

TEST_F(FileFactoryTest, WritesReachThePathOnlyOnClose)
{
    writeFile(m_Path, "old content");
    // Truncation applies to the shadow only. The old content must remain readable at the real path
    // until close.
    FileFactory file(m_Path, std::ios::out | std::ios::trunc | std::ios::binary);
    ASSERT_TRUE(file.isOpen());
    file.getStream() << "new content";
    // The flush moves the data from the stream's buffer into the shadow file, which makes it
    // visible there but does not publish it.
    file.getStream().flush();
    EXPECT_EQ(readFile(m_Path), "old content");
    EXPECT_EQ(readFile(m_Path + ".new"), "new content");
    // Closing renames the shadow over the real path, so the new content appears there and the .new
    // file is gone.
    file.close();
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(readFile(m_Path), "new content");
    EXPECT_FALSE(exists(m_Path + ".new"));
    EXPECT_TRUE(m_Log->contains("file opened as shadow: " + m_Path + ".new Mode: "));
    EXPECT_TRUE(m_Log->contains("flushed and f-synced: " + m_Path + ".new"));
    EXPECT_TRUE(m_Log->contains("flushed and f-synced: " + m_Path));
}

TEST_F(FileFactoryTest, AppendingFollowsTheOldContentAndSyncKeepsTheFileOpen)
{
    writeFile(m_Path, "one;");
    // Without truncation the shadow has to start as a copy of the real file, or the rename would
    // lose the old content.
    FileFactory file(m_Path, std::ios::out | std::ios::app);
    file.getStream() << "two;";
    // With true the data are published at the real path and the file stays open for more writing.
    EXPECT_TRUE(file.sync(true));
    EXPECT_TRUE(file.isOpen());
    EXPECT_EQ(readFile(m_Path), "one;two;");
    // Writing goes on after a sync, and the next one must publish one;two; followed by the new
    // text, with nothing lost or doubled.
    file.getStream() << "three;";
    EXPECT_TRUE(file.sync(true));
    EXPECT_EQ(readFile(m_Path), "one;two;three;");
    EXPECT_TRUE(m_Log->contains("copy file: " + m_Path));
    // The destructor closes and persists what is left.
    file.getStream() << "four;";
    {
        FileFactory moved;
    }
    file.close();
    EXPECT_EQ(readFile(m_Path), "one;two;three;four;");
    EXPECT_FALSE(exists(m_Path + ".new"));
}

TEST_F(FileFactoryTest, ReadingIsDirectAndNeverMakesAShadow)
{
    writeFile(m_Path, "content");
    FileFactory file(m_Path, std::ios::in);
    ASSERT_TRUE(file.isOpen());
    std::string text;
    file.getStream() >> text;
    EXPECT_EQ(text, "content");
    // There is nothing to write for a reader, but sync still succeeds, and its argument decides
    // whether the file stays open.
    EXPECT_TRUE(file.sync(true));
    EXPECT_TRUE(file.isOpen());
    EXPECT_TRUE(file.sync(false));
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(exists(m_Path + ".new"));
    EXPECT_TRUE(m_Log->contains("file opened directly: " + m_Path + " Mode: "));

    // Opening a file that does not exist throws nothing. The caller learns of it from isOpen or
    // from the failed stream.
    FileFactory missing(m_Dir + "/missing", std::ios::in);
    EXPECT_FALSE(missing.isOpen());
    EXPECT_TRUE(missing.getStream().fail());
}

TEST_F(FileFactoryTest, SyncOfAClosedFileFails)
{
    FileFactory file;
    // The argument makes no difference when nothing is open: both calls return false, and the
    // failure is logged.
    EXPECT_FALSE(file.sync(false));
    EXPECT_FALSE(file.sync(true));
    EXPECT_TRUE(m_Log->contains("file not flushed as it is not open!"));
}

TEST_F(FileFactoryTest, LeftOverShadowIsReportedAndNotReused)
{
    // This is the state a process leaves when it is killed between writing the shadow and renaming
    // it.
    writeFile(m_Path + ".new", "stale half-written data");
    {
        FileFactory file(m_Path, std::ios::out | std::ios::app);  // no real file to copy
        file.getStream() << "fresh";
    }
    EXPECT_TRUE(m_Log->contains("shadow file already exists: " + m_Path + ".new"));
    // The result is fresh alone. Had the leftover been opened for appending, its stale data would
    // come first and be published as real content.
    EXPECT_EQ(readFile(m_Path), "fresh");
    writeFile(m_Path + ".new", "stale");
    {
        // This time the real file exists and holds fresh. Its copy has to overwrite the leftover
        // before anything is appended.
        FileFactory file(m_Path, std::ios::out | std::ios::app);  // the copy replaces it
        file.getStream() << "+more";
    }
    EXPECT_EQ(readFile(m_Path), "fresh+more");
}

TEST_F(FileFactoryTest, OpeningAnOpenFileStopsTheProcess)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The death test runs this test again in a new process, whose fixture
    // makes a folder of its own and never removes it: it makes it inside
    // this test's folder, which goes at the end.
    const char* tmp = std::getenv("TMPDIR");
    // The value is copied because the pointer from getenv may become invalid once setenv changes
    // the variable.
    const std::string savedTmp = tmp != nullptr ? tmp : "";
    ::setenv("TMPDIR", m_Dir.c_str(), 1);
    // The expected text is the condition of the failed assertion, which is printed before the
    // process stops: a file has to be closed before the same object opens another.
    EXPECT_DEATH(
        {
            FileFactory file(m_Path, std::ios::out);
            file.open(m_Path, std::ios::out);
        },
        "!m_File.is_open");
    // An unset variable must become unset again. An empty value would not be the same to code that
    // only checks for its presence.
    if (tmp != nullptr) {
        ::setenv("TMPDIR", savedTmp.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

// Content that proves its own completeness: the number stands in the first line, the body is 256
// KiB of one letter, and an end line follows. A cut or mixed file can therefore not equal any
// version. Versions 1 and 27 share the letter b but differ in the first line.
std::string versionContent(int version)
{
    std::string body(256 * 1024, static_cast<char>('a' + version % 26));
    return "version " + std::to_string(version) + "\n" + body + "\nend\n";
}

// Killed after the shadow is written but before it is renamed, the process
// leaves the old file as it was.
TEST_F(FileFactoryTest, KilledBeforeRenameLeavesTheOldFileComplete)
{
    writeFile(m_Path, versionContent(1));
    // The child uses this pipe to tell that the shadow is completely written, so the kill does not
    // depend on timing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child never leaves this block normally, so the destructor that would rename the
        // shadow does not run.
        FileFactory file(m_Path, std::ios::out | std::ios::trunc | std::ios::binary);
        file.getStream() << versionContent(2);
        // SIGKILL discards whatever is still in the stream's buffer, so the data must be in the
        // file before the byte is sent.
        file.getStream().flush();
        char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    // Blocks until the child has sent its byte. Only then is it certain that the kill falls
    // between writing and renaming.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(readFile(m_Path), versionContent(1));
    // The complete shadow shows that the child got as far as intended, so the old file was not
    // kept merely because nothing had been written.
    EXPECT_EQ(readFile(m_Path + ".new"), versionContent(2));

    // The next writer reports the leftover and replaces the file completely.
    {
        // The block ends the object's life, and its destructor closes and publishes the file just
        // as an explicit close does.
        FileFactory file(m_Path, std::ios::out | std::ios::trunc | std::ios::binary);
        file.getStream() << versionContent(3);
    }
    EXPECT_EQ(readFile(m_Path), versionContent(3));
    EXPECT_TRUE(m_Log->contains("shadow file already exists: " + m_Path + ".new"));
}

// A writer that rewrites the file over and over is killed at random moments:
// the real file is always one complete version.
TEST_F(FileFactoryTest, KilledAtAnyMomentLeavesAWholeVersion)
{
    writeFile(m_Path, versionContent(0));
    // The delay before the kill grows by 3 ms a round, from 2 ms to 35 ms, so the kill meets
    // different stages of writing and renaming. Each round starts from what the previous one left,
    // which may include an unfinished shadow.
    for (int round = 0; round < 12; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never ends by itself. Each pass publishes one version when the file object
            // is destroyed at the end of the loop body.
            for (int version = 1;; ++version) {
                FileFactory file(m_Path, std::ios::out | std::ios::trunc | std::ios::binary);
                file.getStream() << versionContent(version);
            }
        }
        ::usleep(2000 + round * 3000);
        ::kill(child, SIGKILL);
        // The child must be gone before the file is read, or it could still replace the file in
        // between.
        int status = 0;
        ::waitpid(child, &status, 0);
        std::string content = readFile(m_Path);
        // The offset 8 skips the word version and the space after it. atoi then stops at the line
        // break, so version 12 gives 12.
        int version = std::atoi(content.c_str() + 8);
        // The expected content is rebuilt from the number found in the file, because the test
        // cannot know how far the child got. Version 0 is valid too, when the kill came before the
        // first rename.
        ASSERT_EQ(content, versionContent(version)) << "round " << round;
    }
}

// Run by the strace test in a traced child: one shadowed write.
TEST(FileFactoryChild, DISABLED_WriteOnce)
{
    // The path comes through the environment, because this test runs in a separate process without
    // the fixture. If someone runs the disabled tests by hand, the variable is not set and the
    // test is skipped.
    const char* path = std::getenv("QRN_FILEFACTORY_TARGET");
    if (path == nullptr) {
        GTEST_SKIP() << "only run by the strace test";
    }
    FileFactory file(path, std::ios::out | std::ios::trunc);
    file.getStream() << "traced content";
    file.close();
}

TEST_F(FileFactoryTest, SystemCallOrderIsWriteFsyncRenameFsync)
{
    // A trial run on a trivial command finds out whether tracing is allowed, since containers
    // often forbid it or lack strace.
    if (std::system("strace -f -qq -o /dev/null true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "strace cannot trace here";
    }
    writeFile(m_Path, "old");
    std::string trace = m_Dir + "/trace.txt";
    char exe[4096];
    // The test traces its own program file. readlink does not add a terminating zero, so one byte
    // of the buffer is kept free for it.
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    // LeakSanitizer cannot run under a tracer.
    std::string command = "ASAN_OPTIONS=detect_leaks=0 QRN_FILEFACTORY_TARGET='" + m_Path + "' strace -f -qq -o '" + trace +
                          "' -e trace=openat,write,fsync,rename,renameat,renameat2 '" + exe +
                          "' --gtest_also_run_disabled_tests --gtest_filter=FileFactoryChild.DISABLED_WriteOnce"
                          " >/dev/null 2>&1";
    // strace passes on the exit status of the traced program, so 0 also means that the child's own
    // test did not fail.
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(readFile(m_Path), "traced content");

    // Each step: which call, and a text it must contain.
    std::ifstream in(trace);
    // The quotes are part of the search text, as strace prints paths in quotes. The closing quote
    // keeps the real path from matching the shadow, and the folder from matching a file inside it.
    std::string shadow = "\"" + m_Path + ".new\"";
    std::string real = "\"" + m_Path + "\"";
    std::vector<std::string> steps;
    std::string folder = "\"" + m_Dir + "\"";
    std::string shadowFd;
    std::string syncFd;
    std::string folderFd;
    // The trace names files only when they are opened. Later calls show a descriptor number, so
    // the loop remembers which number stands for the shadow, the file being synced and the folder,
    // and turns matching calls into named steps.
    for (const qrn::test::TracedCall& call : qrn::test::readTracedCalls(in)) {
        const std::string& rest = call.text;
        const std::string result = call.result();
        if (rest.rfind("openat(", 0) == 0 && rest.find(shadow) != std::string::npos) {
            (rest.find("O_TRUNC") != std::string::npos ? shadowFd : syncFd) = result;
        } else if (rest.rfind("openat(", 0) == 0 && rest.find(real) != std::string::npos) {
            // The same variable serves the shadow before the rename and the real file after it.
            // Which one an fsync belongs to is decided below by the last recorded step.
            syncFd = result;
        } else if (rest.rfind("openat(", 0) == 0 && rest.find(folder) != std::string::npos) {
            folderFd = result;
            // Descriptor numbers are reused after a close, so the folder may get the one the file
            // had. Forgetting the old number keeps the two apart.
            syncFd.clear();
        } else if (!folderFd.empty() && rest.rfind("fsync(" + folderFd + ")", 0) == 0) {
            steps.push_back("fsync folder");
        } else if (!shadowFd.empty() && rest.rfind("write(" + shadowFd + ",", 0) == 0) {
            steps.push_back("write shadow");
            // Forgetting the descriptor after the first write records this step once, even if the
            // content is written in several calls.
            shadowFd.clear();
        } else if (!syncFd.empty() && rest.rfind("fsync(" + syncFd + ")", 0) == 0) {
            // An fsync directly after the rename belongs to the real file, any other to the
            // shadow.
            steps.push_back(steps.empty() || steps.back() != "rename" ? "fsync shadow" : "fsync file");
        } else if (rest.find("rename") == 0 && rest.find(shadow + ", " + real) != std::string::npos) {
            steps.push_back("rename");
        }
    }
    // The order is what protects the content: the shadow's data must be on disk before the rename
    // makes them the real file, and the fsync of the folder makes the rename itself last through a
    // power loss.
    EXPECT_EQ(steps,
              (std::vector<std::string>{"write shadow", "fsync shadow", "rename", "fsync file", "fsync folder"}))
        << readFile(trace);
}

}  // namespace
