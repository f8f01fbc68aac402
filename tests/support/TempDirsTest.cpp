/*
 * Checks who removes a temporary folder and when, using real forked children because the clean-up
 * depends on process ids and on exit. A child sends the paths it made through a pipe and ends; the
 * parent then looks at the file system to see what is left.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/TempDirs.h"

namespace {

// Runs `body` in a forked child that then ends with exit(), running the
// process's exit-time cleanup; returns what the child wrote to the pipe.
template <typename Body>
std::string inChild(Body body)
{
    int fds[2];
    if (::pipe(fds) != 0) {
        return "pipe failed";
    }
    // Text still buffered at the fork would be copied into the child and printed a second time by
    // its exit.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::string out = body();
        (void)!::write(fds[1], out.data(), out.size());
        // exit() runs static destructors, which _exit would skip, but does not unwind the stack,
        // so the child leaves the TempDir objects of its parent's test alone.
        std::exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[256];
    // Reading ends when the last writer closes the pipe, so the parent must have closed its own
    // write end before this loop.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

}

TEST(TempDirsTest, AFolderIsRemovedWhenItsMakerEndsAndNotWhenAChildDoes)
{
    const std::string mine = qrn::test::makeProcessTempDir("qrn-ptd-parent-");
    ASSERT_FALSE(mine.empty());
    ASSERT_TRUE(std::filesystem::is_directory(mine));

    const std::string childs = inChild([] {
        const std::string dir = qrn::test::makeProcessTempDir("qrn-ptd-child-");
        std::FILE* f = std::fopen((dir + "/file").c_str(), "w");
        if (f != nullptr) {
            std::fclose(f);
        }
        return dir;
    });
    // The name is checked first, since an empty path or "pipe failed" would also pass the check
    // that the folder no longer exists.
    ASSERT_EQ(0u, std::filesystem::path(childs).filename().string().rfind("qrn-ptd-child-", 0)) << childs;
    EXPECT_FALSE(std::filesystem::exists(childs)) << "the child's folder outlived it";
    EXPECT_TRUE(std::filesystem::is_directory(mine)) << "the child's exit removed its parent's folder";

    qrn::test::removeProcessTempDirs();
    EXPECT_FALSE(std::filesystem::exists(mine));
}

TEST(TempDirsTest, ATestsFolderGoesWithItAndBothKindsHonourTmpdir)
{
    std::string path;
    {
        qrn::test::TempDir dir;
        path = dir.path();
        ASSERT_TRUE(std::filesystem::is_directory(path));
        std::filesystem::create_directories(path + "/a/b");
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << path;

    qrn::test::TempDir base;
    // TMPDIR is set in the child only, so the parent's environment stays as it was.
    const std::string inside = inChild([&base] {
        ::setenv("TMPDIR", base.path().c_str(), 1);
        // This folder goes when the lambda returns, the next one only at the child's exit.
        qrn::test::TempDir dir;
        const std::string forProcess = qrn::test::makeProcessTempDir("qrn-ptd-tmpdir-");
        return dir.path() + "\n" + forProcess;
    });
    const auto lineEnd = inside.find('\n');
    ASSERT_NE(std::string::npos, lineEnd) << inside;
    const std::string forTest = inside.substr(0, lineEnd);
    const std::string forProcess = inside.substr(lineEnd + 1);
    EXPECT_EQ(0u, forTest.rfind(base.path() + "/qrn-test-", 0)) << forTest;
    EXPECT_EQ(0u, forProcess.rfind(base.path() + "/qrn-ptd-tmpdir-", 0)) << forProcess;
    // The child has been waited for, so both removals are over by now.
    EXPECT_TRUE(std::filesystem::is_empty(base.path())) << "a child's folders outlived it";
}
