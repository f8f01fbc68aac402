#include "common/utils/MountedMediaRoots.h"
#include "tests/support/TempDirs.h"

#include <gtest/gtest.h>

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace qrn { namespace common { namespace utils {
namespace {

// A temporary tree: root/usb1/a.mp3, root/usb10/b.mp3, root/outside/c.mp3,
// root/usb1/out -> ../outside (a link out of the medium).
class MountedRootsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Base = m_Dir.path();
        for (const char* dir : {"/usb1", "/usb10", "/outside"}) {
            ASSERT_EQ(mkdir((m_Base + dir).c_str(), 0755), 0);
        }
        for (const char* file : {"/usb1/a.mp3", "/usb10/b.mp3", "/outside/c.mp3"}) {
            std::ofstream(m_Base + file) << "x";
        }
        ASSERT_EQ(symlink("../outside", (m_Base + "/usb1/out").c_str()), 0);
    }
    void TearDown() override
    {
        MountedMediaRoots::clear(5);
        MountedMediaRoots::clear(6);
    }
    qrn::test::TempDir m_Dir;
    std::string m_Base;
};

TEST_F(MountedRootsFixture, ConfinesToWholeComponentsOfRegisteredRoots)
{
    MountedMediaRoots::set(5, {m_Base + "/usb1/"});
    struct Case {
        const char* path;
        bool accepted;
        const char* resolved;
    } cases[] = {
        {"/usb1", true, "/usb1"},
        {"/usb1/a.mp3", true, "/usb1/a.mp3"},
        {"/usb1/./a.mp3", true, "/usb1/a.mp3"},
        {"/usb10/b.mp3", false, ""},          // a sibling sharing the prefix
        {"/usb1/../usb10/b.mp3", false, ""},  // ".." out of the root
        {"/usb1/out/c.mp3", false, ""},       // a symbolic link out of the root
        {"/outside/c.mp3", false, ""},
        {"/usb1/missing.mp3", false, ""},
    };
    for (const Case& c : cases) {
        std::string resolved = "unchanged";
        EXPECT_EQ(MountedMediaRoots::confine(m_Base + c.path, resolved), c.accepted) << c.path;
        if (c.accepted) {
            EXPECT_EQ(resolved, m_Base + c.resolved) << c.path;
        } else {
            EXPECT_EQ(resolved, "unchanged") << c.path;
        }
    }
    std::string none;
    EXPECT_FALSE(MountedMediaRoots::confine("", none));
}

TEST_F(MountedRootsFixture, SetReplacesOneDeviceAndClearRemovesIt)
{
    std::string resolved;
    MountedMediaRoots::set(5, {m_Base + "/usb1"});
    MountedMediaRoots::set(6, {m_Base + "/outside"});
    EXPECT_TRUE(MountedMediaRoots::confine(m_Base + "/outside/c.mp3", resolved));
    MountedMediaRoots::set(6, {m_Base + "/usb10"});
    EXPECT_FALSE(MountedMediaRoots::confine(m_Base + "/outside/c.mp3", resolved));
    EXPECT_TRUE(MountedMediaRoots::confine(m_Base + "/usb10/b.mp3", resolved));
    MountedMediaRoots::clear(6);
    EXPECT_FALSE(MountedMediaRoots::confine(m_Base + "/usb10/b.mp3", resolved));
    EXPECT_TRUE(MountedMediaRoots::confine(m_Base + "/usb1/a.mp3", resolved));
    // Roots are kept canonical.
    MountedMediaRoots::set(6, {m_Base + "/usb1/../outside/"});
    bool found = false;
    for (const std::string& root : MountedMediaRoots::roots()) {
        found |= root == m_Base + "/outside";
    }
    EXPECT_TRUE(found);
    // A root that leads to the whole file system is dropped.
    ASSERT_EQ(symlink("/", (m_Base + "/all").c_str()), 0);
    MountedMediaRoots::set(6, {m_Base + "/all", "/"});
    EXPECT_FALSE(MountedMediaRoots::confine("/etc/hostname", resolved));
    EXPECT_FALSE(MountedMediaRoots::confine(m_Base + "/outside/c.mp3", resolved));
}

TEST_F(MountedRootsFixture, MountPathsAreCheckedByTextAndGoOnAsTheirRealFolder)
{
    char real[PATH_MAX];
    ASSERT_NE(nullptr, ::realpath(m_Base.c_str(), real));
    const std::string base = real;
    ASSERT_EQ(0, mkdir((m_Base + "/..sd1").c_str(), 0755));
    ASSERT_EQ(0, symlink("/", (m_Base + "/all").c_str()));
    ASSERT_EQ(0, symlink("usb1", (m_Base + "/card").c_str()));
    ASSERT_EQ(0, mkfifo((m_Base + "/pipe").c_str(), 0644));
    struct Case {
        std::string path;
        std::string normalised;  // empty: refused
    } cases[] = {
        {m_Base + "/usb1", base + "/usb1"},
        {"/" + m_Base + "//./usb1/", base + "/usb1"},
        // A name that only begins with two dots is a name.
        {m_Base + "/..sd1", base + "/..sd1"},
        // A link to a folder goes on as that folder.
        {m_Base + "/card", base + "/usb1"},
        {m_Base + "/usb1/out", base + "/outside"},
        // Refused by the text.
        {"/", ""},
        {"//", ""},
        {"/./", ""},
        {"", ""},
        {"../x", ""},
        {"media/sd1", ""},
        {m_Base + "/usb1/../usb10", ""},
        {m_Base + "/..", ""},
        {std::string("/media\0/x", 9), ""},
        // Refused by the real path: the whole file system, no folder, none.
        {"/proc/self/root", ""},
        {m_Base + "/all", ""},
        {m_Base + "/all/.", ""},
        {m_Base + "/pipe", ""},
        {m_Base + "/usb1/a.mp3", ""},
        {m_Base + "/missing", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string normalised = "unchanged";
        EXPECT_EQ(!c.normalised.empty(), MountedMediaRoots::normaliseMountPath(c.path, normalised));
        EXPECT_EQ(c.normalised.empty() ? "unchanged" : c.normalised, normalised);
    }
}

// Reads what a descriptor holds and closes it; "-" for a failed open.
std::string readAndClose(int fd)
{
    if (fd < 0) {
        return "-";
    }
    char buffer[16] = {};
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    return got < 0 ? "?" : std::string(buffer, static_cast<size_t>(got));
}

// Every open of a medium's file or folder keeps to the root its path names,
// checked on the node opened: links and ".." that lead out of it, into the
// folder of another device included, paths under no root, and nodes that are
// no regular file are refused; links within the medium open.
TEST_F(MountedRootsFixture, OpensOnlyWhatLiesWithinTheRootAPathNames)
{
    ASSERT_EQ(0, mkdir((m_Base + "/usb1/sub").c_str(), 0755));
    std::ofstream(m_Base + "/usb1/sub/d.mp3") << "d";
    std::ofstream(m_Base + "/outside/d.mp3") << "secret";
    ASSERT_EQ(0, symlink("a.mp3", (m_Base + "/usb1/in.mp3").c_str()));
    ASSERT_EQ(0, symlink((m_Base + "/usb1/a.mp3").c_str(), (m_Base + "/usb1/absolute.mp3").c_str()));
    ASSERT_EQ(0, symlink("../outside/c.mp3", (m_Base + "/usb1/c.mp3").c_str()));
    ASSERT_EQ(0, symlink("../usb10/b.mp3", (m_Base + "/usb1/other.mp3").c_str()));
    ASSERT_EQ(0, mkfifo((m_Base + "/usb1/pipe.mp3").c_str(), 0644));
    MountedMediaRoots::set(5, {m_Base + "/usb1"});
    MountedMediaRoots::set(6, {m_Base + "/usb10"});
    struct Case {
        const char* path;
        bool folder;
        int error;  // 0: opens
        const char* content;
    } cases[] = {
        {"/usb1/a.mp3", false, 0, "x"},
        {"/usb1/in.mp3", false, 0, "x"},
        {"/usb1/absolute.mp3", false, 0, "x"},
        {"/usb1/./sub/../a.mp3", false, 0, "x"},
        {"/usb10/b.mp3", false, 0, "x"},
        {"/usb1/c.mp3", false, EACCES, "-"},            // a link out of the medium
        {"/usb1/out/d.mp3", false, EACCES, "-"},        // through a folder link out of it
        {"/usb1/../outside/c.mp3", false, EACCES, "-"}, // ".." out of it
        {"/usb1/../usb10/b.mp3", false, EACCES, "-"},   // into another device's root
        {"/usb1/other.mp3", false, EACCES, "-"},
        {"/outside/c.mp3", false, EACCES, "-"},         // under no root
        {"/usb1/missing.mp3", false, ENOENT, "-"},
        {"/usb1/sub", false, EINVAL, "-"},
        {"/usb1/pipe.mp3", false, EINVAL, "-"},          // refused, never waited for
        {"/usb1", true, 0, ""},
        {"/usb1/sub", true, 0, ""},
        {"/usb1/out", true, EACCES, "-"},
        {"/usb1/a.mp3", true, ENOTDIR, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.folder ? " (folder)" : ""));
        int error = 0;
        const int fd = c.folder ? MountedMediaRoots::openFolder(m_Base + c.path, error)
                                : MountedMediaRoots::openFile(m_Base + c.path, error);
        EXPECT_EQ(c.error == 0, fd >= 0);
        if (c.error != 0) {
            EXPECT_EQ(c.error, error);
        }
        if (c.folder) {
            EXPECT_EQ(c.content, fd < 0 ? std::string("-") : std::string());
            if (fd >= 0) {
                ::close(fd);
            }
        } else {
            EXPECT_EQ(c.content, readAndClose(fd));
        }
    }

    // Swapped after the medium was read: the file and the folder now lead
    // out of it.
    ASSERT_EQ(0, rename((m_Base + "/usb1/sub").c_str(), (m_Base + "/usb1/sub.old").c_str()));
    ASSERT_EQ(0, symlink("../outside", (m_Base + "/usb1/sub").c_str()));
    ASSERT_EQ(0, unlink((m_Base + "/usb1/a.mp3").c_str()));
    ASSERT_EQ(0, symlink("../outside/d.mp3", (m_Base + "/usb1/a.mp3").c_str()));
    int error = 0;
    EXPECT_EQ("-", readAndClose(MountedMediaRoots::openFile(m_Base + "/usb1/sub/d.mp3", error)));
    EXPECT_EQ("-", readAndClose(MountedMediaRoots::openFile(m_Base + "/usb1/a.mp3", error)));
    EXPECT_EQ("-", readAndClose(MountedMediaRoots::openFile(m_Base + "/usb1/in.mp3", error)));
    EXPECT_EQ(-1, MountedMediaRoots::openFolder(m_Base + "/usb1/sub", error));
    EXPECT_EQ(EACCES, error);

    // The medium removed meanwhile: nothing of it opens any more.
    MountedMediaRoots::clear(6);
    EXPECT_EQ("-", readAndClose(MountedMediaRoots::openFile(m_Base + "/usb10/b.mp3", error)));
    EXPECT_EQ(EACCES, error);
}

// A root registered through a link (as a tool may give its folder) is named
// by that text too; what opens must still lie within its real folder. The
// Within forms keep to the folder they are given (a partition's mount path),
// which must be a registered root or a folder of one.
TEST_F(MountedRootsFixture, RootsNamedThroughALinkAndGivenRootsKeepTheSameRule)
{
    ASSERT_EQ(0, symlink("usb1", (m_Base + "/stick").c_str()));
    MountedMediaRoots::set(5, {m_Base + "/stick/"});
    int error = 0;
    EXPECT_EQ("x", readAndClose(MountedMediaRoots::openFile(m_Base + "/stick/a.mp3", error)));
    EXPECT_EQ("x", readAndClose(MountedMediaRoots::openFile(m_Base + "/usb1/a.mp3", error)));
    EXPECT_EQ("-", readAndClose(MountedMediaRoots::openFile(m_Base + "/stick/out/c.mp3", error)));
    EXPECT_EQ("x", readAndClose(MountedMediaRoots::openFileWithin(m_Base + "/usb1/a.mp3", m_Base + "/stick", error)));
    MountedMediaRoots::clear(5);
    // A folder that is no mounted medium keeps nothing open.
    EXPECT_EQ("-", readAndClose(MountedMediaRoots::openFileWithin(m_Base + "/usb1/a.mp3", m_Base + "/usb1", error)));
    EXPECT_EQ(EACCES, error);

    ASSERT_EQ(0, mkdir((m_Base + "/usb1/sub").c_str(), 0755));
    std::ofstream(m_Base + "/usb1/sub/d.mp3") << "d";
    MountedMediaRoots::set(5, {m_Base + "/usb1"});
    const struct {
        const char* path;
        const char* root;
        const char* content;
    } cases[] = {
        {"/usb1/a.mp3", "/usb1", "x"},
        {"/usb1/a.mp3", "/usb1/", "x"},
        {"/usb1/sub/d.mp3", "/usb1/sub", "d"},  // a folder of the medium
        {"/usb1/out/c.mp3", "/usb1", "-"},      // a link out of it
        {"/usb10/b.mp3", "/usb1", "-"},
        {"/usb1/a.mp3", "/usb1/sub", "-"},      // beside the folder given
        {"/usb1/out/c.mp3", "/usb1/out", "-"},  // a folder that leads out of the medium
        {"/usb1/a.mp3", "/gone", "-"},
        {"/usb10/b.mp3", "/usb10", "-"},        // no registered root
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " within " + c.root);
        EXPECT_EQ(c.content, readAndClose(MountedMediaRoots::openFileWithin(m_Base + c.path, m_Base + c.root, error)));
        std::string resolved;
        EXPECT_EQ(c.content[0] != '-', MountedMediaRoots::confineWithin(m_Base + c.path, m_Base + c.root, resolved));
    }
    const int folder = MountedMediaRoots::openFolderWithin(m_Base + "/usb1/sub", m_Base + "/usb1", error);
    EXPECT_GE(folder, 0);
    if (folder >= 0) {
        ::close(folder);
    }
    EXPECT_EQ(-1, MountedMediaRoots::openFolderWithin(m_Base + "/usb1/out", m_Base + "/usb1", error));
}

// The real path of a medium is noted when it is registered and not looked up
// again: the mount folder, or the folder above it, swapped for a link to
// another folder after the medium was listed leads no open of either form,
// and no check, into that folder; the medium put back opens again.
TEST_F(MountedRootsFixture, AMountFolderOrItsParentSwappedForALinkLeadsNowhere)
{
    for (const char* folder : {"/parent/m/A", "/OUT/A", "/OUT/m/A"}) {
        std::filesystem::create_directories(m_Base + folder);
    }
    std::ofstream(m_Base + "/parent/m/A/pl.m3u") << "in";
    std::ofstream(m_Base + "/OUT/A/pl.m3u") << "OUT";
    std::ofstream(m_Base + "/OUT/m/A/pl.m3u") << "OUT";
    const std::string root = m_Base + "/parent/m";
    const std::string list = root + "/A/pl.m3u";
    std::string noted;
    ASSERT_TRUE(MountedMediaRoots::realPath(root, noted));
    MountedMediaRoots::set(6, {root});
    // Each open as the tree, tag, cover and picture readers make it: its
    // content, or "-".
    const auto opens = [&] {
        int error = 0;
        std::string resolved;
        const int fileFolder = MountedMediaRoots::openFolder(root + "/A", error);
        const int withinFolder = MountedMediaRoots::openFolderWithin(root + "/A", root, error);
        const std::string seen[] = {
            readAndClose(MountedMediaRoots::openFile(list, error)),
            readAndClose(MountedMediaRoots::openFileWithin(list, root, error)),
            fileFolder < 0 ? "-" : "folder",
            withinFolder < 0 ? "-" : "folder",
            MountedMediaRoots::confine(list, resolved) ? resolved : "-",
            MountedMediaRoots::confineWithin(list, root, resolved) ? resolved : "-",
        };
        for (int fd : {fileFolder, withinFolder}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        std::string all;
        for (const std::string& s : seen) {
            all += s + " ";
        }
        return all;
    };
    const std::string mounted = "in in folder folder " + noted + "/A/pl.m3u " + noted + "/A/pl.m3u ";
    ASSERT_EQ(mounted, opens());
    // m -> OUT leads the list's path to OUT/A/pl.m3u; parent -> OUT to
    // OUT/m/A/pl.m3u.
    const std::string out = m_Base + "/OUT";
    for (const char* swapped : {"/parent/m", "/parent"}) {
        SCOPED_TRACE(swapped);
        const std::string path = m_Base + swapped;
        ASSERT_EQ(0, rename(path.c_str(), (path + ".real").c_str()));
        ASSERT_EQ(0, symlink(out.c_str(), path.c_str()));
        EXPECT_EQ("- - - - - - ", opens());
        std::string real;
        EXPECT_TRUE(MountedMediaRoots::realRootOf(root, real));
        EXPECT_EQ(noted, real);
        ASSERT_EQ(0, unlink(path.c_str()));
        ASSERT_EQ(0, rename((path + ".real").c_str(), path.c_str()));
        EXPECT_EQ(mounted, opens());
    }
}

TEST_F(MountedRootsFixture, SettersAndReadersOnManyThreads)
{
    std::thread writer([this] {
        for (int i = 0; i < 500; ++i) {
            MountedMediaRoots::set(6, {m_Base + (i % 2 ? "/usb1" : "/usb10")});
            MountedMediaRoots::clear(6);
        }
    });
    MountedMediaRoots::set(5, {m_Base + "/usb1"});
    std::string resolved;
    for (int i = 0; i < 500; ++i) {
        EXPECT_TRUE(MountedMediaRoots::confine(m_Base + "/usb1/a.mp3", resolved));
        EXPECT_FALSE(MountedMediaRoots::confine(m_Base + "/outside/c.mp3", resolved));
    }
    writer.join();
}

}
}}}
