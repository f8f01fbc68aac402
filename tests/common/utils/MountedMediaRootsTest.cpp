#include "common/utils/MountedMediaRoots.h"
#include "tests/support/TempDirs.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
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
