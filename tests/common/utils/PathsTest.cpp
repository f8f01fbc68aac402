#include "common/utils/Paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/utils/FileName.h"
#include "tests/support/TempDirs.h"

namespace qrn { namespace common { namespace utils {
namespace {

// Sets QRN_ROOT for one test and restores the old value.
class RootGuard {
public:
    explicit RootGuard(const char* value)
    {
        if (const char* old = std::getenv("QRN_ROOT")) {
            m_Had = true;
            m_Old = old;
        }
        if (value) {
            setenv("QRN_ROOT", value, 1);
        } else {
            unsetenv("QRN_ROOT");
        }
    }
    ~RootGuard()
    {
        if (m_Had) {
            setenv("QRN_ROOT", m_Old.c_str(), 1);
        } else {
            unsetenv("QRN_ROOT");
        }
    }
private:
    bool m_Had = false;
    std::string m_Old;
};

bool isDirectory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(PathsTest, FixedPathsGoBelowTheRootWhenSet)
{
    {
        RootGuard root("/tmp/qrnroot//");
        EXPECT_EQ(Paths::root(), "/tmp/qrnroot");
        EXPECT_EQ(Paths::resolve(Paths::MEDIA), "/tmp/qrnroot/qrn/var/media/");
        EXPECT_EQ(Paths::resolve("relative/file"), "relative/file");
        EXPECT_EQ(Paths::resolve(""), "");
    }
    {
        RootGuard root(nullptr);
        EXPECT_EQ(Paths::root(), "");
        EXPECT_EQ(Paths::resolve(Paths::PICTURE_STORE), "/qrn/var/picturestore");
    }
    {
        RootGuard root("");
        EXPECT_EQ(Paths::resolve(Paths::VAR), "/qrn/var");
    }
}

TEST(PathsTest, MakeDirectoriesMakesParentsAndAcceptsExisting)
{
    qrn::test::TempDir dir;
    const std::string base = dir.path();
    RootGuard root(base.c_str());
    const std::string media = Paths::resolve(Paths::MEDIA);
    EXPECT_TRUE(Paths::makeDirectories(media));
    EXPECT_TRUE(isDirectory(base + "/qrn/var/media"));
    EXPECT_TRUE(Paths::makeDirectories(media));

    const std::string file = base + "/plainfile";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_FALSE(Paths::makeDirectories(file));
    EXPECT_FALSE(Paths::makeDirectories(file + "/below"));
    EXPECT_FALSE(Paths::makeDirectories(""));
}

TEST(PathsTest, FilenameIsThePartAfterTheLastSeparator)
{
    EXPECT_EQ(filename('/', "/qrn/var/media/db.sqlite"), "db.sqlite");
    EXPECT_EQ(filename('/', "plain"), "plain");
    EXPECT_EQ(filename('/', "dir/"), "");
    EXPECT_EQ(filename('\\', "C:\\a\\b.mp3"), "b.mp3");
}

}
}}}
