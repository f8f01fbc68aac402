// picstore as the HMI's requests from the command line: the answers it
// prints, the index file's bytes (xxd), the stored PNGs (identify,
// pngcheck), old locators refused, the exit codes; a FIFO refused at once;
// and an index file that still loads whole after imports killed with
// SIGKILL at any moment.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace qrn { namespace test {

namespace {

const std::string PICSTORE = std::string(QRN_BINARY_DIR) + "/bin/picstore";

std::string shell(const std::string& command)
{
    const ProgramOutput o = runToEnd({"sh", "-c", command}, {}, 20000);
    std::string text;
    for (const std::string& line : o.lines) {
        text += (text.empty() ? "" : "\n") + line;
    }
    return text;
}

// The lines of the tool's own answers, without the store's log lines
// ("HMI -> PS.call(...)", then its steps indented); on a pipe they carry no
// colour sequence.
std::vector<std::string> answers(const ProgramOutput& o)
{
    std::vector<std::string> lines;
    for (const std::string& line : o.lines) {
        EXPECT_EQ(line.find('\033'), std::string::npos) << line;
        if (line.compare(0, 7, "HMI -> ") != 0 && line.compare(0, 2, "  ") != 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

class PicstoreTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ("", shell("cd " + media.path() + " && ffmpeg -v error -y -f lavfi -i testsrc=s=1000x500 "
                            "-frames:v 1 wide.jpg"));
    }
    ProgramOutput picstore(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{PICSTORE, "--dir", store()};
        argv.insert(argv.end(), args.begin(), args.end());
        return runToEnd(argv, {"QRN_ROOT=" + root.path()}, 60000, root.path() + "/picstore.log");
    }
    std::string store() const { return root.path() + "/store"; }
    std::string stored(int slot, int generation) const
    {
        return "SALT#" + std::to_string(generation) + "#" + store() + "/f000" + std::to_string(slot);
    }

    TempDir root;
    TempDir media;
};

}

TEST_F(PicstoreTool, AnswersAsTheStoreServiceDoes)
{
    ProgramOutput o = picstore({"import", "3", media.path() + "/wide.jpg"});
    EXPECT_EQ(0, o.exitCode);
    EXPECT_EQ(std::vector<std::string>{"result 0 " + stored(0, 1)}, answers(o));
    EXPECT_EQ("160x80", shell("identify -format '%wx%h\\n' " + store() + "/f0000"));
    EXPECT_EQ(0, runToEnd({"pngcheck", "-q", store() + "/f0000"}, {}, 10000).exitCode);
    // Magic, version 2, 400 records; slot 0 {1, 3, 1}; 4812 bytes.
    EXPECT_EQ("aad7f616020000009001000001000000030000000100000000000000",
              shell("xxd -p -l 28 " + store() + "/index.dat"));
    EXPECT_EQ("4812", shell("stat -c %s " + store() + "/index.dat"));
    struct stat st;
    ASSERT_EQ(0, ::stat(store().c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 0777);

    o = picstore({"ref", stored(0, 1), "+1"});
    EXPECT_EQ(std::vector<std::string>{"refcount 2"}, answers(o));
    o = picstore({"ref", stored(0, 2), "+1"});
    EXPECT_EQ(std::vector<std::string>{"no slot"}, answers(o));
    EXPECT_EQ(1, o.exitCode);
    EXPECT_EQ(std::vector<std::string>{"0 2 3 1 " + stored(0, 1)}, answers(picstore({"list"})));
    picstore({"ref", stored(0, 1), "-1"});
    o = picstore({"ref", stored(0, 1), "-1"});
    EXPECT_EQ(std::vector<std::string>{"refcount 0"}, answers(o));
    EXPECT_TRUE(answers(picstore({"list"})).empty());

    // The slot again, in its next generation; the old locator is no picture.
    EXPECT_EQ(std::vector<std::string>{"result 0 " + stored(0, 2)},
              answers(picstore({"import", "4", media.path() + "/wide.jpg"})));
    EXPECT_EQ(std::vector<std::string>{"count 0"}, answers(picstore({"delete", stored(0, 1)})));
    EXPECT_EQ(std::vector<std::string>{"count 0"},
              answers(picstore({"delete", "--context", "3", stored(0, 2)})));
    EXPECT_EQ((std::vector<std::string>{"deleted " + stored(0, 2), "count 1"}),
              answers(picstore({"delete-all", "4"})));
    EXPECT_EQ(std::vector<std::string>{"reset 0"}, answers(picstore({"reset"})));

    o = picstore({"import", "1", "wide.jpg"});
    EXPECT_EQ(std::vector<std::string>{"result 2 -"}, answers(o));
    EXPECT_EQ(1, o.exitCode);
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"import", "x", "/a.jpg"}, {"ref", "a", "+2"}, {"list", "x"}, {"frob"}}) {
        EXPECT_EQ(2, picstore(bad).exitCode) << bad[0];
    }
}

TEST_F(PicstoreTool, NodesThatAreNoFileFailTheImportAtOnce)
{
    // Opening a FIFO without a writer would block the store's worker, and
    // the tool would never answer nor end.
    ASSERT_EQ("", shell("cd " + media.path() + " && mkfifo p.jpg && ln -s p.jpg link.jpg"));
    for (const char* name : {"p.jpg", "link.jpg"}) {
        const ProgramOutput o = runToEnd({PICSTORE, "--dir", store(), "import", "1", media.path() + "/" + name},
                                         {"QRN_ROOT=" + root.path()}, 10000, root.path() + "/fifo.log");
        EXPECT_EQ(std::vector<std::string>{"result 2 -"}, answers(o)) << name;
        EXPECT_EQ(1, o.exitCode) << name;
        EXPECT_NE(std::string::npos, shell("cat " + root.path() + "/fifo.log").find("no regular file")) << name;
    }
    EXPECT_EQ(std::vector<std::string>{"result 0 " + stored(0, 1)},
              answers(picstore({"import", "1", media.path() + "/wide.jpg"})));
}

TEST_F(PicstoreTool, IndexFileLoadsWholeAfterImportsKilledAnyMoment)
{
    ASSERT_EQ(0, picstore({"import", "1", media.path() + "/wide.jpg"}).exitCode);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        ChildProcess child({PICSTORE, "--dir", store(), "import", "2", media.path() + "/wide.jpg"},
                           {"QRN_ROOT=" + root.path()}, root.path() + "/killed.log");
        // Killed after a varying number of its lines: at the request, or
        // once the worker answered (while the table may be written).
        std::string line;
        for (int lines = 0; lines < round % 3 && child.readLine(line, 20000); ++lines) {
        }
        child.signal(SIGKILL);
        child.wait(20000);
        const std::string size = shell("stat -c %s " + store() + "/index.dat");
        EXPECT_EQ("4812", size);
        EXPECT_EQ("aad7f61602000000", shell("xxd -p -l 8 " + store() + "/index.dat"));
        const ProgramOutput list = picstore({"list"});
        EXPECT_EQ(0, list.exitCode);
        ASSERT_FALSE(list.lines.empty());
        EXPECT_EQ("0 1 1 1 " + stored(0, 1), list.lines[0]);
    }
}

}}
