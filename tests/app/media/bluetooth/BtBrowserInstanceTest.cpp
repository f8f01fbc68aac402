// A browser instance on its own: the polls of the application against the
// requests it sends and the answers it keeps, as the task drives it.
#include <gtest/gtest.h>

#include <vector>

#include "app/media/bluetooth/BtBrowserInstance.h"
#include "app/media/bluetooth/BtBrowserInstances.h"
#include "common/system/Clock.h"

namespace {

using namespace qrn::halden2::media::bluetooth;
using qrn::common::ipc::RpcBuffer;
using qrn::common::system::Clock;
using qrn::halden2::media::common::AnswerWait;

RpcBuffer ints(std::initializer_list<int32_t> values)
{
    RpcBuffer b;
    for (int32_t v : values) {
        b.storeInt(v);
    }
    return b;
}

RpcBuffer path(const std::vector<int64_t>& uids)
{
    RpcBuffer b;
    b.storeInt(static_cast<int32_t>(uids.size()));
    for (int64_t uid : uids) {
        b.storeInt64(uid);
    }
    return b;
}

MediaElementList items(uint32_t firstIndex, uint32_t count)
{
    MediaElementList list;
    for (uint32_t i = 0; i < count; ++i) {
        list.emplace_back(100 + firstIndex + i, "item", 1, firstIndex + i);
    }
    return list;
}

class BtBrowserInstanceTest : public ::testing::Test {
protected:
    RpcBuffer getEntry(int32_t index)
    {
        RpcBuffer in = ints({index});
        RpcBuffer out;
        m_Instance.getEntry(in, out, m_Sends);
        return out;
    }
    int32_t listPath(const std::vector<int64_t>& uids)
    {
        RpcBuffer in = path(uids);
        RpcBuffer out;
        m_Instance.listPath(in, out, m_Sends);
        return out.getInt();
    }
    const BtBrowsedItemsRequestEvent& itemRequest(size_t i)
    {
        return static_cast<const BtBrowsedItemsRequestEvent&>(*m_Sends.at(i).event);
    }

    BtBrowserInstance m_Instance{3};
    BtSendList m_Sends;
};

TEST_F(BtBrowserInstanceTest, TwoPollsBeforeTheAnswerSendOneRequestThenTheAnswerIsTaken)
{
    EXPECT_EQ(0, getEntry(3).getInt());
    EXPECT_EQ(0, getEntry(3).getInt());
    ASSERT_EQ(1u, m_Sends.size());
    EXPECT_EQ(QRNEVENT_BLUETOOTH_MEDIA_REQUEST_BROWSED_ITEMS, m_Sends[0].event->getEventId());
    EXPECT_EQ(3u, itemRequest(0).getData1());
    EXPECT_EQ(3u, itemRequest(0).getData2());
    EXPECT_EQ(3u, itemRequest(0).getData3());
    EXPECT_EQ(BtPendingSend::m_Items, m_Sends[0].machine);
    ASSERT_TRUE(m_Instance.onBrowsedItems(items(3, 1)));
    RpcBuffer entry = getEntry(3);
    EXPECT_EQ(1, entry.getInt());
    EXPECT_EQ(103, entry.getInt64());
    EXPECT_EQ("item", entry.getString());
    EXPECT_EQ("item", entry.getString());
    EXPECT_EQ(3, entry.getInt());
    EXPECT_EQ(0u, entry.getRemaining());
    EXPECT_TRUE(m_Instance.itemMachine().isIdle());
}

TEST_F(BtBrowserInstanceTest, AnAnswerForAnotherIndexIsDroppedByANewRequest)
{
    getEntry(3);
    m_Instance.onBrowsedItems(items(3, 1));
    EXPECT_EQ(0, getEntry(4).getInt());
    ASSERT_EQ(2u, m_Sends.size());
    EXPECT_EQ(4u, itemRequest(1).getData2());
    EXPECT_TRUE(m_Instance.itemMachine().isRequested());
}

TEST_F(BtBrowserInstanceTest, AnAnswerNobodyAskedForIsRefused)
{
    EXPECT_FALSE(m_Instance.onBrowsedItems(items(0, 1)));
    EXPECT_TRUE(m_Instance.itemMachine().isIdle());
}

TEST_F(BtBrowserInstanceTest, PathRequestedThenThereAndAnEmptyPathIsAlwaysThere)
{
    EXPECT_EQ(1, listPath({1, 7}));
    EXPECT_EQ(1, listPath({1, 7}));  // still waiting: no second request
    ASSERT_EQ(1u, m_Sends.size());
    const auto& request = static_cast<const BtChangePathEvent&>(*m_Sends[0].event);
    EXPECT_EQ(3u, request.getData1());
    EXPECT_EQ(2u, request.getData2());
    EXPECT_EQ((std::vector<uint64_t>{1, 7}), request.getData3());
    m_Instance.onBrowsingPath({MediaElement(1, "Root", 4, 0), MediaElement(7, "F", 2, 5), MediaElement(9, "G", 2, 6)});
    m_Instance.onChangePathResponse(12);
    // The current path [1, 7, 9] is longer than the request: asked again.
    EXPECT_EQ(1, listPath({1, 7}));
    EXPECT_EQ(2u, m_Sends.size());
    m_Instance.onBrowsingPath({MediaElement(1, "Root", 4, 0), MediaElement(7, "F", 2, 5)});
    m_Instance.onChangePathResponse(4);
    EXPECT_EQ(0, listPath({1, 7}));
    EXPECT_TRUE(m_Instance.pathMachine().isIdle());
    RpcBuffer out;
    m_Instance.getPosition(out);
    EXPECT_EQ(4, out.getInt());
    // n = 0 in Answered: there without a request.
    listPath({});
    m_Instance.onChangePathResponse(4);
    const size_t sent = m_Sends.size();
    EXPECT_EQ(0, listPath({}));
    EXPECT_EQ(sent, m_Sends.size());
}

TEST_F(BtBrowserInstanceTest, IdToIndexFindsTheLevelElement)
{
    listPath({1, 7});
    m_Instance.onBrowsingPath({MediaElement(1, "Root", 4, 0), MediaElement(7, "F", 2, 5), MediaElement(9, "G", 2, 6)});
    struct Case {
        int64_t id;
        int32_t index;
    };
    for (const Case& c : {Case{9, 6}, Case{7, -1}, Case{0, -1}}) {
        RpcBuffer in;
        in.storeInt64(c.id);
        RpcBuffer out;
        m_Instance.idToIndex(in, out);
        EXPECT_EQ(0, out.getInt());
        EXPECT_EQ(c.index, out.getInt()) << c.id;
    }
}

TEST_F(BtBrowserInstanceTest, ANewInstanceShowsTheRoot)
{
    RpcBuffer out;
    m_Instance.queryCurrentPath(out);
    EXPECT_EQ(1, out.getInt());
    EXPECT_EQ(4, out.getInt());
    EXPECT_EQ(1, out.getInt64());
    EXPECT_EQ("Root", out.getString());
    EXPECT_EQ("Root", out.getString());
    EXPECT_EQ(0, out.getInt());
}

// A path whose uids cannot be in the command is refused: nothing is sent and
// the machine does not wait.
TEST_F(BtBrowserInstanceTest, APathLongerThanTheCommandIsRefused)
{
    for (RpcBuffer in : {ints({1000}), ints({-1}), ints({2, 1})}) {
        RpcBuffer out;
        m_Instance.listPath(in, out, m_Sends);
        EXPECT_EQ(1, out.getInt());
    }
    EXPECT_TRUE(m_Sends.empty());
    EXPECT_TRUE(m_Instance.pathMachine().isIdle());
}

TEST_F(BtBrowserInstanceTest, AFailedSendPutsItsMachineBackToIdle)
{
    getEntry(2);
    listPath({1});
    m_Instance.sendFailed(BtPendingSend::m_Items);
    EXPECT_TRUE(m_Instance.itemMachine().isIdle());
    EXPECT_TRUE(m_Instance.pathMachine().isRequested());
    m_Instance.sendFailed(BtPendingSend::m_Path);
    EXPECT_TRUE(m_Instance.pathMachine().isIdle());
    getEntry(2);
    EXPECT_EQ(3u, m_Sends.size());
}

// A phone that leaves a path change and an item request unanswered: both
// waits end at the bound, the next poll for the same path and index is
// answered as failed (2, and no entry), and the one after asks again; a
// late answer for another index is not the answer to the new request.
TEST_F(BtBrowserInstanceTest, UnansweredRequestsEndAtTheBoundTheirNextPollFailsThenTheyAreAskedAgain)
{
    const uint32_t before = Clock::getTickCounter();
    EXPECT_EQ(1, listPath({1, 7}));
    EXPECT_EQ(0, getEntry(2).getInt());
    uint32_t ms = 0;
    ASSERT_TRUE(m_Instance.nextWaitEnd(before, ms));
    EXPECT_EQ(AnswerWait::TIMEOUT_MS, ms);  // at a time before the requests: all of it left
    EXPECT_EQ(0, m_Instance.expireWaits(before + AnswerWait::TIMEOUT_MS - 1));
    EXPECT_EQ(BtBrowserInstance::ex_Path | BtBrowserInstance::ex_Items,
              m_Instance.expireWaits(Clock::getTickCounter() + AnswerWait::TIMEOUT_MS));
    EXPECT_FALSE(m_Instance.nextWaitEnd(before, ms));
    EXPECT_TRUE(m_Instance.pathMachine().isIdle());
    EXPECT_TRUE(m_Instance.itemMachine().isIdle());
    ASSERT_EQ(2u, m_Sends.size());

    EXPECT_EQ(BtBrowserInstance::REPLY_PATH_FAILED, listPath({1, 7}));
    EXPECT_EQ(0u, getEntry(2).getSize());
    EXPECT_EQ(2u, m_Sends.size());
    EXPECT_EQ(1, listPath({1, 7}));
    EXPECT_EQ(0, getEntry(2).getInt());
    EXPECT_EQ(4u, m_Sends.size());
    EXPECT_FALSE(m_Instance.onBrowsedItems(items(5, 1)));
    EXPECT_TRUE(m_Instance.itemMachine().isRequested());
    EXPECT_TRUE(m_Instance.onBrowsedItems(items(2, 1)));
    EXPECT_TRUE(m_Instance.itemMachine().isAnswered());

    // A failure is told only to a poll for what failed: another path is asked for.
    m_Instance.onBrowsingPath({MediaElement(1, "Root", 4, 0), MediaElement(7, "F", 2, 5)});
    m_Instance.onChangePathResponse(3);
    EXPECT_EQ(0, listPath({1, 7}));
    EXPECT_EQ(1, listPath({1, 8}));
    m_Instance.expireWaits(Clock::getTickCounter() + AnswerWait::TIMEOUT_MS);
    EXPECT_EQ(1, listPath({1, 9}));
    EXPECT_EQ(6u, m_Sends.size());
}

TEST(BtBrowserInstances, MadeOnFirstUseFoundLaterGoneAfterClear)
{
    BtBrowserInstances instances;
    EXPECT_EQ(nullptr, instances.findInstance(2));
    auto made = instances.getInstance(2);
    EXPECT_EQ(made, instances.getInstance(2));
    EXPECT_EQ(made, instances.findInstance(2));
    instances.clear();
    EXPECT_EQ(nullptr, instances.findInstance(2));
    EXPECT_EQ(2u, made->getId());  // a holder keeps it alive
}

}  // namespace
