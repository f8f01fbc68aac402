/*
 * Checks two helpers of the test support: the lookup of test data through an environment variable,
 * with its error text, and child processes whose output is read from a pipe or collected in a
 * file.
 */
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>

#include "tests/support/ChildProcess.h"

namespace qrn { namespace test {

TEST(TestDataTest, FolderComesFromTheVariableAndAMissingFileSaysWhatToSet)
{
    TempDir dir;
    std::ofstream(dir.path() + "/present.bin") << "x";
    ::setenv("QRN_TESTDATA_DIR", dir.path().c_str(), 1);
    EXPECT_EQ(dir.path() + "/present.bin", testDataPath("present.bin"));
    try {
        testDataPath("absent.bin");
        ADD_FAILURE() << "a missing file must throw";
    } catch (const std::runtime_error& e) {
        std::string text = e.what();
        // The message must name both the full path tried and the variable to set.
        EXPECT_NE(std::string::npos, text.find(dir.path() + "/absent.bin")) << text;
        EXPECT_NE(std::string::npos, text.find("QRN_TESTDATA_DIR")) << text;
    }
    ::unsetenv("QRN_TESTDATA_DIR");
}

TEST(ChildProcessTest, OutputGoesToThePipeOrToAFile)
{
    ChildProcess piped({"sh", "-c", "echo one; echo two >&2"});
    std::string line;
    // The child's stderr is not redirected here, and only "one" may arrive as the line read.
    ASSERT_TRUE(piped.readLine(line, 5000));
    EXPECT_EQ("one", line);
    EXPECT_EQ(0, piped.wait(5000));

    TempDir dir;
    std::string log = dir.path() + "/log";
    // The sleep keeps the child alive long enough for the isRunning check below.
    ChildProcess logged({"sh", "-c", "echo out; echo err >&2; sleep 0.2"}, {}, log, log);
    EXPECT_TRUE(logged.isRunning());
    EXPECT_EQ(0, logged.wait(5000));
    EXPECT_FALSE(logged.isRunning());
    // Both streams share one file, and neither may overwrite the other's text.
    EXPECT_EQ("out\nerr\n", readFile(log));
}

}}
