// The tablet browser's commands in the network task, with the worker held
// busy so that a folder stays loading: what each command answers while it
// loads, the completions it owes, and a server that is gone when the task
// runs, and folders that claim more than they deliver. (Folders of a real
// server: the netplay tests against minidlna.)
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/media/network/DeviceInfo.h"
#include "app/media/network/ServerInstance.h"
#include "app/media/network/ServerList.h"
#include "tests/app/media/network/FakeContentDirectory.h"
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

// A tablet whose folders claim more than they deliver: "s" claims 100
// children and delivers 20, "e" claims 7 and delivers none. The list ends
// where the delivery ends, so that the HMI, which asks again after every
// completion, is not sent fetching for ever.
TEST_F(TabletBrowserTest, FolderEndsWhereTheServerStopsDelivering)
{
    auto answer = [](const std::string& id, bool, uint32_t start, uint32_t count, std::string& body,
                     uint32_t& total) {
        total = id == "s" ? 100 : 7;
        for (uint32_t n = start; id == "s" && n < 20 && n - start < count; ++n)
            body += test::FakeContentDirectory::object("s" + std::to_string(n), "s",
                                                       "object.item.audioItem.musicTrack", "T");
    };
    ASSERT_TRUE(m_Harness.runOnTask([&](TaskContext& context, NetworkTask& task) {
        task.getServerList(context).addInstance(
            context, new ServerInstance(DeviceInfo(0xA, 1, "Tablet", "uuid:tablet"),
                                        new test::FakeContentDirectory(answer), true));
    }));
    const auto settle = [&](int32_t id, const RpcBuffer& arguments, int32_t completion) {
        const size_t from = m_Harness.messages().size();
        std::string answer = reply(id, arguments);
        if (answer != "01000000")
            return answer;
        EXPECT_TRUE(m_Harness.runUntil(
            [&] { return browserMessages(from) == std::vector<int32_t>{completion}; }, 10000))
            << "command " << id;
        return reply(id, arguments);
    };
    EXPECT_EQ("00000000", settle(2200, path(2, {"A.1", "s"}), 2200));
    EXPECT_EQ("64000000", reply(2201));
    // Position 20 lies beyond what the server delivers: the fetch comes back
    // empty and the folder ends at 20.
    EXPECT_EQ("-", settle(2202, position(20), 2201));
    EXPECT_EQ("14000000", reply(2201));
    EXPECT_EQ("-", reply(2202, position(50)));
    // The last delivered entry is still there (status 0 and its record).
    EXPECT_EQ("00000000", settle(2202, position(19), 2201).substr(0, 8));

    EXPECT_EQ("00000000", settle(2200, path(2, {"A.1", "e"}), 2200));
    EXPECT_EQ("00000000", reply(2201));
    EXPECT_EQ("-", reply(2202, position(0)));
}

// A folder the tablet fails to deliver (every Browse faults, as an answer
// past the local size limit does) is not opened as an empty folder: the
// browser reports it lost (2203) before the owed completion, and holds no
// folder.
TEST_F(TabletBrowserTest, AFolderThatCannotBeReadIsLost)
{
    auto failing = [](const std::string&, bool, uint32_t, uint32_t, std::string&, uint32_t&) {
        throw qrn::media::upnp::soap::Fault(qrn::media::upnp::soap::Fault::OUT_OF_MEMORY);
    };
    ASSERT_TRUE(m_Harness.runOnTask([&](TaskContext& context, NetworkTask& task) {
        task.getServerList(context).addInstance(
            context, new ServerInstance(DeviceInfo(0xA, 1, "Tablet", "uuid:tablet"),
                                        new test::FakeContentDirectory(failing), true));
    }));
    const size_t from = m_Harness.messages().size();
    EXPECT_EQ("01000000", reply(2200, path(1, {"A.1"})));
    ASSERT_TRUE(m_Harness.runUntil([&] { return browserMessages(from).size() >= 2; }, 10000));
    m_Harness.runFor(200);
    EXPECT_EQ((std::vector<int32_t>{2203, 2200}), browserMessages(from));
    EXPECT_EQ("00000000", reply(2201));
    EXPECT_EQ("-", reply(2202, position(0)));
}
