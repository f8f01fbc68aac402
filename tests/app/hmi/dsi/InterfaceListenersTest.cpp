// The listeners of the radio tagging, network browser, network player, file
// browser and picture store interfaces byte for byte: every operation
// against the HMI test peer's own encoder, the edge cases also against
// hand-written bytes; instances other than 0; the log line of each send.
#include <gtest/gtest.h>

#include "app/hmi/dsi/filebrowser/DSIFileBrowserListener.h"
#include "app/hmi/dsi/media/DSIRadioTaggingListener.h"
#include "app/hmi/dsi/picturestore/DSIPictureStoreListener.h"
#include "app/hmi/dsi/upnp/DSIUPNPBrowserListener.h"
#include "app/hmi/dsi/upnp/DSIUPNPPlayerListener.h"
#include "tests/app/hmi/dsi/InterfaceSamples.h"
#include "tests/app/hmi/dsi/ListenerCases.h"
#include "tests/common/logging/CapturingLogBackEnd.h"

namespace qrn { namespace test {

using common::types::SmartPtr;
using namespace halden2::hmi::dsi;

// Behind the two head words stand the method id and int32 arguments: groupTagsResult(5, 0) is
// d1070000, or 2001, then 5 and 0. The two results have the ids 2000 and 2001, while the update
// has the attribute id 1.
TEST(RadioTaggingListener, EveryEventMatchesTheIndependentEncoder)
{
    typedef media::DSIRadioTaggingListener L;
    const std::vector<ListenerCase<L>> cases = {
        {"tagResult(2)", [](L& l) { l.tagResult(2); }, "03b802026ff83fa6d0070000" "02000000"},
        // The group size of the groupTags request comes first.
        {"groupTagsResult(5, 0)", [](L& l) { l.groupTagsResult(5, 0); },
         "03b802026ff83fa6d1070000" "05000000" "00000000"},
        {"updateCompatibleDevAvail(1, 1)", [](L& l) { l.updateCompatibleDevAvail(1, 1); },
         "03b802026ff83fa601000000" "01000000" "01000000"},
    };
    // Instance 3 gives the hand-written rows their first byte 03; with another instance they would
    // no longer match.
    L listener(3);
    EXPECT_EQ(0x202B803u, listener.getEventId());
    // Sets up the shared client if no earlier test has done so; the sends below need it.
    installedClient();
    expectEventsMatchPeer(listener, "tagging", cases);
}

TEST(UPNPBrowserListener, EveryEventMatchesTheIndependentEncoder)
{
    typedef upnp::DSIUPNPBrowserListener L;
    // The peer's text of upnpPath(). The None in the middle covers a null entry between two real
    // ones, so text and sample must keep the same order.
    const std::string path = std::string("[") + c_RootEntry + ", None, " + c_ItemEntry + "]";
    // A null list is the single byte 00, so responseList(None, 20) ends in 00 and 14000000. A list
    // of one entry is 01 for present, 01000000 for the count, and another 01 before the entry
    // itself, because the elements of this list carry their own presence byte.
    const std::vector<ListenerCase<L>> cases = {
        // The hash and the method id only.
        {"invalidBrowsePath()", [](L& l) { l.invalidBrowsePath(); }, "00080a02" "208cf157" "b80b0000"},
        {"responseList(" + path + ", 40)", [](L& l) { l.responseList(upnpPath(), 40); }, nullptr},
        {"responseList(None, 20)", [](L& l) { l.responseList(upnp::ListEntryList(), 20); },
         "00080a02208cf157d0070000" "00" "14000000"},
        {"updateBrowseFolder([" + std::string(c_RootEntry) + "], 1)",
         [](L& l) {
             // The braces make a vector of exactly this one entry, as the count 01000000 in the
             // expected bytes demands.
             l.updateBrowseFolder(upnp::ListEntryList(new std::vector<SmartPtr<upnp::ListEntry>>{shared(rootEntry())}),
                                  1);
         },
         "00080a02208cf15701000000" "0101000000" "01" "013000" "012f00" "01726f6f7400" "04000000" "00000000"
         "00000000" "01000000"},
        {"updateBrowseFolder(None, 2)", [](L& l) { l.updateBrowseFolder(upnp::ListEntryList(), 2); }, nullptr},
        {"updateListSize(0, 0, 2)", [](L& l) { l.updateListSize(0, 0, 2); },
         "00080a02208cf15702000000" "00000000" "00000000" "02000000"},
        {"updateListSize(120, 0, 1)", [](L& l) { l.updateListSize(120, 0, 1); }, nullptr},
    };
    // Instance 0 makes the first byte of the rows 00; the other three, 08 0a 02, belong to the
    // interface, which gives 0x20a0800 read little-endian.
    L listener(0);
    EXPECT_EQ(0x20A0800u, listener.getEventId());
    installedClient();
    expectEventsMatchPeer(listener, "upnpbrowser", cases);
}

TEST(UPNPPlayerListener, EveryEventMatchesTheIndependentEncoder)
{
    typedef upnp::DSIUPNPPlayerListener L;
    // Nullable arguments are marked one by one: updateDetailInfo(None, None, None, 2) is three
    // zero bytes and the int 2. A text is the byte 1, its characters and a closing zero, so
    // '5A.1F' becomes 01 35412e3146 00, and the volume 500, or 0x1f4, follows as f4010000. An
    // empty text thus differs from a null one: 01 00 against 00.
    const std::vector<ListenerCase<L>> cases = {
        {std::string("updateDetailInfo('5A.1F', ") + c_UpnpEntryInfo + ", (0, 'http://10.0.0.2/c.jpg'), 1)",
         [](L& l) {
             // Here all three nullable arguments are present; the next rows drop first the
             // locator, then all three.
             l.updateDetailInfo(text("5A.1F"), shared(upnpEntryInfo()), shared(locator(0, "http://10.0.0.2/c.jpg")),
                                1);
         },
         nullptr},
        // No cover picture: the byte 0 in its place.
        {std::string("updateDetailInfo('5A.1F', ") + c_UpnpEntryInfo + ", None, 1)",
         [](L& l) { l.updateDetailInfo(text("5A.1F"), shared(upnpEntryInfo()), global::ResourceLocatorPtr(), 1); },
         nullptr},
        {"updateDetailInfo(None, None, None, 2)",
         [](L& l) { l.updateDetailInfo(upnp::Text(), upnp::EntryInfoPtr(), global::ResourceLocatorPtr(), 2); },
         "00180a02208cf15701000000" "00" "00" "00" "02000000"},
        {"updateDeviceList([('Kitchen', '5A.1F', True), None, (None, '', False)], 1)",
         [](L& l) { l.updateDeviceList(renderers(), 1); }, nullptr},
        // No list: the byte 0 and the trailing int; an empty list differs.
        {"updateDeviceList(None, 1)", [](L& l) { l.updateDeviceList(upnp::DeviceInfoList(), 1); },
         "00180a02208cf15702000000" "00" "01000000"},
        {"updateDeviceList([], 1)",
         [](L& l) { l.updateDeviceList(upnp::DeviceInfoList(new std::vector<SmartPtr<upnp::DeviceInfo>>()), 1); },
         "00180a02208cf15702000000" "0100000000" "01000000"},
        {"updatePlaybackMode('5A.1F', 25, 1)", [](L& l) { l.updatePlaybackMode(text("5A.1F"), 25, 1); }, nullptr},
        {"updatePlaybackModeList('5A.1F', [(23, 3, 1), (25, 6, 1), (26, 1, 1), (44, 6, 2)], 1)",
         [](L& l) { l.updatePlaybackModeList(text("5A.1F"), rendererModes(), 1); }, nullptr},
        {"updatePlaybackState('', 4, 1)", [](L& l) { l.updatePlaybackState(text(""), 4, 1); }, nullptr},
        {"updatePlayPosition('5A.1F', '64$1$7', 15000, 210000, 1)",
         [](L& l) { l.updatePlayPosition(text("5A.1F"), text("64$1$7"), 15000, 210000, 1); }, nullptr},
        {"updateVolume('5A.1F', 500, 1)", [](L& l) { l.updateVolume(text("5A.1F"), 500, 1); },
         "00180a02208cf15707000000" "0135412e314600" "f4010000" "01000000"},
    };
    L listener(0);
    installedClient();
    expectEventsMatchPeer(listener, "upnpplayer", cases);
}

TEST(FileBrowserListener, EveryEventMatchesTheIndependentEncoder)
{
    typedef filebrowser::DSIFileBrowserListener L;
    // The peer's text of fileSet(), used by the two view window rows that carry a set. Its first
    // member is null, and its list holds one file and one null. 5000000000 does not fit into 32
    // bits, so a value cut to int32 would be noticed.
    const std::string set = "(None, [(131074, True, 'a.mp3', 6, 5000000000), None])";
    // The peer's text of previews(). The second element is present with its nullable members null,
    // which is not the same as a null element. 1.5, -2.0 and 0.25 are exact in binary, so the
    // decimal text and the C++ floats give the same bits.
    const std::string previewList =
        "[((0, '/m/p.jpg'), -7, (1.5, -2.0, 0.25), 't1', None, ''), (None, 0, None, None, None, None)]";
    // Nothing is padded: in getViewWindowResult(0, 1, 0, None, 0) the method id d1070000, or 2001,
    // and three ints are followed by one byte 00 for the whole file set. The last int therefore
    // starts at byte 25, off any four-byte boundary.
    const std::vector<ListenerCase<L>> cases = {
        {"indicateSelectionResult(0, 0, 12)", [](L& l) { l.indicateSelectionResult(0, 0, 12); }, nullptr},
        {"startResult(-1, 1, ('/media/usb1', ['Music']))",
         [](L& l) { l.startResult(-1, 1, path("/media/usb1", {"Music"})); }, nullptr},
        {"getViewWindowResult(0, 0, 20, " + set + ", 42)", [](L& l) { l.getViewWindowResult(0, 0, 20, fileSet(), 42); },
         nullptr},
        // No file set: the byte 0, then the last int.
        {"getViewWindowResult(0, 1, 0, None, 0)",
         [](L& l) { l.getViewWindowResult(0, 1, 0, filebrowser::BrowsedFileSetPtr(), 0); },
         "03980102278cf157d1070000" "00000000" "01000000" "00000000" "00" "00000000"},
        {"getSelectedFilesResult(0, 4, 0)", [](L& l) { l.getSelectedFilesResult(0, 4, 0); }, nullptr},
        {"changeFolderResult(0, 0, ('/media/usb1', None))",
         [](L& l) { l.changeFolderResult(0, 0, pathWithoutFolders()); }, nullptr},
        {"spellerResult(0, 1, 'a', None)", [](L& l) { l.spellerResult(0, 1, text("a"), filebrowser::Text()); },
         nullptr},
        {"getResourceLocatorsResult(0, 0, [(0, '/media/usb1/a.jpg'), None, (3, '')])",
         [](L& l) { l.getResourceLocatorsResult(0, 0, locatorList()); }, nullptr},
        {"getFileCountResult(0, 0, 42)", [](L& l) { l.getFileCountResult(0, 0, 42); }, nullptr},
        {"setFileExtensionFilterResult(0, 0)", [](L& l) { l.setFileExtensionFilterResult(0, 0); }, nullptr},
        {"setFileTypeFilterResult(0, 0)", [](L& l) { l.setFileTypeFilterResult(0, 0); }, nullptr},
        {"getResourceLocatorWindowResult(0, 0, 10, None, 42)",
         [](L& l) { l.getResourceLocatorWindowResult(0, 0, 10, filebrowser::ResourceLocatorList(), 42); }, nullptr},
        // No language: the presence byte 0 in its place.
        {"setLanguageResult(0, None)", [](L& l) { l.setLanguageResult(0, filebrowser::Text()); },
         "03980102278cf157da070000" "00000000" "00"},
        {"setFileTypeActiveResult(0)", [](L& l) { l.setFileTypeActiveResult(0); }, nullptr},
        {"getFileCountWithFileTypeFilterResult(0, 0, 17, 40)",
         [](L& l) { l.getFileCountWithFileTypeFilterResult(0, 0, 17, 40); }, nullptr},
        {"validateSpellerCharsResult(0, 0, '', 'b')",
         [](L& l) { l.validateSpellerCharsResult(0, 0, text(""), text("b")); }, nullptr},
        {"getViewWindowWithPreviewsResult(0, 0, 0, " + set + ", " + previewList + ", 2)",
         [](L& l) { l.getViewWindowWithPreviewsResult(0, 0, 0, fileSet(), previews(), 2); }, nullptr},
        {"createPreviewImageResult((0, '/m/p.jpg'), None, 1)",
         [](L& l) {
             // The first locator is present and the second null; the peer text must say None in
             // the second place, not leave it out.
             l.createPreviewImageResult(shared(locator(0, "/m/p.jpg")), filebrowser::ResourceLocatorPtr(), 1);
         },
         nullptr},
        // Three 32-bit integers after the event id (instance 3 here).
        {"cancelPreviewCreationResult(0)", [](L& l) { l.cancelPreviewCreationResult(0); },
         "03980102" "278cf157" "e0070000" "00000000"},
    };
    // Instance 3 makes the rows begin with 03 98 01 02, which is 0x2019803.
    L listener(3);
    EXPECT_EQ(0x2019803u, listener.getEventId());
    installedClient();
    expectEventsMatchPeer(listener, "filebrowser", cases);
    // The same listener type with instance 0 shows that only the low byte changes.
    EXPECT_EQ(0x2019800u, L(0).getEventId());
}

TEST(PictureStoreListener, EveryEventMatchesTheIndependentEncoder)
{
    typedef picturestore::DSIPictureStoreListener L;
    // The peer's text of locatorList(), shared by four rows: a normal locator, a null one, and one
    // that is present with an empty text. A change to the sample has to be made here too.
    const std::string locators = "[(0, '/media/usb1/a.jpg'), None, (3, '')]";
    // A default-made pointer is the null list, which the peer calls None; an empty list needs a
    // real vector, as in the deletedPictures([]) row. The lambdas that use it have to capture it
    // because it is a local object.
    const picturestore::ResourceLocatorList none;
    // Floats are written as their 32-bit IEEE 754 pattern, lowest byte first: 47.5 is 0x423e0000
    // and appears as 00003e42, -11.25 is 0xc1340000 and appears as 000034c1. Both are exact in
    // binary, so the peer's decimal text leads to the same bytes.
    const std::vector<ListenerCase<L>> cases = {
        {"invalidData([1, -2], 3)", [](L& l) { l.invalidData(ints({1, -2}), 3); }, nullptr},
        {"importPictureResult(1, (0, '/m/a.jpg'), (0, '/pics/1.jpg'), 0)",
         [](L& l) { l.importPictureResult(1, shared(locator(0, "/m/a.jpg")), shared(locator(0, "/pics/1.jpg")), 0); },
         nullptr},
        // No stored picture: after the first locator a single byte 0, then
        // the result.
        {"importPictureResult(1, (0, 'a'), None, 1)",
         [](L& l) { l.importPictureResult(1, shared(locator(0, "a")), picturestore::ResourceLocatorPtr(), 1); },
         "00e80302f2f73fa6d0070000" "01000000" "01" "00000000" "016100" "00" "01000000"},
        {"pictureExists((0, 'a'), True)", [](L& l) { l.pictureExists(shared(locator(0, "a")), true); }, nullptr},
        {"freeSlots(0, 25)", [](L& l) { l.freeSlots(0, 25); }, nullptr},
        {"getReferencesResult(None, [])", [](L& l) { l.getReferencesResult(picturestore::ResourceLocatorPtr(), ints({})); },
         nullptr},
        // No list: 9 bytes after the event id; an empty list: the byte 1
        // and the count 0.
        {"deletedPictures(None)", [none](L& l) { l.deletedPictures(none); }, "00e80302" "f2f73fa6" "d4070000" "00"},
        {"deletedPictures([])",
         [](L& l) { l.deletedPictures(picturestore::ResourceLocatorList(new std::vector<global::ResourceLocatorPtr>())); },
         "00e80302f2f73fa6d4070000" "01" "00000000"},
        {"deletedPictures(" + locators + ")", [](L& l) { l.deletedPictures(locatorList()); }, nullptr},
        {"responseLRUPictures(2, " + locators + ")", [](L& l) { l.responseLRUPictures(2, locatorList()); }, nullptr},
        {"listResult(None, 0)", [none](L& l) { l.listResult(none, 0); }, nullptr},
        {"listForContextResult(1, " + locators + ", 3)", [](L& l) { l.listForContextResult(1, locatorList(), 3); },
         nullptr},
        {"getPictureAttributesResult((0, 'a'), [('Make', 'Kodak'), None, (None, '')], 0)",
         [](L& l) { l.getPictureAttributesResult(shared(locator(0, "a")), pictureAttributes(), 0); }, nullptr},
        {"listForContextWithFilterResult(1, [], 0)",
         [](L& l) {
             // An empty vector, to match the [] in the peer text; a null pointer would be sent as
             // 00 instead of 01 00000000.
             l.listForContextWithFilterResult(
                 1, picturestore::ResourceLocatorList(new std::vector<global::ResourceLocatorPtr>()), 0);
         },
         nullptr},
        {"importPictureFromSourceResult(7, (0, 'a'), None, 5)",
         [](L& l) {
             // A null locator stands between two values that are set. If its presence byte were
             // left out, the 5 after it would move forward by one byte.
             l.importPictureFromSourceResult(7, shared(locator(0, "a")), picturestore::ResourceLocatorPtr(), 5);
         },
         nullptr},
        // Per picture: the byte 1, the locator's byte 0, both floats.
        {"getRectanglePicturesGridResult([(None, 47.5, -11.25), ((0, '/p/a.jpg'), 0.0, 1.5)])",
         [](L& l) { l.getRectanglePicturesGridResult(geoPictures()); },
         "00e80302f2f73fa6db070000" "0102000000" "01" "00" "00003e42" "000034c1" "01" "01" "00000000"
         "012f702f612e6a706700" "00000000" "0000c03f"},
        {"getAvailableYearsResult([2012, -1])", [](L& l) { l.getAvailableYearsResult(ints({2012, -1})); }, nullptr},
        {"getAvailableMonthsResult(None)", [](L& l) { l.getAvailableMonthsResult(picturestore::IntList()); }, nullptr},
        // Only int32 after the method id.
        {"createFilterSetResult(4)", [](L& l) { l.createFilterSetResult(4); }, "00e80302f2f73fa6de070000" "04000000"},
        {"cloneFilterSetResult(4, 5)", [](L& l) { l.cloneFilterSetResult(4, 5); }, nullptr},
        {"resetToFactorySettingsResult(0)", [](L& l) { l.resetToFactorySettingsResult(0); },
         "00e80302f2f73fa6e0070000" "00000000"},
        {"getAvailableFoldersResult(1, ['DCIM', None])",
         [](L& l) { l.getAvailableFoldersResult(1, texts({"DCIM", nullptr})); }, nullptr},
        {"countPicturesInContextResult(1, 3, 42)", [](L& l) { l.countPicturesInContextResult(1, 3, 42); },
         "00e80302f2f73fa6e2070000" "01000000" "03000000" "2a000000"},
        {"listForContextWithFilterSortDistResult(1, " + locators + ", 3, 47.5, -0.5)",
         [](L& l) { l.listForContextWithFilterSortDistResult(1, locatorList(), 3, 47.5f, -0.5f); }, nullptr},
    };
    L listener(0);
    installedClient();
    expectEventsMatchPeer(listener, "picturestore", cases);
    // Another instance differs in the low byte only.
    EXPECT_EQ(0x203E800u, listener.getEventId());
    EXPECT_EQ(0x203E801u, L(1).getEventId());
}

// This checks the log text, not the bytes: one event from each of the five listeners, each looked
// up under its own log channel.
TEST(InterfaceListeners, EachSendIsLoggedWithItsEventAndMethod)
{
    // Opened ahead of the sends so that each of their lines is caught.
    ScopedLogCapture capture(common::logging::LogConfig::parse("1"));
    installedClient();
    // The instances 0, 1, 0, 3 and 0 differ on purpose of the check: the expected event ids show
    // that the instance reaches the log line.
    media::DSIRadioTaggingListener(0).tagResult(0);
    upnp::DSIUPNPBrowserListener(1).invalidBrowsePath();
    upnp::DSIUPNPPlayerListener(0).updateVolume(text("x"), 1, 1);
    filebrowser::DSIFileBrowserListener(3).cancelPreviewCreationResult(0);
    picturestore::DSIPictureStoreListener(0).deletedPictures(picturestore::ResourceLocatorList());
    // Pairs of log channel and text. Event ids stand in lower-case hex without leading zeros,
    // method ids in decimal: 2016 is the e0070000 of the cancelPreviewCreationResult row, 3000 the
    // b80b0000 of invalidBrowsePath.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"qrn.halden2.hmi.dsi.cpp.media.DSIRadioTaggingListener", "tagResult(), Event: 0x202b800 Method: 2000"},
        {"qrn.halden2.hmi.dsi.cpp.upnp.DSIUPNPBrowserListener", "invalidBrowsePath(), Event: 0x20a0801 Method: 3000"},
        {"qrn.halden2.hmi.dsi.cpp.upnp.DSIUPNPPlayerListener", "updateVolume(), Event: 0x20a1800 Method: 7"},
        {"qrn.halden2.hmi.dsi.cpp.filebrowser.DSIFileBrowserListener",
         "cancelPreviewCreationResult(), Event: 0x2019803 Method: 2016"},
        {"qrn.halden2.hmi.dsi.cpp.picturestore.DSIPictureStoreListener",
         "deletedPictures(), Event: 0x203e800 Method: 2004"},
    };
    for (const auto& e : expected) {
        auto records = capture.backEnd().recordsOf(e.first);
        // Exactly one record is required: none would mean a lost line, two a doubled one, and the
        // index below relies on it. The channel name in the message tells which listener failed.
        ASSERT_EQ(1u, records.size()) << e.first;
        EXPECT_EQ(e.second, records[0].text);
    }
}

}}
