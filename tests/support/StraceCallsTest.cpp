// The trace reader on strace's own forms: padded thread ids, a call split by
// another thread's call, and a split whose end never came.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/StraceCalls.h"

namespace qrn { namespace test {

TEST(StraceCallsTest, SplitCallsAreJoinedAtTheirEndWithTheirThread)
{
    std::istringstream trace("4711  openat(AT_FDCWD, \"/m\", O_RDONLY) = 3\n"
                             "4711  fsync(3 <unfinished ...>\n"
                             "4712  write(2, \"x\", 1) = 1\n"
                             "4711  <... fsync resumed>) = 0\n"
                             "4712  close(5 <unfinished ...>\n"
                             "\n");
    const std::vector<TracedCall> calls = readTracedCalls(trace);
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ("4711", calls[0].tid);
    EXPECT_EQ("3", calls[0].result());
    EXPECT_EQ("4712", calls[1].tid);
    EXPECT_EQ("write(2, \"x\", 1) = 1", calls[1].text);
    EXPECT_EQ("4711", calls[2].tid);
    EXPECT_EQ("fsync(3) = 0", calls[2].text);
    EXPECT_EQ("0", calls[2].result());
    EXPECT_EQ("", (TracedCall{"1", "exit_group(0)"}).result());
}

}}
