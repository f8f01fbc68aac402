// The tablet browser's commands in the network task, with the worker held
// busy so that a folder stays loading: what each command answers while it
// loads, the completions it owes, and a server that is gone when the task
// runs. (Folders of a real server: the netplay tests against minidlna.)
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/app/media/network/TaskTestSupport.h"
#include "tools/netplay/NetworkTaskHarness.h"

using qrn::common::ipc::RpcBuffer;
using namespace qrn::halden2::media::network;
using qrn::halden2::media::network::test::hexOf;

namespace {

RpcBuffer path(int32_t count, const std::vector<std::string>& texts)
{
    RpcBuffer b;
    b.storeInt(count);
    for (const std::string& text : texts)
        b.storeString(text);
    return b;
}

RpcBuffer position(int32_t value)
{
    RpcBuffer b;
    b.storeInt(value);
    return b;
}

RpcBuffer tabletText(const std::string& value)
{
    RpcBuffer b;
    b.storeString(value);
    return b;
}

class TabletBrowserTest : public ::testing::Test {
protected:
    TabletBrowserTest() : m_Harness(nullptr, false) {}

    std::string reply(int32_t id, const RpcBuffer& arguments = RpcBuffer())
    {
        RpcBuffer answer;
        if (!m_Harness.call(id, arguments, answer))
            return "no reply";
        return hexOf(answer);
    }
    void holdWorker() { ASSERT_TRUE(m_Gate.hold(m_Harness)); }
    void open() { m_Gate.open(); }
    // The kinds of the tablet browser's messages from `from` on.
    std::vector<int32_t> browserMessages(size_t from)
    {
        std::vector<int32_t> kinds;
        for (size_t n = from; n < m_Harness.messages().size(); ++n)
            if (m_Harness.messages()[n].kind >= 2200 && m_Harness.messages()[n].kind <= 2204)
                kinds.push_back(m_Harness.messages()[n].kind);
        return kinds;
    }

    NetworkTaskHarness m_Harness;
    test::WorkerGate m_Gate;
};

}

TEST_F(TabletBrowserTest, LoadingOwesCompletionsAndAGoneServerIsLost)
{
    // The top level without tablet servers.
    EXPECT_EQ("00000000", reply(2200, path(0, {})));
    EXPECT_EQ("00000000", reply(2201));
    EXPECT_EQ("-", reply(2202, position(0)));
    EXPECT_EQ("-", reply(2203, tabletText("1.0")));

    ASSERT_NO_FATAL_FAILURE(holdWorker());
    const size_t from = m_Harness.messages().size();
    EXPECT_EQ("01000000", reply(2200, path(3, {"7.0", "unused", "64$1"})));
    // While the folder loads: no size yet, everything else owed.
    const struct {
        int32_t id;
        RpcBuffer arguments;
        const char* reply;
    } loading[] = {
        {2201, RpcBuffer(), "00000000"}, {2202, position(5), "01000000"}, {2203, tabletText("64$1$2"), "01000000"},
        {2200, path(1, {"7.0"}), "01000000"}, {2202, position(0), "01000000"},
    };
    for (const auto& c : loading)
        EXPECT_EQ(c.reply, reply(c.id, c.arguments)) << "command " << c.id;
    EXPECT_TRUE(browserMessages(from).empty());

    // The server is not there when the task runs: lost, then each owed
    // completion once.
    open();
    ASSERT_TRUE(m_Harness.runUntil([&] { return browserMessages(from).size() >= 4; }, 10000));
    m_Harness.runFor(200);
    EXPECT_EQ((std::vector<int32_t>{2203, 2200, 2201, 2204}), browserMessages(from));
    EXPECT_EQ("00000000", reply(2201));
    EXPECT_EQ("-", reply(2202, position(0)));

    // A path that lacks its texts leaves the browser idle.
    EXPECT_EQ("00000000", reply(2200, path(2, {"7.0"})));
    EXPECT_EQ("00000000", reply(2201));
}
