// The request side of the radio tagging, network browser, network player,
// file browser and picture store interfaces on the real delivery queue:
// every request, encoded by the HMI test peer, reaches the service objects
// of its instance with its arguments; refreshes and the attributes each
// interface does not have; the refresh methods of the interfaces without
// attributes are dropped; bools read any non-zero value as true; error
// replies byte-exact against the peer; impossible counts dropped without a
// reply.
#include <gtest/gtest.h>

#include "app/hmi/dsi/base/AsyncException.h"
#include "app/hmi/dsi/filebrowser/DSIFileBrowserProxy.h"
#include "app/hmi/dsi/media/DSIRadioTaggingProxy.h"
#include "app/hmi/dsi/picturestore/DSIPictureStoreProxy.h"
#include "app/hmi/dsi/upnp/DSIUPNPBrowserProxy.h"
#include "app/hmi/dsi/upnp/DSIUPNPPlayerProxy.h"
#include "tests/app/hmi/dsi/InterfaceSamples.h"
#include "tests/app/hmi/dsi/ProxyFixture.h"
#include "tests/app/hmi/dsi/RecordingFileBrowser.h"
#include "tests/app/hmi/dsi/RecordingPictureStore.h"
#include "tests/app/hmi/dsi/RecordingRadioTagging.h"
#include "tests/app/hmi/dsi/RecordingUPNPBrowser.h"
#include "tests/app/hmi/dsi/RecordingUPNPPlayer.h"
#include "tests/communication/event/WireBytes.h"

namespace qrn { namespace test {

using halden2::hmi::dsi::base::AsyncException;

namespace {

class RadioTaggingProxyTest : public ProxyFixture {
protected:
    RadioTaggingProxyTest() : ProxyFixture("qrn.halden2.hmi.dsi.cpp.media.DSIRadioTaggingProxy", "tagging", 0x202B802)
    {
    }
};

class UPNPBrowserProxyTest : public ProxyFixture {
protected:
    UPNPBrowserProxyTest()
        : ProxyFixture("qrn.halden2.hmi.dsi.cpp.upnp.DSIUPNPBrowserProxy", "upnpbrowser", 0x20A0802)
    {
    }
};

class UPNPPlayerProxyTest : public ProxyFixture {
protected:
    UPNPPlayerProxyTest() : ProxyFixture("qrn.halden2.hmi.dsi.cpp.upnp.DSIUPNPPlayerProxy", "upnpplayer", 0x20A1802)
    {
    }
};

class FileBrowserProxyTest : public ProxyFixture {
protected:
    FileBrowserProxyTest()
        : ProxyFixture("qrn.halden2.hmi.dsi.cpp.filebrowser.DSIFileBrowserProxy", "filebrowser", 0x2019802)
    {
    }
};

class PictureStoreProxyTest : public ProxyFixture {
protected:
    PictureStoreProxyTest()
        : ProxyFixture("qrn.halden2.hmi.dsi.cpp.picturestore.DSIPictureStoreProxy", "picturestore", 0x203E802)
    {
    }
};

const uint32_t c_MediaHash = 0xA63FF86F, c_UpnpHash = 0x57F18C20, c_FileHash = 0x57F18C27,
               c_PictureHash = 0xA63FF7F2;

}

TEST_F(RadioTaggingProxyTest, EveryRequestReachesTheObjectsOfItsInstanceWithItsArguments)
{
    RecordingRadioTagging a(2, "a", journal), b(2, "b", journal), other(4, "other", journal);
    expectArrivalAtAB(c_TaggingRequests, {"groupTags(9, _instance=4)"}, {"other:groupTags(9)"});
}

// Attribute 1 is the only one: 2 is rejected with the system's own text for
// each object, alone or in a list.
TEST_F(RadioTaggingProxyTest, RefreshesKnowOnlyAttributeOne)
{
    RecordingRadioTagging a(2, "a", journal), b(2, "b", journal);
    deliver({"HMI_UPDATE_DATA([1, 2])", "HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE(2)", "HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE(1)"});
    const std::vector<std::string> expected = {"a:updateCompatibleDevAvail()", "b:updateCompatibleDevAvail()",
                                               "a:updateCompatibleDevAvail()", "b:updateCompatibleDevAvail()"};
    ASSERT_TRUE(journal.waitFor(expected.size()));
    EXPECT_EQ(expected, journal.calls());
    const std::string rejected = "DSIRadioTaggingProxy::callUpdateAttribute(): received invalid attributeId: 2";
    EXPECT_EQ(std::vector<std::string>(4, rejected), proxyLog(5));
    EXPECT_TRUE(replies().empty());
}

// Tag flags written as any non-zero int32 arrive as true; a tag cut short
// inside its optional 64-bit member drops the request with the registry's
// line and no reply; the next request is served.
TEST_F(RadioTaggingProxyTest, FlagsReadNonZeroAsTrueAndShortTagsAreDropped)
{
    RecordingRadioTagging a(2, "a", journal);
    const uint32_t id = 0x202B002;
    installedClient().inject(WireBytes().i32(id).i32(c_MediaHash).i32(1000).ch(1).i32(1).i32(0).ch(0).ch(0).ch(0)
                                 .ch(0).ch(0).ch(0).ch(1).i32(7).bytes());
    installedClient().inject(WireBytes().i32(id).i32(c_MediaHash).i32(1000).ch(7).i32(2).i32(0xFFFFFFFF).ch(0).ch(0)
                                 .ch(0).ch(0).ch(0).ch(0).ch(0).ch(0).ch(0).i32(0).i32(0).ch(0).ch(0).i32(0).bytes());
    ASSERT_TRUE(journal.waitFor(1));
    EXPECT_EQ(std::vector<std::string>{"a:tagSong((True, True, None, None, None, None, None, None, None, None, None, "
                                       "0, 0, None, None, 0))"},
              journal.calls());
    EXPECT_EQ(1u, countLog("Dropping malformed event 0x202b002"));
    EXPECT_TRUE(replies().empty());
}

TEST_F(UPNPBrowserProxyTest, EveryRequestReachesTheObjectsOfItsInstanceWithItsArguments)
{
    RecordingUPNPBrowser a(2, "a", journal), b(2, "b", journal), other(0, "other", journal);
    expectArrivalAtAB(c_UpnpBrowserRequests, {"requestList('0', 4, 0, 1, _instance=0)"},
                      {"other:requestList('0', 4, 0, 1)"});
}

// {2, 1, 3}: the list size, the browse folder, then the invalid attribute 3;
// a present, empty list refreshes nothing and says so.
TEST_F(UPNPBrowserProxyTest, RefreshesCallTheAttributesOneAndTwo)
{
    RecordingUPNPBrowser a(2, "a", journal);
    deliver({"HMI_UPDATE_DATA([2, 1, 3])", "HMI_UPDATE_DATA([])", "HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE(0)"});
    ASSERT_TRUE(journal.waitFor(2));
    ASSERT_TRUE(waitForLog("DSIUPNPBrowserProxy::callUpdateAttribute(): received invalid attributeId: 0"));
    EXPECT_EQ((std::vector<std::string>{"a:updateListSize()", "a:updateBrowseFolder()"}), journal.calls());
    EXPECT_EQ((std::vector<std::string>{"DSIUPNPBrowserProxy::callUpdateAttribute(): received invalid attributeId: 3",
                                        "failed to dispatch @ DSIUPNPBrowserProxy::update?(...) - instance:2",
                                        "DSIUPNPBrowserProxy::callUpdateAttribute(): received invalid attributeId: 0"}),
              proxyLog(5));
    EXPECT_TRUE(replies().empty());
}

// The browse service's own refusals and a failing refresh are answered with
// error replies on 0x20A0800 | instance.
TEST_F(UPNPBrowserProxyTest, FailuresAreAnsweredWithErrorReplies)
{
    RecordingUPNPBrowser a(2, "a", journal);
    a.hook = [](const std::string& operation) {
        if (operation == "requestList") {
            throw AsyncException(8303, "we don't have a browser");
        }
        if (operation == "updateListSize") {
            throw std::runtime_error("no folder");
        }
    };
    deliver({"requestList('0', 4, 0, 20)", "HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE(2)"});
    ASSERT_TRUE(installedClient().fake->waitForSent(0x20A0802, repliesBefore + 2));
    EXPECT_EQ(hmiPeer("event", {"asyncException(8303, \"we don't have a browser\", 1001, _interface='upnpbrowser', "
                                "_instance=2)",
                                "asyncException(8012, 'no folder', 2, _interface='upnpbrowser', _instance=2)"}),
              replies());
}

// Lists whose counts cannot fit are dropped with the registry's line and no
// reply; the next request is served.
TEST_F(UPNPBrowserProxyTest, ListsWithImpossibleCountsAreDroppedWithoutAReply)
{
    RecordingUPNPBrowser a(2, "a", journal);
    const uint32_t id = 0x20A0002;
    installedClient().inject(WireBytes().i32(id).i32(c_UpnpHash).i32(1000).ch(1).i32(0xFFFFFFFF).bytes());
    installedClient().inject(WireBytes().i32(id).i32(c_UpnpHash).i32(1000).ch(1).i32(2).ch(1).ch(0).ch(0).ch(0)
                                 .i32(4).i32(0).i32(0).ch(1).ch(1).bytes());
    deliver({"changeFolder([])"});
    ASSERT_TRUE(journal.waitFor(1));
    EXPECT_EQ(std::vector<std::string>{"a:changeFolder([])"}, journal.calls());
    EXPECT_EQ(2u, countLog("Dropping malformed event 0x20a0002"));
    EXPECT_TRUE(replies().empty());
}

TEST_F(UPNPPlayerProxyTest, EveryRequestReachesTheObjectsOfItsInstanceWithItsArguments)
{
    RecordingUPNPPlayer a(2, "a", journal), b(2, "b", journal), other(0, "other", journal);
    expectArrivalAtAB(c_UpnpPlayerRequests, {"setVolume('6B.2', 0, _instance=0)"}, {"other:setVolume('6B.2', 0)"});
}

TEST_F(UPNPPlayerProxyTest, RefreshesCallTheAttributesOneToSeven)
{
    RecordingUPNPPlayer a(2, "a", journal), b(2, "b", journal);
    deliver({"HMI_UPDATE_DATA([7, 1, 4])", "HMI_UPDATE_DATA([2, 3, 5, 6])", "HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE(8)"});
    const std::vector<std::string> expected = {
        "a:updateVolume()", "a:updateDetailInfo()", "a:updatePlaybackModeList()",
        "b:updateVolume()", "b:updateDetailInfo()", "b:updatePlaybackModeList()",
        "a:updateDeviceList()", "a:updatePlaybackMode()", "a:updatePlaybackState()", "a:updatePlayPosition()",
        "b:updateDeviceList()", "b:updatePlaybackMode()", "b:updatePlaybackState()", "b:updatePlayPosition()"};
    ASSERT_TRUE(journal.waitFor(expected.size()));
    // Once per object: the second object's line may come after the first's.
    const std::string invalid = "DSIUPNPPlayerProxy::callUpdateAttribute(): received invalid attributeId: 8";
    EXPECT_TRUE(waitForLog(invalid, 2));
    EXPECT_EQ(expected, journal.calls());
    EXPECT_EQ(2u, countLog(invalid));
    EXPECT_TRUE(replies().empty());
}

// The player service's refusals: a missing renderer id, an unsupported
// seek; a failing refresh names its attribute id.
TEST_F(UPNPPlayerProxyTest, FailuresAreAnsweredWithErrorReplies)
{
    RecordingUPNPPlayer a(2, "a", journal);
    a.hook = [](const std::string& operation) {
        if (operation == "pause") {
            throw AsyncException(8302, "des geht so ned");
        }
        if (operation == "seek") {
            throw AsyncException(8305, "Invalid speed");
        }
        if (operation == "updateVolume") {
            throw std::runtime_error("no renderer");
        }
    };
    deliver({"pause(None)", "seek('5A.1F', 0, 3)", "HMI_UPDATE_DATA([7])"});
    ASSERT_TRUE(installedClient().fake->waitForSent(0x20A1802, repliesBefore + 3));
    EXPECT_EQ(hmiPeer("event", {"asyncException(8302, 'des geht so ned', 1000, _interface='upnpplayer', _instance=2)",
                                "asyncException(8305, 'Invalid speed', 1005, _interface='upnpplayer', _instance=2)",
                                "asyncException(8012, 'no renderer', 7, _interface='upnpplayer', _instance=2)"}),
              replies());
}

TEST_F(FileBrowserProxyTest, EveryRequestReachesTheObjectsOfItsInstanceWithItsArguments)
{
    RecordingFileBrowser a(2, "a", journal), b(2, "b", journal), other(3, "other", journal);
    expectArrivalAtAB(c_FileBrowserRequests, {"getFileCount(1, _instance=3)"}, {"other:getFileCount(1)"});
}

// The interface has no attributes: methods 0 and 3839 are not decoded (no
// call, no reply, no complaint of the proxy), nor is 1025; the next request
// is dispatched as itself. A bool written as 2 arrives as true.
TEST_F(FileBrowserProxyTest, RefreshMethodsAndUnknownMethodsAreDropped)
{
    RecordingFileBrowser a(2, "a", journal);
    const uint32_t id = 0x2019002;
    installedClient().inject(WireBytes().i32(id).i32(c_FileHash).i32(0).ch(1).i32(1).i32(1).bytes());
    installedClient().inject(WireBytes().i32(id).i32(c_FileHash).i32(3839).i32(1).bytes());
    installedClient().inject(WireBytes().i32(id).i32(c_FileHash).i32(1025).i32(1).bytes());
    installedClient().inject(WireBytes().i32(id).i32(c_FileHash).i32(1017).i32(2).bytes());
    deliver({"stop(4)"});
    ASSERT_TRUE(journal.waitFor(2));
    EXPECT_EQ((std::vector<std::string>{"a:setFileTypeActive(True)", "a:stop(4)"}), journal.calls());
    EXPECT_TRUE(proxyLog(5).empty());
    EXPECT_EQ(0u, countLog("updating Attribute: 1"));
    EXPECT_TRUE(replies().empty());
}

// A 2 MB extension filter of a million empty texts would decode to about
// fifty times its size: it is refused with the proxy's line before it is
// built, and the next request is served. A list of real extensions passes.
TEST_F(FileBrowserProxyTest, RequestsThatDecodeFarBeyondTheirSizeAreRefused)
{
    RecordingFileBrowser a(2, "a", journal);
    const uint32_t id = 0x2019002;
    const uint32_t texts = 1000000;
    WireBytes flood;
    flood.i32(id).i32(c_FileHash).i32(1007).i32(1).ch(1).i32(texts);
    for (uint32_t i = 0; i < texts; ++i) {
        flood.ch(1).ch(0);
    }
    installedClient().inject(flood.bytes());
    deliver({"setFileExtensionFilter(5, ['mp3', 'wma', 'ogg'])"});
    ASSERT_TRUE(journal.waitFor(1));
    EXPECT_EQ(std::vector<std::string>{"a:setFileExtensionFilter(5, ['mp3', 'wma', 'ogg'])"}, journal.calls());
    const size_t size = flood.bytes().size();
    EXPECT_EQ(std::vector<std::string>{"refusing request 0x2019002 methodId=1007: its " + std::to_string(size) +
                                       " bytes decode to more than " + std::to_string(8 * size + 65536) + " bytes"},
              proxyLog(5));
    EXPECT_TRUE(replies().empty());
}

// The file browser service refuses the speller and preview requests.
TEST_F(FileBrowserProxyTest, RefusalsAreAnsweredWithErrorReplies)
{
    RecordingFileBrowser a(2, "a", journal);
    a.hook = [](const std::string& operation) {
        if (operation == "addSpellerChars" || operation == "cancelPreviewCreation") {
            throw AsyncException(8305, "this function is too high for me");
        }
    };
    deliver({"addSpellerChars(0, 'a')", "cancelPreviewCreation()"});
    ASSERT_TRUE(installedClient().fake->waitForSent(0x2019802, repliesBefore + 2));
    const std::string refused = "asyncException(8305, 'this function is too high for me', ";
    EXPECT_EQ(hmiPeer("event", {refused + "1010, _interface='filebrowser', _instance=2)",
                                refused + "1024, _interface='filebrowser', _instance=2)"}),
              replies());
    // No object returned normally: the dispatch failed.
    EXPECT_EQ((std::vector<std::string>{
                  "asyncException caught in DSIFileBrowser, instance=2, method=addSpellerChars",
                  "failed to dispatch @ DSIFileBrowser - instance:2",
                  "asyncException caught in DSIFileBrowser, instance=2, method=cancelPreviewCreation",
                  "failed to dispatch @ DSIFileBrowser - instance:2"}),
              proxyLog(5));
}

TEST_F(FileBrowserProxyTest, ListsWithImpossibleCountsAreDroppedWithoutAReply)
{
    RecordingFileBrowser a(2, "a", journal);
    const uint32_t id = 0x2019002;
    // An extension list of -1 entries; a path whose folder list claims more
    // than follows; a file set whose files do.
    installedClient().inject(WireBytes().i32(id).i32(c_FileHash).i32(1007).i32(0).ch(1).i32(0xFFFFFFFF).bytes());
    installedClient().inject(WireBytes().i32(id).i32(c_FileHash).i32(1000).ch(1).ch(0).ch(1).i32(1000).bytes());
    installedClient().inject(WireBytes().i32(id).i32(c_FileHash).i32(1014).i32(0).ch(1).ch(0).ch(1).i32(2).ch(0)
                                 .bytes());
    deliver({"getFileCount(0)"});
    ASSERT_TRUE(journal.waitFor(1));
    EXPECT_EQ(std::vector<std::string>{"a:getFileCount(0)"}, journal.calls());
    EXPECT_EQ(3u, countLog("Dropping malformed event 0x2019002"));
    EXPECT_TRUE(replies().empty());
}

TEST_F(PictureStoreProxyTest, EveryRequestReachesTheObjectsOfItsInstanceWithItsArguments)
{
    RecordingPictureStore a(2, "a", journal), b(2, "b", journal), other(5, "other", journal);
    expectArrivalAtAB(c_PictureStoreRequests, {"getFreeSlots(1, _instance=5)"}, {"other:getFreeSlots(1)"});
}

// Instance 0: resetToFactorySettings with no arguments in registration
// order; 0, 3839 and 1032 are not decoded; a bool written as -1 is true;
// an AsyncException of getFreeSlots is the one reply.
TEST_F(PictureStoreProxyTest, TheInstanceZeroCasesOfTheInterface)
{
    RecordingPictureStore first(0, "first", journal), second(0, "second", journal);
    second.hook = [](const std::string& operation) {
        if (operation == "getFreeSlots") {
            throw AsyncException(8305, "abc");
        }
    };
    const size_t before = installedClient().fake->sentWithId(0x203E800).size();
    const uint32_t id = 0x203E000;
    installedClient().inject(WireBytes().i32(id).i32(c_PictureHash).i32(1027).bytes());
    installedClient().inject(WireBytes().i32(id).i32(c_PictureHash).i32(0).ch(1).i32(1).i32(1).bytes());
    installedClient().inject(WireBytes().i32(id).i32(c_PictureHash).i32(3839).i32(1).bytes());
    installedClient().inject(WireBytes().i32(id).i32(c_PictureHash).i32(1032).bytes());
    installedClient().inject(WireBytes().i32(id).i32(c_PictureHash).i32(1007).i32(4).i32(0xFFFFFFFF).bytes());
    deliver({"getFreeSlots(0, _instance=0)"});
    ASSERT_TRUE(journal.waitFor(6));
    EXPECT_EQ((std::vector<std::string>{"first:resetToFactorySettings()", "second:resetToFactorySettings()",
                                        "first:deleteAllPictures(4, True)", "second:deleteAllPictures(4, True)",
                                        "first:getFreeSlots(0)", "second:getFreeSlots(0)"}),
              journal.calls());
    ASSERT_TRUE(installedClient().fake->waitForSent(0x203E800, before + 1));
    std::vector<Bytes> sent = sentSince(0x203E800, before);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("00e80302" "f2f73fa6" "ff0f0000" "71200000" "0161626300" "ed030000", toHex(sent[0]));
    EXPECT_EQ(hmiPeer("event", {"asyncException(8305, 'abc', 1005, _interface='picturestore')"})[0], toHex(sent[0]));
    // 0, 3839 and 1032 never reached the receiving side.
    EXPECT_EQ(std::vector<std::string>{"asyncException caught in DSIPictureStore, instance=0, method=getFreeSlots"},
              proxyLog(5));
}

// A request for an instance that was subscribed but has no object left is
// logged and gets no reply.
TEST_F(PictureStoreProxyTest, ARequestForAnInstanceWithoutObjectsIsLogged)
{
    { RecordingPictureStore gone(1, "gone", journal); }
    deliver({"createFilterSet(_instance=1)"});
    ASSERT_TRUE(waitForLog("failed to dispatch @ DSIPictureStore - instance:1"));
    EXPECT_TRUE(journal.calls().empty());
    EXPECT_TRUE(sentSince(0x203E801, 0).empty());
}

TEST_F(PictureStoreProxyTest, ListsWithImpossibleCountsAreDroppedWithoutAReply)
{
    RecordingPictureStore a(2, "a", journal);
    const uint32_t id = 0x203E002;
    installedClient().inject(WireBytes().i32(id).i32(c_PictureHash).i32(1009).ch(1).i32(0xFFFFFFFF).i32(1).bytes());
    installedClient().inject(WireBytes().i32(id).i32(c_PictureHash).i32(1008).i32(1).ch(1).i32(3).ch(0).i32(0)
                                 .bytes());
    deliver({"deletePictures(None, True)"});
    ASSERT_TRUE(journal.waitFor(1));
    EXPECT_EQ(std::vector<std::string>{"a:deletePictures(None, True)"}, journal.calls());
    EXPECT_EQ(2u, countLog("Dropping malformed event 0x203e002"));
    EXPECT_TRUE(replies().empty());
}

}}
