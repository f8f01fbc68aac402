// The media player interface's request side on the real delivery queue:
// every request, encoded by the HMI test peer, reaches the registered
// service objects with its arguments; refreshes, the missing method 1027,
// and refusals answered by error replies.
#include <gtest/gtest.h>

#include "app/hmi/dsi/base/AsyncException.h"
#include "app/hmi/dsi/media/DSIMediaPlayerProxy.h"
#include "tests/app/hmi/dsi/MediaRecordSamples.h"
#include "tests/app/hmi/dsi/ProxyFixture.h"
#include "tests/app/hmi/dsi/RecordingMediaPlayer.h"

namespace qrn { namespace test {

using halden2::hmi::dsi::base::AsyncException;

namespace {

class MediaPlayerProxyTest : public ProxyFixture {
protected:
    // The base class is given the proxy's log channel, the interface name as the peer knows it,
    // and the event id of replies: 0x2029800 with instance 2 in the low byte. The tests that look
    // at replies therefore use service objects of instance 2.
    MediaPlayerProxyTest()
        : ProxyFixture("qrn.halden2.hmi.dsi.cpp.media.DSIMediaPlayerProxy", "player", 0x2029802)
    {
    }
};


}

TEST_F(MediaPlayerProxyTest, EveryRequestReachesTheObjectsOfItsInstanceWithItsArguments)
{
    // All three objects write to one journal, so a request that also reached the object on
    // instance 3 would show up there.
    RecordingMediaPlayer a(2, "a", journal), b(2, "b", journal), other(3, "other", journal);
    expectArrivalAtAB(c_PlayerRequests);
}

// There is no method 1027: such a request makes no event and reaches no
// one; the next request is served.
TEST_F(MediaPlayerProxyTest, MethodIdTenTwentySevenIsNoRequest)
{
    RecordingMediaPlayer a(2, "a", journal);
    // Written word by word: the request id 0x2029000 with instance 2 in the low byte, the
    // interface's second word, the method id 1027, then the same three arguments as the request
    // that follows.
    installedClient().inject(WireBytes().i32(0x2029002).i32(0xa63ff86f).i32(1027).i32(1).i32(2).i32(3).bytes());
    // The valid request doubles as a marker: once it is in the journal, the exact comparison shows
    // whether 1027 left a call of its own.
    deliver({"requestTouchEvent(1, 2, 3)"});
    ASSERT_TRUE(journal.waitFor(1));
    EXPECT_EQ(std::vector<std::string>{"a:requestTouchEvent(1, 2, 3)"}, journal.calls());
    EXPECT_TRUE(proxyLog(5).empty());
    EXPECT_TRUE(replies().empty());
}

TEST_F(MediaPlayerProxyTest, RefreshesCallTheAttributesOneToEighteen)
{
    RecordingMediaPlayer a(2, "a", journal);
    // The ids 0 and 19 lie just outside the range 1 to 18. In the last message 0 is turned away
    // but 11 is still served, so one bad id does not end the list.
    deliver({"HMI_UPDATE_DATA([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18])",
             "HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE(18)", "HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE(19)",
             "HMI_UPDATE_DATA([0, 11])"});
    // Entry n of the first 18 is attribute n; the last two come from the single refresh of 18 and
    // from the 11 after the refused 0. That makes 18 + 1 + 0 + 1 = 20 calls.
    const std::vector<std::string> expected = {
        "a:updateVideoFormat()", "a:updateVideoNorm()", "a:updateCmdBlockingMask()", "a:updateNumVideoAngles()",
        "a:updatePlaybackModeList()", "a:updatePlaybackMode()", "a:updatePlaybackState()", "a:updateActiveMedia()",
        "a:updatePlaybackFolder()", "a:updateCapabilities()", "a:updatePlayPosition()", "a:updatePlayViewSize()",
        "a:updateActiveVideoAngle()", "a:updateAudioStreamList()", "a:updateActiveAudioStream()",
        "a:updateSubtitleList()", "a:updateActiveSubtitle()", "a:updatePlaybackContentFolder()",
        "a:updatePlaybackContentFolder()", "a:updatePlayPosition()"};
    ASSERT_TRUE(journal.waitFor(expected.size()));
    EXPECT_EQ(expected, journal.calls());
    EXPECT_EQ((std::vector<std::string>{
                  "DSIMediaPlayerProxy::callUpdateAttribute(): received invalid attributeId: 19",
                  "DSIMediaPlayerProxy::callUpdateAttribute(): received invalid attributeId: 0"}),
              proxyLog(5));
    EXPECT_TRUE(replies().empty());
}

// The requests whose responses are never sent are refused with 8305; the
// reply names the request's method id and goes out on 0x2029800 | instance.
TEST_F(MediaPlayerProxyTest, ARefusedRequestIsAnsweredWithAnErrorReply)
{
    RecordingMediaPlayer a(2, "a", journal);
    // The exceptions thrown here leave the service object's call and are caught on the proxy's
    // side. Two refusals use AsyncException with a code of its own, the third failure is an
    // ordinary std::runtime_error.
    a.hook = [](const std::string& operation) {
        if (operation == "setRating" || operation == "setPlaySelectionAB") {
            throw AsyncException(8305, "this function is too high for me");
        }
        if (operation == "updateAudioStreamList") {
            throw std::runtime_error("no streams");
        }
    };
    deliver({"setRating(1, 2)", "setPlaySelectionAB(0)", "HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE(14)", "play()"});
    // Four calls are journalled although three of them throw; play() comes last and shows that
    // serving goes on after failures.
    ASSERT_TRUE(journal.waitFor(4));
    ASSERT_TRUE(installedClient().fake->waitForSent(0x2029802, repliesBefore + 3));
    // An AsyncException passes its code and text on, with the method id 1002 or 1026. The ordinary
    // exception becomes code 8012 with its what() text, and the id is that of the attribute, 14.
    EXPECT_EQ(hmiPeer("event",
                      {"asyncException(8305, 'this function is too high for me', 1002, _interface='player', "
                       "_instance=2)",
                       "asyncException(8305, 'this function is too high for me', 1026, _interface='player', "
                       "_instance=2)",
                       "asyncException(8012, 'no streams', 14, _interface='player', _instance=2)"}),
              replies());
    EXPECT_EQ((std::vector<std::string>{"asyncException caught in DSIMediaPlayer, instance=2, method=setRating",
                                        "failed to dispatch @ DSIMediaPlayer - instance:2",
                                        "asyncException caught in DSIMediaPlayer, instance=2, method=setPlaySelectionAB",
                                        "failed to dispatch @ DSIMediaPlayer - instance:2",
                                        "exception caught in DSIMediaPlayerProxy, instance=2, method=14"}),
              proxyLog(5));
}

TEST_F(MediaPlayerProxyTest, AServiceObjectLeavesTheProxyWhenDestroyed)
{
    halden2::hmi::dsi::media::DSIMediaPlayerProxy* proxy = halden2::hmi::dsi::media::DSIMediaPlayerProxy::getInstance();
    EXPECT_EQ(proxy, halden2::hmi::dsi::media::DSIMediaPlayerProxy::getInstance());
    {
        // No other test here uses instance 6, so the count starts from zero. The inner block ends
        // the object's life before the last check, which shows that destruction takes it off the
        // proxy's list.
        RecordingMediaPlayer a(6, "a", journal);
        EXPECT_EQ(1u, proxy->getServices(6).size());
    }
    EXPECT_TRUE(proxy->getServices(6).empty());
}

}}
