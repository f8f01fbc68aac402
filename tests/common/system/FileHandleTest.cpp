#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "common/system/FileHandle.h"
#include "tests/support/TempDirs.h"

using qrn::common::system::FileHandle;

namespace {

std::string tempDir()
{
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
    EXPECT_FALSE(out.osClose());

    FileHandle in;
    ASSERT_TRUE(in.osOpen(path, FileHandle::MODE_READ));
    EXPECT_EQ(10, in.osGetSize());
    EXPECT_EQ(3, in.osSeek(3, FileHandle::SEEK_FROM_START));
    EXPECT_EQ(5, in.osSeek(2, FileHandle::SEEK_FROM_CURRENT));
    char buf[16] = {};
    EXPECT_EQ(5, in.osRead(buf, sizeof buf));
    EXPECT_EQ(std::string("56789"), buf);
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
    EXPECT_FALSE(f.osOpen("/tmp", 7));
    EXPECT_EQ(EINVAL, f.getLastError());
    EXPECT_FALSE(f.isOpen());
    char c;
    EXPECT_EQ(-1, f.osRead(&c, 1));
    EXPECT_EQ(EBADF, f.getLastError());
    EXPECT_EQ(-1, f.osSeek(0, FileHandle::SEEK_FROM_START));
}
