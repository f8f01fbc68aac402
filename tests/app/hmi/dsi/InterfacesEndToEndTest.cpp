// End to end through real processes: the HMI test peer sends every request
// of the radio tagging, network browser, network player, file browser and
// picture store interfaces (instance 0 each, as the application serves
// them), then the refreshes, through the communication-manager stand-in
// over TCP; the proxies call the registered test services with the
// arguments the peer encoded; the services answer through the listeners
// (the edge cases among them) and with error replies; the peer decodes the
// answers with its own decoder and the bytes equal its own encoding.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "app/hmi/dsi/base/AsyncException.h"
#include "app/hmi/dsi/filebrowser/DSIFileBrowserListener.h"
#include "app/hmi/dsi/media/DSIRadioTaggingListener.h"
#include "app/hmi/dsi/picturestore/DSIPictureStoreListener.h"
#include "app/hmi/dsi/upnp/DSIUPNPBrowserListener.h"
#include "app/hmi/dsi/upnp/DSIUPNPPlayerListener.h"
#include "communication/CommunicationClient.h"
#include "tests/app/hmi/dsi/HmiPeer.h"
#include "tests/app/hmi/dsi/InterfaceSamples.h"
#include "tests/app/hmi/dsi/PeerSession.h"
#include "tests/app/hmi/dsi/RecordingFileBrowser.h"
#include "tests/app/hmi/dsi/RecordingPictureStore.h"
#include "tests/app/hmi/dsi/RecordingRadioTagging.h"
#include "tests/app/hmi/dsi/RecordingUPNPBrowser.h"
#include "tests/app/hmi/dsi/RecordingUPNPPlayer.h"

namespace qrn { namespace test {

using halden2::hmi::dsi::base::AsyncException;
using namespace halden2::hmi::dsi;

namespace {

// Runs five recording services from one table, in which an Interface entry joins the requests the
// peer sends, the calls expected at the service and the events it sends back. The test connects
// the client, builds listeners and services, hooks each service to its answers, then walks the
// table twice, for requests and for refreshes, to build the peer's input and the expected results
// in one order. All services write to one journal, so the order of calls across interfaces is
// checked too. The constant identifies the probe that must succeed before the peer starts; it is
// none of the table's event ids.
const uint32_t c_InterfacesProbe = 0x7D000023;

// What a test service sends for one operation: the events in the peer's
// notation and the calls that send them (or throw).
struct InterfaceAnswer {
    // Written without the _interface option, which expect adds for the encoder. The order must be
    // the one in which send produces the events, an error reply included.
    std::vector<std::string> events;
    // Runs inside the service's hook. A throw ends it, so an error reply can only be the last of
    // its events.
    std::function<void()> send;
};

// One interface of the run: the peer's name of it, its listener's event id,
// its requests and refreshes, and the answers of its test service.
struct Interface {
    // Doubles as the tag of the recording service, because expected journal entries are built as
    // peerName, a colon and the call.
    std::string peerName;
    // The low byte is the instance, 00 for all five; expect prints the id in front of each decoded
    // event.
    uint32_t eventId;
    const RequestTable* requests;
    std::string refresh;                     // the refresh request, or empty
    std::vector<std::string> refreshed;      // the refresh operations it calls
    // Keyed by the service operation without its arguments, not by the event it leads to:
    // deletePictures answers with deletedPictures. An operation without an entry is expected in
    // the journal but sends nothing.
    std::map<std::string, InterfaceAnswer> answers;
    ServiceRecorder* service;
};

// Puts the option in front of the closing parenthesis, so the call must end with one. The
// character before it tells whether a comma is needed: tagResult(0) becomes tagResult(0,
// _interface='tagging'), while invalidBrowsePath() becomes
// invalidBrowsePath(_interface='upnpbrowser').
std::string withInterface(const std::string& call, const std::string& interface)
{
    return call.substr(0, call.size() - 1) + (call[call.size() - 2] == '(' ? "" : ", ") + "_interface='" +
           interface + "')";
}

// Pads to eight lower-case digits, the form of the peer's recv lines: 0x202B800 gives 0x0202b800.
// With the prefix and the terminator that takes 11 of the 16 bytes.
std::string hex(uint32_t id)
{
    char text[16];
    snprintf(text, sizeof text, "0x%08x", id);
    return text;
}

}

TEST(InterfacesEndToEnd, EveryRequestArrivesAndEveryAnswerIsReadByThePeer)
{
    TempDir root;
    ManagerStandIn manager(root);
    ASSERT_FALSE(manager.address().empty());
    communication::ICommunicationClient* client = communication::ICommunicationClient::getInstance();
    // Must come before the services are built: a service registers as it is constructed, and a
    // registration made without a connection does not reach the manager.
    client->connect("MEDIA", ManagerStandIn::localAddress().c_str(), false);

    media::DSIRadioTaggingListener tagging(0);
    upnp::DSIUPNPBrowserListener browser(0);
    upnp::DSIUPNPPlayerListener player(0);
    filebrowser::DSIFileBrowserListener files(0);
    picturestore::DSIPictureStoreListener pictures(0);
    // This text and the next two must stay equal to what upnpPath(), locatorList() and fileSet()
    // build, since the events sent from those records are compared with them.
    const std::string entries = std::string("[") + c_RootEntry + ", None, " + c_ItemEntry + "]";
    const std::string locators = "[(0, '/media/usb1/a.jpg'), None, (3, '')]";
    // The 5000000000 is above 4294967295, so a size cut to 32 bits on the way would show; the None
    // entries cover a null member and a null list element.
    const std::string set = "(None, [(131074, True, 'a.mp3', 6, 5000000000), None])";
    // Makes a hook that fails with the given error. Code and message pointer are captured by
    // value, so the hook outlives this call; the messages are string literals. The throw carries
    // no request number: the last number of the expected asyncException, such as 1001, is added on
    // the way back.
    auto refuse = [](int32_t code, const char* message) {
        return [code, message] { throw AsyncException(code, message); };
    };

    CallJournal journal;
    RecordingRadioTagging taggingService(0, "tagging", journal);
    RecordingUPNPBrowser browserService(0, "upnpbrowser", journal);
    RecordingUPNPPlayer playerService(0, "upnpplayer", journal);
    RecordingFileBrowser fileService(0, "filebrowser", journal);
    RecordingPictureStore pictureService(0, "picturestore", journal);
    // Each row gives the answers as pairs of expected text and sending call, and the two must be
    // changed together. The fractions used, such as 47.5 and -11.25, are exact in binary, so a
    // float argument and the peer's decimal text agree to the last bit.
    std::vector<Interface> interfaces = {
        {"tagging", 0x202B800, &c_TaggingRequests, "HMI_UPDATE_DATA([1])", {"updateCompatibleDevAvail"},
         {{"tagSong", {{"tagResult(0)"}, [&] { tagging.tagResult(0); }}},
          {"tagAmbiguousSong", {{"asyncException(8302, 'des geht so ned', 1001)"}, refuse(8302, "des geht so ned")}},
          {"groupTags", {{"groupTagsResult(3, 1)"}, [&] { tagging.groupTagsResult(3, 1); }}},
          {"updateCompatibleDevAvail",
           {{"updateCompatibleDevAvail(1, 1)"},
            [&] { tagging.updateCompatibleDevAvail(1, 1); }}}},
         &taggingService},
        {"upnpbrowser", 0x20A0800, &c_UpnpBrowserRequests, "HMI_UPDATE_DATA([1, 2])",
         {"updateBrowseFolder", "updateListSize"},
         {{"changeFolder",
           {{"invalidBrowsePath()", "asyncException(8304, 'browser lost', 1000)"},
            [&] {
                // An event sent before the failure still goes out, so this one request yields two
                // messages, the error reply second.
                browser.invalidBrowsePath();
                throw AsyncException(8304, "browser lost");
            }}},
          {"requestList", {{"responseList(" + entries + ", 0)"}, [&] { browser.responseList(upnpPath(), 0); }}},
          {"updateBrowseFolder",
           {{"updateBrowseFolder(" + entries + ", 1)", "updateBrowseFolder(None, 2)"},
            [&] {
                browser.updateBrowseFolder(upnpPath(), 1);
                // A null list must arrive as None and not as an empty list.
                browser.updateBrowseFolder(upnp::ListEntryList(), 2);
            }}},
          {"updateListSize", {{"updateListSize(0, 0, 2)"}, [&] { browser.updateListSize(0, 0, 2); }}}},
         &browserService},
        {"upnpplayer", 0x20A1800, &c_UpnpPlayerRequests, "HMI_UPDATE_DATA([1, 2, 3, 4, 5, 6, 7])",
         {"updateDetailInfo", "updateDeviceList", "updatePlaybackMode", "updatePlaybackModeList",
          "updatePlaybackState", "updatePlayPosition", "updateVolume"},
         {{"pause", {{"asyncException(8302, 'des geht so ned', 1000)"}, refuse(8302, "des geht so ned")}},
          {"setEntry",
           {{"updatePlaybackState('5A.1F', 1, 1)"},
            [&] { player.updatePlaybackState(text("5A.1F"), 1, 1); }}},
          {"updateDetailInfo",
           {{std::string("updateDetailInfo('5A.1F', ") + c_UpnpEntryInfo + ", None, 1)"},
            [&] { player.updateDetailInfo(text("5A.1F"), shared(upnpEntryInfo()), global::ResourceLocatorPtr(), 1); }}},
          {"updateDeviceList",
           {{"updateDeviceList([('Kitchen', '5A.1F', True), None, (None, '', False)], 1)", "updateDeviceList(None, 1)"},
            [&] {
                player.updateDeviceList(renderers(), 1);
                player.updateDeviceList(upnp::DeviceInfoList(), 1);
            }}},
          {"updatePlaybackMode",
           {{"updatePlaybackMode('5A.1F', 23, 1)"},
            [&] { player.updatePlaybackMode(text("5A.1F"), 23, 1); }}},
          {"updatePlaybackModeList",
           {{"updatePlaybackModeList('5A.1F', [(23, 3, 1), (25, 6, 1), (26, 1, 1), (44, 6, 2)], 1)"},
            [&] { player.updatePlaybackModeList(text("5A.1F"), rendererModes(), 1); }}},
          {"updatePlaybackState",
           {{"updatePlaybackState('5A.1F', 2, 1)"},
            [&] { player.updatePlaybackState(text("5A.1F"), 2, 1); }}},
          {"updatePlayPosition",
           {{"updatePlayPosition('5A.1F', '64$1$7', 15000, 210000, 1)"},
            [&] { player.updatePlayPosition(text("5A.1F"), text("64$1$7"), 15000, 210000, 1); }}},
          {"updateVolume", {{"updateVolume('5A.1F', 500, 1)"}, [&] { player.updateVolume(text("5A.1F"), 500, 1); }}}},
         &playerService},
        {"filebrowser", 0x2019800, &c_FileBrowserRequests, "", {},
         {{"start", {{"startResult(0, 0, ('/media/usb1', ['Music']))"},
                     [&] { files.startResult(0, 0, path("/media/usb1", {"Music"})); }}},
          {"getViewWindow",
           {{"getViewWindowResult(0, 0, 20, " + set + ", 42)", "getViewWindowResult(0, 1, 0, None, 0)"},
            [&] {
                // One request may be answered more than once; the second result covers the null
                // file set.
                files.getViewWindowResult(0, 0, 20, fileSet(), 42);
                files.getViewWindowResult(0, 1, 0, filebrowser::BrowsedFileSetPtr(), 0);
            }}},
          {"setSelection", {{"indicateSelectionResult(0, 0, 12)"}, [&] { files.indicateSelectionResult(0, 0, 12); }}},
          {"getResourceLocators",
           {{"getResourceLocatorsResult(0, 0, " + locators + ")"},
            [&] { files.getResourceLocatorsResult(0, 0, locatorList()); }}},
          {"setLanguage", {{"setLanguageResult(0, None)"}, [&] { files.setLanguageResult(0, filebrowser::Text()); }}},
          {"getFileCountWithFileTypeFilter",
           {{"getFileCountWithFileTypeFilterResult(0, 0, 17, 40)"},
            [&] { files.getFileCountWithFileTypeFilterResult(0, 0, 17, 40); }}},
          {"addSpellerChars",
           {{"asyncException(8305, 'this function is too high for me', 1010)"},
            refuse(8305, "this function is too high for me")}},
          {"cancelPreviewCreation",
           {{"cancelPreviewCreationResult(0)"},
            [&] { files.cancelPreviewCreationResult(0); }}}},
         &fileService},
        {"picturestore", 0x203E800, &c_PictureStoreRequests, "", {},
         {{"importPicture",
           {{"importPictureResult(1, (0, 'a'), None, 1)"},
            [&] { pictures.importPictureResult(1, shared(locator(0, "a")), picturestore::ResourceLocatorPtr(), 1); }}},
          {"deletePictures",
           {{"deletedPictures(None)"},
            [&] { pictures.deletedPictures(picturestore::ResourceLocatorList()); }}},
          {"deleteAllPictures",
           {{"deletedPictures(" + locators + ")"},
            [&] { pictures.deletedPictures(locatorList()); }}},
          {"getFreeSlots", {{"asyncException(8305, 'abc', 1005)"}, refuse(8305, "abc")}},
          {"getRectanglePicturesGrid",
           {{"getRectanglePicturesGridResult([(None, 47.5, -11.25), ((0, '/p/a.jpg'), 0.0, 1.5)])"},
            [&] { pictures.getRectanglePicturesGridResult(geoPictures()); }}},
          {"listInContextWithFilterSortDist",
           {{"listForContextWithFilterSortDistResult(1, " + locators + ", 3, 47.5, -0.5)"},
            [&] { pictures.listForContextWithFilterSortDistResult(1, locatorList(), 3, 47.5f, -0.5f); }}},
          {"resetToFactorySettings",
           {{"resetToFactorySettingsResult(0)"},
            [&] { pictures.resetToFactorySettingsResult(0); }}}},
         &pictureService},
    };
    // Iterates by reference because the hook keeps the address of the element's answers; a copy
    // would be gone after each turn. For the same reason the vector must not grow or be moved from
    // while requests can arrive.
    for (Interface& i : interfaces) {
        const std::map<std::string, InterfaceAnswer>* answers = &i.answers;
        i.service->hook = [answers](const std::string& operation) {
            auto found = answers->find(operation);
            if (found != answers->end()) {
                found->second.send();
            }
        };
    }
    ASSERT_TRUE(probeRoundTrip(*client, c_InterfacesProbe));

    // Every request, then the refreshes; the expected journal and answers
    // in the same order.
    std::vector<std::string> calls, journalled, events, decoded;
    // Adds what one service call must leave behind: a journal entry and, if the table has an
    // answer, its events in two forms. For tagSong these are tagResult(0, _interface='tagging')
    // for the encoder and "recv 0x0202b800 tagResult(0)" for the decoder's output.
    auto expect = [&](const Interface& i, const std::string& call) {
        journalled.push_back(i.peerName + ":" + call);
        // The text up to the first parenthesis is the operation, so several forms of a request
        // share one answer, which is then expected once per form.
        auto found = i.answers.find(call.substr(0, call.find('(')));
        if (found != i.answers.end()) {
            for (const std::string& e : found->second.events) {
                events.push_back(withInterface(e, i.peerName));
                decoded.push_back("recv " + hex(i.eventId) + " " + e);
            }
        }
    };
    for (const Interface& i : interfaces) {
        for (const auto& r : *i.requests) {
            calls.push_back(withInterface(r.first, i.peerName));
            expect(i, r.second);
        }
    }
    // One refresh request leads to several service calls: HMI_UPDATE_DATA([1, 2]) of the network
    // browser expects updateBrowseFolder() and then updateListSize(). Interfaces with an empty
    // refresh are left out.
    for (const Interface& i : interfaces) {
        if (!i.refresh.empty()) {
            calls.push_back(withInterface(i.refresh, i.peerName));
            for (const std::string& operation : i.refreshed) {
                expect(i, operation + "()");
            }
        }
    }

    // The peer is told how many events to expect and confirms the number in its last line, so a
    // missing answer shows there as well as in the lists.
    PeerRun peer = runPeer(manager.address(), events.size(), calls);
    EXPECT_TRUE(peer.ready);
    EXPECT_EQ("done " + std::to_string(events.size()), peer.last);
    EXPECT_EQ(0, peer.exitCode);
    EXPECT_EQ(journalled, journal.calls());
    EXPECT_EQ(decoded, peer.received);
    std::vector<std::string> encoded;
    // The reference bytes come from a separate call of the peer's encoder, in the order of the
    // events, and so do not depend on this process's serialization.
    for (const std::string& h : hmiPeer("event", events)) {
        encoded.push_back("hex " + h);
    }
    EXPECT_EQ(encoded, peer.hex);

    // The client is a process-wide instance; it is removed so that a later test in this process
    // connects anew, and before the manager is stopped.
    communication::CommunicationClient::destroyInstance();
    EXPECT_EQ(0, manager.stop());
}

}}
