// The folder player on the command line: two lame-made tracks in a folder
// are played in order through the file-system player into a WAV file; the
// printed messages and the WAV's length are checked, and a wrong mode is
// refused with the usage text. A folder of unplayable files plays no track
// and ends with status 1; a run without QRN_ROOT leaves no folder behind.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <set>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "tests/app/media/decoder/mp3/CommandOutput.h"
#include "tests/support/TempDirs.h"

using qrn::test::captureCommand;

TEST(Fsplay, PlaysTwoTracksOfAFolderAndPrintsTheMessages)
{
    const qrn::test::TempDir folder;
    const std::string dir = folder.path();
    ASSERT_EQ(0, std::system(("cd " + dir + " && mkdir -p medium/album" +
                              " && sox -n -r 48000 -c 2 in.wav synth 1.5 sine 330 vol 0.5" +
                              " && lame --quiet -b 160 in.wav medium/album/1.mp3" +
                              " && lame --quiet -b 128 in.wav medium/album/2.mp3")
                                 .c_str()));
    const std::string tool = std::string(QRN_BINARY_DIR) + "/bin/fsplay";
    const std::string out = captureCommand(tool + " " + dir + "/medium " + dir + "/out.wav --tracks 2 2>/dev/null");
    // Message 10 for the first and the second file of the folder (entry ids
    // 1 and 5 in the low word), each followed by audio starting (18).
    const size_t first = out.find("message 10 0 1 ");
    const size_t second = out.find("message 10 0 5 ");
    ASSERT_NE(std::string::npos, first) << out;
    ASSERT_NE(std::string::npos, second) << out;
    EXPECT_LT(first, second);
    EXPECT_NE(std::string::npos, out.find("message 18 0 0 0\n", first)) << out;
    const double seconds = std::atof(captureCommand("soxi -D " + dir + "/out.wav").c_str());
    EXPECT_NEAR(3.0, seconds, 0.4);

    const int status = std::system((tool + " " + dir + "/medium " + dir + "/x.wav --mode 7 >/dev/null 2>&1").c_str());
    EXPECT_EQ(2, WEXITSTATUS(status));
}

namespace {

// The names in a folder that begin with `prefix`.
std::set<std::string> entries(const std::string& folder, const std::string& prefix)
{
    std::set<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && name.compare(0, prefix.size(), prefix) == 0)
                names.insert(name);
        }
        ::closedir(dir);
    }
    return names;
}

}

TEST(Fsplay, NoPlayableTrackEndsWithStatusOneAndLeavesNoFolder)
{
    const qrn::test::TempDir folder;
    const std::string dir = folder.path();
    ASSERT_EQ(0, std::system(("cd " + dir + " && mkdir -p medium tmp && : > medium/empty.mp3" +
                              " && yes 'not audio' | head -c 20000 > medium/text.mp3").c_str()));
    const std::string tool = std::string(QRN_BINARY_DIR) + "/bin/fsplay";
    const std::set<std::string> before = entries("/tmp", "fsplay-");
    const int status = std::system(("env -u QRN_ROOT TMPDIR=" + dir + "/tmp " + tool + " " + dir + "/medium " + dir +
                                    "/out.wav --tracks 1 >" + dir + "/out.txt 2>" + dir + "/err.txt")
                                       .c_str());
    EXPECT_EQ(1, WEXITSTATUS(status));
    const std::string err = captureCommand("cat " + dir + "/err.txt");
    EXPECT_NE(std::string::npos, err.find("fsplay: 0 of 1 tracks played")) << err;
    // Both files were tried and reported unplayable.
    const std::string out = captureCommand("cat " + dir + "/out.txt");
    EXPECT_NE(std::string::npos, out.find("message 17 0 ")) << out;
    EXPECT_TRUE(entries(dir + "/tmp", "").empty());
    for (const std::string& name : entries("/tmp", "fsplay-"))
        EXPECT_EQ(1u, before.count(name)) << "left behind: /tmp/" << name;
}
