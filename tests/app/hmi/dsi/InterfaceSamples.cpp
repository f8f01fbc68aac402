/*
 * Supplies the test data for the radio tagging, network, file browser and picture store interfaces
 * in two forms. For records, a function builds a value in C++ and a literal in the peer's tuple
 * notation, here or in the test, spells the same value. The record test compares the encodings of
 * the two, so they must change together. Members a function does not assign keep their defaults,
 * which the literals write as None, False or 0. For requests, tables of call texts pass through
 * same(), which pairs each call sent with the journal entry expected from it.
 */
#include "tests/app/hmi/dsi/InterfaceSamples.h"

namespace qrn { namespace test {

using common::types::SmartPtr;
using dsi::global::ResourceLocator;

// 5000000000 does not fit in 32 bits: cut to its low half it would read back as 705032704.
const char* const c_FullTag = "(True, False, 'a', None, '', 'b', 'c', 'd', 5000000000, None, 'e', 1, -2, 'f', None, 3)";

dsi::media::TagInformation fullTag()
{
    dsi::media::TagInformation t;
    t.flag1 = true;
    t.text1 = text("a");
    // text2 is skipped and stays null, the None before this ''. An absent text and a present,
    // empty one have different encodings.
    t.text3 = text("");
    t.text4 = text("b");
    t.text5 = text("c");
    t.text6 = text("d");
    // The id is optional and held by pointer, with null meaning absent, so a present value needs
    // its own allocation.
    t.id.reset(new int64_t(5000000000));
    t.text8 = text("e");
    t.value1 = 1;
    t.value2 = -2;
    t.text9 = text("f");
    t.value3 = 3;
    return t;
}

const char* const c_SparseTag = "(False, True, None, None, None, None, None, None, None, 'x', 'y', 0, 0, None, None, 0)";

// Reverses fullTag() where it matters: id stays null and text7 is set. A decoder that consumed
// eight bytes for the absent id would lose its place before 'x'.
dsi::media::TagInformation sparseTag()
{
    dsi::media::TagInformation t;
    t.flag2 = true;
    t.text7 = text("x");
    t.text8 = text("y");
    return t;
}

const char* const c_RootEntry = "('0', '/', 'root', 4, 0, 0)";

// value and flags are not assigned; the two closing zeros of c_RootEntry rely on their defaults.
dsi::upnp::ListEntry rootEntry()
{
    dsi::upnp::ListEntry e;
    e.id = text("0");
    e.name = text("/");
    e.title = text("root");
    e.type = 4;
    return e;
}

const char* const c_ItemEntry = "('64$1$7', 'http://10.0.0.2:8200/a.mp3', 'Titel', 1, 7, 2)";

dsi::upnp::ListEntry itemEntry()
{
    dsi::upnp::ListEntry e;
    e.id = text("64$1$7");
    e.name = text("http://10.0.0.2:8200/a.mp3");
    e.title = text("Titel");
    e.type = 1;
    e.value = 7;
    e.flags = 2;
    return e;
}

// The middle element is a null pointer, which stands for None. A default-built entry would instead
// encode as a present record with null texts and zeros.
dsi::upnp::ListEntryList upnpPath()
{
    return dsi::upnp::ListEntryList(new std::vector<SmartPtr<dsi::upnp::ListEntry>>{
        shared(rootEntry()), SmartPtr<dsi::upnp::ListEntry>(), shared(itemEntry())});
}

dsi::upnp::DeviceInfoList renderers()
{
    dsi::upnp::DeviceInfo kitchen, unnamed;
    kitchen.name = text("Kitchen");
    kitchen.id = text("5A.1F");
    kitchen.available = true;
    // Only the id is set, to an empty text; the name stays null, giving (None, '', False).
    unnamed.id = text("");
    return dsi::upnp::DeviceInfoList(new std::vector<SmartPtr<dsi::upnp::DeviceInfo>>{
        shared(kitchen), SmartPtr<dsi::upnp::DeviceInfo>(), shared(unnamed)});
}

const char* const c_UpnpEntryInfo =
    "('64$1$7', 'Titel', 1, 'Titel', 1, 1, 'Album', 'Artist', None, None, '', 128, 48000, 0, 5)";

// Two texts between artist and comment stay null and the integer before flags stays 0, so a member
// written out of place shifts the bytes that follow.
dsi::upnp::EntryInfo upnpEntryInfo()
{
    dsi::upnp::EntryInfo i;
    i.entryId = text("64$1$7");
    i.name = text("Titel");
    i.type = 1;
    i.title = text("Titel");
    i.trackNumber = 1;
    i.trackCount = 1;
    i.album = text("Album");
    i.artist = text("Artist");
    i.comment = text("");
    i.bitRate = 128;
    i.sampleRate = 48000;
    i.flags = 5;
    return i;
}

dsi::upnp::PlaybackModeList rendererModes()
{
    // Arguments follow the tuple order, so mode(23, 3, 1) is the peer's (23, 3, 1).
    auto mode = [](int32_t m, int32_t scope, int32_t group) {
        dsi::upnp::PlaybackMode p;
        p.mode = m;
        p.scope = scope;
        p.group = group;
        return shared(p);
    };
    return dsi::upnp::PlaybackModeList(new std::vector<SmartPtr<dsi::upnp::PlaybackMode>>{
        mode(23, 3, 1), mode(25, 6, 1), mode(26, 1, 1), mode(44, 6, 2)});
}

dsi::global::ResourceLocatorList locatorList()
{
    return dsi::global::ResourceLocatorList(new std::vector<SmartPtr<ResourceLocator>>{
        shared(locator(0, "/media/usb1/a.jpg")), SmartPtr<ResourceLocator>(), shared(locator(3, ""))});
}

// The first picture has no locator and the second leaves coordinate1 at 0.0. The coordinates are
// exact in binary (47.5, -11.25, 1.5), so the byte comparison needs no rounding tolerance.
dsi::picturestore::GeoPictureList geoPictures()
{
    dsi::picturestore::GeoPicture a, b;
    a.coordinate1 = 47.5f;
    a.coordinate2 = -11.25f;
    b.locator = shared(locator(0, "/p/a.jpg"));
    b.coordinate2 = 1.5f;
    return dsi::picturestore::GeoPictureList(
        new std::vector<SmartPtr<dsi::picturestore::GeoPicture>>{shared(a), shared(b)});
}

dsi::picturestore::PictureAttributeList pictureAttributes()
{
    dsi::picturestore::PictureAttribute make, empty;
    make.text1 = text("Make");
    make.text2 = text("Kodak");
    empty.text2 = text("");
    return dsi::picturestore::PictureAttributeList(new std::vector<SmartPtr<dsi::picturestore::PictureAttribute>>{
        shared(make), SmartPtr<dsi::picturestore::PictureAttribute>(), shared(empty)});
}

// A nullptr in values becomes a null element, while "" becomes a present, empty text. The list
// itself is never null, even for no values; a test that needs None must use a default TextList.
dsi::global::TextList texts(const std::vector<const char*>& values)
{
    dsi::global::TextList list(new std::vector<dsi::global::Text>());
    for (const char* v : values) {
        list->push_back(text(v));
    }
    return list;
}

dsi::global::IntList ints(const std::vector<int32_t>& values)
{
    return dsi::global::IntList(new std::vector<int32_t>(values));
}

namespace {

// Requests the peer sends as the service journals them.
RequestTable same(const std::vector<std::string>& calls)
{
    // Sent and expected text are identical, so each call must be spelled just as the recording
    // objects print it: True, None, -2.0. A call with an _instance argument cannot go through
    // here, because the journal leaves that argument out.
    RequestTable table;
    for (const std::string& c : calls) {
        table.emplace_back(c, c);
    }
    return table;
}

// Must stay above c_FileBrowserRequests, which joins it into its calls during static
// initialization; objects in one source file are initialized in order of definition.
const std::string c_File = "(131074, True, 'a.mp3', 6, 5000000000)";

}

// The two tags of tagAmbiguousSong differ, so swapped arguments would show in the journal.
const RequestTable c_TaggingRequests =
    same({std::string("tagSong(") + c_FullTag + ")", "tagSong(None)", std::string("tagSong(") + c_SparseTag + ")",
          std::string("tagAmbiguousSong(") + c_SparseTag + ", " + c_FullTag + ")", "tagAmbiguousSong(None, None)",
          "groupTags(3)", "groupTags(-1)"});

// Null, empty and filled lists are separate cases, as are None and '' for the id of requestList.
const RequestTable c_UpnpBrowserRequests =
    same({std::string("changeFolder([") + c_RootEntry + ", None, " + c_ItemEntry + "])", "changeFolder(None)",
          "changeFolder([])", "changeFolder([(None, None, None, 22, 0, 0), (None, '', '', 0, -1, 16)])",
          "requestList('64$1', 4, 0, 20)", "requestList(None, 0, 10, 5)", "requestList('', 22, -1, 0)"});

// setEntry takes two lists; its three calls cover a null element in each, an empty list and a null
// list in either place.
const RequestTable c_UpnpPlayerRequests =
    same({"pause('5A.1F')", "pause(None)", "resume('')",
          std::string("setEntry(['5A.1F', None, '6B.2'], '64$1$7', [") + c_RootEntry + ", None], 15000)",
          "setEntry([], None, None, 0)", "setEntry(None, '', [], -1)", "setPlaybackMode('5A.1F', 25)",
          "skip('5A.1F', 1, 2)", "seek('5A.1F', 0, 15)", "setVolume('5A.1F', 500)", "increaseVolume('5A.1F')",
          "decreaseVolume(None)"});

// start() covers a null path and, within a present path, filled, empty and null folder lists.
const RequestTable c_FileBrowserRequests =
    same({"start(('/media/usb1', ['Music', 'Pop']))", "start(None)", "start(('/media/usb1', []))",
          "start(('/media/usb1', None))", "stop(3)", "getViewWindow(0, 20, 40)", "getSelectedFiles(1)",
          "setSelectionSingle(0, " + c_File + ", True)", "setSelectionSingle(0, None, False)", "setSelection(0, 2)",
          // A path is data here: the service confines it to mounted media.
          "changeFolder(0, ('/media/usb1', ['..', 'etc']))", "setFileExtensionFilter(0, ['jpg', None, 'PNG'])",
          "setFileExtensionFilter(0, None)", "setFileTypeFilter(0, 7)", "setLanguage('de_DE')", "setLanguage(None)",
          "addSpellerChars(0, 'ab')", "startSpeller(0, 1)", "removeSpellerChar(0)", "stopSpeller(0)",
          "getResourceLocators(0, (('/m', ['d']), [" + c_File + ", None]))", "getResourceLocators(0, None)",
          "getFileCount(2)", "getResourceLocatorWindow(0, 10, 0)", "getViewWindowFromFile(0, 1, " + c_File + ", 2)",
          "getFileCountWithFileTypeFilter(0, 17)", "validateSpellerChars(0, '')", "getViewWindowWithPreviews(0, 1, 2)",
          "deleteAllPreviewFiles()", "createPreviewImage((0, '/m/p.jpg'), 160, 120)", "createPreviewImage(None, 0, 0)",
          "cancelPreviewCreation()", "setFileTypeActive(True)", "setSelectionSingle(1, (1, False, None, 3, 0), False)"});

// Fractions such as 0.25 and 48.125 are exact in binary and so print back unchanged. Both times of
// setFilterTimeInterval lie outside the 32-bit range, one of them negative, so truncation or a
// lost sign would show.
const RequestTable c_PictureStoreRequests =
    same({"importPicture(0, None, False)", "pictureExists((0, '/x.jpg'))", "increaseRefCounter((1, None), 2)",
          "decreaseRefCounter((0, 'p'), -1)", "setConfig(1, 2, 3, 4)", "getFreeSlots(0)", "getReferences(None)",
          "deleteAllPictures(2, True)", "deletePicturesFromContext(1, [(0, 'a'), None], False)",
          "deletePictures([], True)", "deletePictures(None, False)", "getLRUPictures(1, True, 10)",
          "listInAllContexts(0, 20)", "listInContext(1, 0, 20)", "getPictureAttributes((0, 'a'))",
          "cloneFilterSet(3)", "createFilterSet()", "deleteFilterSet(3)", "deletePicturesWithFilterSet(1, 3, False)",
          "getAvailableMonths(1, 3, 2012)", "getAvailableYears(1, 3)",
          "getRectanglePicturesGrid(1, 2, 1.5, -2.0, 0.25, 48.125, 3, 4, 5)",
          "importPictureFromSource(1, (0, 'a'), False, 7, 'usb')", "importPictureFromSource(0, None, True, 0, None)",
          "listInContextWithFilter(1, 2, 3, 4)", "setConfigWithFileType(1, 2, 3, 4, 5)",
          "setFilterGeoArea(3, 47.5, 11.25, 48.0, -12.0)", "setFilterImportSource(3, 2)",
          "setFilterTimeInterval(3, 1, 1262304000000, -5000000000)", "resetToFactorySettings()",
          "getAvailableFolders(1)", "setFilterFolderName(3, 'DCIM')", "setFilterFolderName(3, None)",
          "countPicturesInContext(1, 3)", "listInContextWithFilterSortDist(1, 3, 0, 20, 47.5, 11.25)",
          "importPicture(1, (0, '/media/usb1/a.jpg'), True)"});

}}
