#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace qrn { namespace test {

TEST(ToolHelp, EveryToolPrintsItsUsageAndExitsWithZero)
{
    const std::vector<std::vector<std::string>> tools = {
        {QRN_BINARY_DIR "/bin/mpegdecode"},
        {QRN_BINARY_DIR "/bin/mediaplay"},
        {QRN_BINARY_DIR "/bin/upnpdiscover"},
        {QRN_BINARY_DIR "/bin/audiosvc"},
        {QRN_BINARY_DIR "/bin/qrn-commgr"},
        {QRN_BINARY_DIR "/bin/qrn-comtool"},
        {"python3", QRN_SOURCE_DIR "/tools/hmipeer/qrn-hmipeer"},
    };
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
