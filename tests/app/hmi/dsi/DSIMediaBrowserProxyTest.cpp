// The media browser interface's request side on the real delivery queue:
// every request, encoded by the HMI test peer, reaches the service objects
// of its instance with its arguments (entry lists and id lists included);
// refreshes; lists with impossible counts are dropped without a reply.
#include <gtest/gtest.h>

#include "app/hmi/dsi/media/DSIMediaBrowserProxy.h"
#include "tests/app/hmi/dsi/MediaRecordSamples.h"
#include "tests/app/hmi/dsi/ProxyFixture.h"
#include "tests/app/hmi/dsi/RecordingMediaBrowser.h"

namespace qrn { namespace test {

namespace {

class MediaBrowserProxyTest : public ProxyFixture {
protected:
    MediaBrowserProxyTest()
        : ProxyFixture("qrn.halden2.hmi.dsi.cpp.media.DSIMediaBrowserProxy", "browser", 0x2028802)
    {
    }
};

}

TEST_F(MediaBrowserProxyTest, EveryRequestReachesTheObjectsOfItsInstanceWithItsArguments)
{
    RecordingMediaBrowser a(2, "a", journal), b(2, "b", journal), other(4, "other", journal);
    // Instance 4 gets its own request, and only it.
    expectArrivalAtAB(c_BrowserRequests, {"setBrowseMode(3, _instance=4)"}, {"other:setBrowseMode(3)"});
}

TEST_F(MediaBrowserProxyTest, RefreshesCallTheAttributesOneToEight)
{
    RecordingMediaBrowser a(2, "a", journal), b(2, "b", journal);
    deliver({"HMI_UPDATE_DATA([5, 8])", "HMI_UPDATE_DATA([1, 2, 3, 4, 6, 7])", "HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE(9)"});
    const std::vector<std::string> expected = {
        "a:updateListSize()", "a:updateAlphabeticalIndex()", "b:updateListSize()", "b:updateAlphabeticalIndex()",
        "a:updateBrowseMode()", "a:updateContentFilter()", "a:updateBrowseMedia()", "a:updateBrowseFolder()",
        "a:updateSearchSpellerState()", "a:updateSearchSize()",
        "b:updateBrowseMode()", "b:updateContentFilter()", "b:updateBrowseMedia()", "b:updateBrowseFolder()",
        "b:updateSearchSpellerState()", "b:updateSearchSize()"};
    ASSERT_TRUE(journal.waitFor(expected.size()));
    ASSERT_TRUE(waitForLog("DSIMediaBrowserProxy::callUpdateAttribute(): received invalid attributeId: 9"));
    EXPECT_EQ(expected, journal.calls());
    EXPECT_TRUE(replies().empty());
}

// A list whose count is -1 or larger than the bytes that follow is not
// read: the request is dropped with the registry's log line, reaches no
// service, gets no reply, and the next request is served.
TEST_F(MediaBrowserProxyTest, ListsWithImpossibleCountsAreDroppedWithoutAReply)
{
    RecordingMediaBrowser a(2, "a", journal);
    const uint32_t id = 0x2028002, hash = 0xa63ff86f;
    installedClient().inject(WireBytes().i32(id).i32(hash).i32(1007).ch(1).i32(0xFFFFFFFF).bytes());
    installedClient().inject(WireBytes().i32(id).i32(hash).i32(1007).ch(1).i32(3).ch(0).ch(0).bytes());
    installedClient().inject(WireBytes().i32(id).i32(hash).i32(1009).ch(1).i32(0xFFFFFFFF).bytes());
    installedClient().inject(WireBytes().i32(id).i32(hash).i32(1009).ch(1).i32(2).i64(1).bytes());
    // An entry that ends inside its details.
    installedClient().inject(WireBytes().i32(id).i32(hash).i32(1007).ch(1).i32(1).ch(1).i64(5).ch(0).ch(0)
                                 .i32(1).i32(0).i32(0).ch(1).ch(1).str("Album").bytes());
    deliver({"requestPickList([7])"});
    ASSERT_TRUE(journal.waitFor(1));
    EXPECT_EQ(std::vector<std::string>{"a:requestPickList([7])"}, journal.calls());
    EXPECT_EQ(5u, countLog("Dropping malformed event 0x2028002"));
    EXPECT_TRUE(proxyLog(5).empty());
    EXPECT_TRUE(replies().empty());
}

}}
