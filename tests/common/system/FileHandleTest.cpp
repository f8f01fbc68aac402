/*
 * Exercises FileHandle on real files: writing, seeking and reading back, the error kept after a
 * failure, and opens restricted to regular files or to folders. The restricted opens run through
 * tables of paths that include symbolic links, FIFOs and devices, each with the errno value
 * expected, where 0 means success. A FIFO without a writer is the critical case, as a plain
 * blocking open for reading would hang the test.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/system/FileHandle.h"
#include "tests/support/TempDirs.h"

using qrn::common::system::FileHandle;

namespace {

std::string tempDir()
{
    // An empty result means the folder could not be made; the tests then work directly in /tmp.
    const std::string dir = qrn::test::makeProcessTempDir("qrn-filehandle-");
    return dir.empty() ? "/tmp" : dir;
}

}

TEST(FileHandleTest, CreatesWritesSeeksAndReadsBack)
{
    std::string path = tempDir() + "/f.bin";
    FileHandle out;
    ASSERT_TRUE(out.osOpen(path, FileHandle::MODE_CREATE));
    EXPECT_EQ(10, out.osWrite("0123456789", 10));
    EXPECT_TRUE(out.osClose());
    // The handle is already closed, so a second close reports failure.
    EXPECT_FALSE(out.osClose());

    FileHandle in;
    ASSERT_TRUE(in.osOpen(path, FileHandle::MODE_READ));
    EXPECT_EQ(10, in.osGetSize());
    EXPECT_EQ(3, in.osSeek(3, FileHandle::SEEK_FROM_START));
    // Seeks return the new absolute position: 3 from the start plus 2 more is 5.
    EXPECT_EQ(5, in.osSeek(2, FileHandle::SEEK_FROM_CURRENT));
    char buf[16] = {};
    // Five of the ten bytes are left, so the read comes back short. The zeroed buffer supplies the
    // terminator for the comparison below.
    EXPECT_EQ(5, in.osRead(buf, sizeof buf));
    EXPECT_EQ(std::string("56789"), buf);
    // The end of the file is 0, not the -1 of a failed read.
    EXPECT_EQ(0, in.osRead(buf, sizeof buf));
    // A seek past the end is allowed; reading there gives nothing.
    EXPECT_EQ(100, in.osSeek(100, FileHandle::SEEK_FROM_START));
    EXPECT_EQ(0, in.osRead(buf, 4));

    // MODE_CREATE empties an existing file.
    FileHandle again;
    ASSERT_TRUE(again.osOpen(path, FileHandle::MODE_CREATE));
    EXPECT_EQ(0, again.osGetSize());
    ::unlink(path.c_str());
}

TEST(FileHandleTest, FailuresKeepTheSystemError)
{
    FileHandle f;
    EXPECT_FALSE(f.osOpen("/nonexistent/dir/x", FileHandle::MODE_READ));
    EXPECT_EQ(ENOENT, f.getLastError());
    EXPECT_FALSE(f.osGetErrorString().empty());
    // 7 is not a known mode. The refusal replaces the ENOENT kept from the failed open before it.
    EXPECT_FALSE(f.osOpen("/tmp", 7));
    EXPECT_EQ(EINVAL, f.getLastError());
    EXPECT_FALSE(f.isOpen());
    char c;
    // On a handle that is not open, reads fail with -1 and EBADF.
    EXPECT_EQ(-1, f.osRead(&c, 1));
    EXPECT_EQ(EBADF, f.getLastError());
    EXPECT_EQ(-1, f.osSeek(0, FileHandle::SEEK_FROM_START));
}

TEST(FileHandleTest, ReadRegularOpensOnlyRegularFilesAndNeverWaits)
{
    const std::string dir = tempDir();
    // The temporary stream closes at the end of the statement, so the content is written before
    // the file is opened below.
    std::ofstream(dir + "/plain.jpg") << "picture";
    // The link target is relative, so it is resolved against the folder of the link, not the
    // working directory.
    ASSERT_EQ(0, ::symlink("plain.jpg", (dir + "/plain-link.jpg").c_str()));
    // Without the check the open of a FIFO without a writer would never return.
    ASSERT_EQ(0, ::mkfifo((dir + "/fifo.jpg").c_str(), 0600));
    ASSERT_EQ(0, ::symlink("fifo.jpg", (dir + "/fifo-link.jpg").c_str()));
    ASSERT_EQ(0, ::symlink("/dev/null", (dir + "/device-link.jpg").c_str()));
    const struct {
        std::string path;
        int error;
    } cases[] = {
        {dir + "/plain.jpg", 0},       {dir + "/plain-link.jpg", 0}, {dir + "/fifo.jpg", EINVAL},
        {dir + "/fifo-link.jpg", EINVAL}, {dir + "/device-link.jpg", EINVAL}, {"/dev/null", EINVAL},
        {dir, EINVAL},                 {dir + "/missing.jpg", ENOENT},
    };
    for (const auto& c : cases) {
        FileHandle f;
        EXPECT_EQ(c.error == 0, f.osOpen(c.path, FileHandle::MODE_READ_REGULAR)) << c.path;
        if (c.error == 0) {
            char buf[16] = {};
            // "picture" has 7 bytes; reading them through the link too shows that links are
            // followed to their target.
            EXPECT_EQ(7, f.osRead(buf, sizeof buf)) << c.path;
        } else {
            EXPECT_EQ(c.error, f.getLastError()) << c.path;
            EXPECT_FALSE(f.isOpen()) << c.path;
        }
    }
    int error = 0;
    // The static form returns a bare descriptor or -1 and gives the reason through its second
    // argument.
    EXPECT_EQ(-1, FileHandle::openRegular(dir + "/fifo.jpg", error));
    EXPECT_EQ(EINVAL, error);
    const int fd = FileHandle::openRegular(dir + "/plain.jpg", error);
    ASSERT_GE(fd, 0);
    // O_NONBLOCK is the usual way to open a FIFO without waiting, but it must not remain set on
    // the descriptor handed out.
    EXPECT_EQ(0, ::fcntl(fd, F_GETFL) & O_NONBLOCK) << "the descriptor reads as any other";
    ::close(fd);
}

// Same scheme as the test above, but whatever exists and is not a folder gives ENOTDIR instead of
// EINVAL. A link to a folder is accepted.
TEST(FileHandleTest, OpenFolderOpensOnlyFoldersAndNeverWaits)
{
    const std::string dir = tempDir();
    ASSERT_EQ(0, ::mkdir((dir + "/folder").c_str(), 0755));
    ASSERT_EQ(0, ::symlink("folder", (dir + "/folder-link").c_str()));
    std::ofstream(dir + "/plain") << "x";
    ASSERT_EQ(0, ::mkfifo((dir + "/fifo").c_str(), 0600));
    ASSERT_EQ(0, ::symlink("fifo", (dir + "/fifo-link").c_str()));
    const struct {
        std::string path;
        int error;
    } cases[] = {
        {dir + "/folder", 0},          {dir + "/folder-link", 0},     {dir + "/plain", ENOTDIR},
        {dir + "/fifo", ENOTDIR},      {dir + "/fifo-link", ENOTDIR}, {"/dev/null", ENOTDIR},
        {dir + "/missing", ENOENT},
    };
    for (const auto& c : cases) {
        int error = 0;
        const int fd = FileHandle::openFolder(c.path, error);
        EXPECT_EQ(c.error == 0, fd >= 0) << c.path;
        // A successful open hands the descriptor to the caller, who must close it.
        if (fd >= 0) {
            EXPECT_EQ(0, ::fcntl(fd, F_GETFL) & O_NONBLOCK) << c.path;
            ::close(fd);
        } else {
            EXPECT_EQ(c.error, error) << c.path;
        }
    }
}
