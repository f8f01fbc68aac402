#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace qrn { namespace test {

TEST(ToolHelp, EveryToolPrintsItsUsageAndExitsWithZero)
{
    // Every program the build puts into bin/, so that a new tool is covered
    // without being listed here.
    std::vector<std::vector<std::string>> tools = {{"python3", QRN_SOURCE_DIR "/tools/hmipeer/qrn-hmipeer"},
                                                   {"python3", QRN_SOURCE_DIR "/tools/hmi/qrn-hmi"}};
    for (const auto& entry : std::filesystem::directory_iterator(QRN_BINARY_DIR "/bin")) {
        // media is the process, not a tool: its command line knows no --help
        // (an unknown argument ends it with exit code 1, as its own test checks).
        if (entry.is_regular_file() && ::access(entry.path().c_str(), X_OK) == 0 &&
            entry.path().filename() != "media") {
            tools.push_back({entry.path().string()});
        }
    }
    ASSERT_GE(tools.size(), 7u);
    for (std::vector<std::string> argv : tools) {
        argv.push_back("--help");
        ChildProcess tool(argv);
        std::string line, output;
        while (tool.readLine(line, 10000)) {
            output += line + "\n";
        }
        EXPECT_EQ(0, tool.wait(10000)) << argv[argv.size() - 2];
        EXPECT_NE(std::string::npos, output.find("usage:")) << argv[argv.size() - 2] << ": " << output;
    }
}

}}
