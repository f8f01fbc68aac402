// The shuffleorder tool: its output is the database shuffle's order (every
// index once per cycle, no repeat at the boundary); bad arguments give the
// usage and exit code 2.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/media/decoder/mp3/CommandOutput.h"

namespace {

const std::string TOOL = std::string(QRN_BINARY_DIR) + "/bin/shuffleorder";

std::vector<unsigned> run(const std::string& args)
{
    std::istringstream out(qrn::test::captureCommand(TOOL + " " + args));
    std::vector<unsigned> v;
    unsigned x;
    while (out >> x)
        v.push_back(x);
    return v;
}

}

TEST(ShuffleOrderTool, PrintsTwoCyclesOfTheOrder)
{
    std::vector<unsigned> order = run("12345 10 20");
    ASSERT_EQ(20u, order.size());
    std::set<unsigned> first(order.begin(), order.begin() + 10);
    std::set<unsigned> second(order.begin() + 10, order.end());
    EXPECT_EQ(10u, first.size());
    EXPECT_EQ(10u, second.size());
    EXPECT_EQ(9u, *first.rbegin());
    EXPECT_NE(order[9], order[10]);
    // The same seed gives the same order.
    EXPECT_EQ(order, run("12345 10 20"));
}

TEST(ShuffleOrderTool, BadArgumentsAndAnEmptyList)
{
    EXPECT_EQ(2, WEXITSTATUS(std::system((TOOL + " 1 x >/dev/null 2>&1").c_str())));
    EXPECT_EQ(2, WEXITSTATUS(std::system((TOOL + " >/dev/null 2>&1").c_str())));
    EXPECT_EQ(1, WEXITSTATUS(std::system((TOOL + " 1 0 1 >/dev/null 2>&1").c_str())));
}
