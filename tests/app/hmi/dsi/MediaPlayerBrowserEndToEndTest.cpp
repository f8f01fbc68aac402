// End to end through real processes: the HMI test peer sends every request
// of the media player (instance 0) and the media browser (instance 1)
// through the communication-manager stand-in over TCP; the proxies call the
// registered test services with the arguments the peer encoded; the services
// answer with every listener event that the application's services send,
// and with error replies; the peer decodes them with its own decoder and
// the bytes equal its own encoding.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "app/hmi/dsi/base/AsyncException.h"
#include "app/hmi/dsi/media/DSIMediaBrowserListener.h"
#include "app/hmi/dsi/media/DSIMediaPlayerListener.h"
#include "communication/CommunicationClient.h"
#include "tests/app/hmi/dsi/HmiPeer.h"
#include "tests/app/hmi/dsi/MediaRecordSamples.h"
#include "tests/app/hmi/dsi/PeerSession.h"
#include "tests/app/hmi/dsi/RecordingMediaBrowser.h"
#include "tests/app/hmi/dsi/RecordingMediaPlayer.h"

namespace qrn { namespace test {

using common::types::SmartPtr;
using halden2::hmi::dsi::base::AsyncException;
using namespace halden2::hmi::dsi::media;

namespace {

// Sends the request tables of two interfaces through one client, the second at instance 1, so that
// a mix-up of interface or instance would show. Two maps tie each service operation to its
// expected events and to the listener calls that produce them; the hooks look operations up there
// while requests arrive, and expect reads the same maps to predict the journal and the events.
// Requests come first, player before browser, then one refresh request for each. The constant
// identifies the probe that must succeed before the peer starts.
const uint32_t c_PlayerBrowserProbe = 0x7D000022;

// What a test service sends for one operation: the events in the peer's
// notation (with its interface and instance) and the calls that send them.
struct Answer {
    // Must match the calls in send one for one and in order. The options are missing here and are
    // added by asPlayer or asBrowser.
    std::vector<std::string> events;
    std::function<void()> send;
};

// Replaces the closing parenthesis, which must be the last character, and leaves out the comma if
// there are no arguments: updatePlaybackMode(0, 0) becomes updatePlaybackMode(0, 0,
// _interface='player'). No instance is named, as the player is served at instance 0.
std::string asPlayer(const std::string& call)
{
    return call.substr(0, call.size() - 1) + (call[call.size() - 2] == '(' ? "" : ", ") + "_interface='player')";
}

// Works like asPlayer but also names the instance, because the browser's listener and service are
// built for instance 1.
std::string asBrowser(const std::string& call)
{
    return call.substr(0, call.size() - 1) + (call[call.size() - 2] == '(' ? "" : ", ") +
           "_interface='browser', _instance=1)";
}

}

TEST(MediaPlayerBrowserEndToEnd, EveryRequestArrivesAndEveryAnswerIsReadByThePeer)
{
    TempDir root;
    ManagerStandIn manager(root);
    ASSERT_FALSE(manager.address().empty());
    communication::ICommunicationClient* client = communication::ICommunicationClient::getInstance();
    client->connect("MEDIA", ManagerStandIn::localAddress().c_str(), false);

    DSIMediaPlayerListener player(0);
    DSIMediaBrowserListener browser(1);
    // folder and content are the records, folderText and contentText the same lists in the peer's
    // notation; a change to one needs the same change to the other.
    ListEntryList folder = entryList({shared(plainEntry())});
    ListEntryList content = entryList({shared(detailedEntry(false)), shared(detailedEntry(true))});
    const std::string folderText = std::string("[") + c_PlainEntry + "]";
    const std::string contentText = std::string("[") + c_DetailedEntry + ", " + c_CoveredEntry + "]";
    // Left open on purpose: each use appends the number of the refused request and the
    // parenthesis, as in "1002)" for setRating. The exception itself holds just the code and the
    // text.
    const std::string refused = "asyncException(8305, 'this function is too high for me', ";
    const AsyncException tooHigh(8305, "this function is too high for me");
    // Every answer the media player service and the media browser service
    // send, keyed by the operation that sends it.
    std::map<std::string, Answer> playerAnswers = {
        {"requestDetailInfo",
         {{std::string("responseDetailInfo(") + c_ChapteredEntryInfo + ")"},
          [&] { player.responseDetailInfo(shared(entryInfo(true))); }}},
        {"requestCoverArt",
         {{"responseCoverArt(77, None)"}, [&] { player.responseCoverArt(77, ResourceLocatorPtr()); }}},
        {"setPlaySelection",
         {{"responseSetPlaySelection(2, 0)", "updatePlayViewSize(0, 0, 2)", "updatePlayViewSize(1, 0, 1)"},
          [&] {
              // One request with three events; they must reach the peer in this order, the
              // response before the two updates.
              player.responseSetPlaySelection(2, 0);
              player.updatePlayViewSize(0, 0, 2);
              player.updatePlayViewSize(1, 0, 1);
          }}},
        {"setRating", {{refused + "1002)"}, [&] { throw tooHigh; }}},
        {"setPlaySelectionAB", {{refused + "1026)"}, [&] { throw tooHigh; }}},
        {"updatePlaybackModeList",
         {{"updatePlaybackModeList([(23, 3, 1), (26, 1, 1), None, (59, 6, 3)], 1)", "updatePlaybackModeList(None, 2)"},
          [&] {
              player.updatePlaybackModeList(playbackModes(), 1);
              // The null list has to arrive as None, whereas the list before it has a null element
              // among its entries.
              player.updatePlaybackModeList(PlaybackModeList(), 2);
          }}},
        {"updatePlaybackMode", {{"updatePlaybackMode(0, 0)"}, [&] { player.updatePlaybackMode(0, 0); }}},
        {"updatePlaybackState", {{"updatePlaybackState(3, 1)"}, [&] { player.updatePlaybackState(3, 1); }}},
        {"updateActiveMedia",
         {{"updateActiveMedia(6, 1537, 0, 1, 1)"}, [&] { player.updateActiveMedia(6, 1537, 0, 1, 1); }}},
        {"updatePlaybackFolder",
         {{"updatePlaybackFolder(" + folderText + ", 1)"}, [&] { player.updatePlaybackFolder(folder, 1); }}},
        {"updateCapabilities",
         {{"updateCapabilities(" + c_NoCapabilities + ", 2)", "updateCapabilities(" + c_SomeCapabilities + ", 1)"},
          [&] {
              // A default-constructed record is sent first, so that the peer also reads one in
              // which no member was set.
              player.updateCapabilities(shared(Capabilities()), 2);
              player.updateCapabilities(shared(someCapabilities()), 1);
          }}},
        {"updatePlayPosition",
         {{"updatePlayPosition(0, 0, 0, 2)", "updatePlayPosition(5000000000, 2147483647, 210000, 1)"},
          [&] {
              player.updatePlayPosition(0, 0, 0, 2);
              // Range check: 5000000000 needs more than 32 bits, and 0x7FFFFFFF is 2147483647, the
              // largest signed 32-bit value.
              player.updatePlayPosition(5000000000, 0x7FFFFFFF, 210000, 1);
          }}},
        {"updatePlaybackContentFolder",
         {{"updatePlaybackContentFolder(" + contentText + ", 1)"},
          [&] { player.updatePlaybackContentFolder(content, 1); }}},
    };
    std::map<std::string, Answer> browserAnswers = {
        {"requestList",
         {{"responseList(" + contentText + ", 0)"}, [&] { browser.responseList(content, 0); }}},
        {"addSelection",
         {{"selectionResult(1, 0, True, 5000000000, 0, 0, 0, -1)"},
          [&] { browser.selectionResult(1, 0, true, 5000000000, 0, 0, 0, -1); }}},
        {"requestPickList",
         {{"responsePickList(" + folderText + ")"}, [&] { browser.responsePickList(folder); }}},
        {"requestSearchList", {{refused + "1012)"}, [&] { throw tooHigh; }}},
        {"updateBrowseMode", {{"updateBrowseMode(1, 1)"}, [&] { browser.updateBrowseMode(1, 1); }}},
        {"updateContentFilter", {{"updateContentFilter(0, 1)"}, [&] { browser.updateContentFilter(0, 1); }}},
        {"updateBrowseMedia", {{"updateBrowseMedia(6, 1537, 1)"}, [&] { browser.updateBrowseMedia(6, 1537, 1); }}},
        {"updateBrowseFolder",
         {{"updateBrowseFolder(" + folderText + ", 1)", "updateBrowseFolder(None, 2)"},
          [&] {
              browser.updateBrowseFolder(folder, 1);
              // The missing folder goes out as a null list, expected as None.
              browser.updateBrowseFolder(ListEntryList(), 2);
          }}},
        {"updateListSize", {{"updateListSize(0, 0, 2)"}, [&] { browser.updateListSize(0, 0, 2); }}},
        {"updateAlphabeticalIndex",
         {{"updateAlphabeticalIndex([(65, 0), None, (66, 12)], 1)"},
          [&] { browser.updateAlphabeticalIndex(characterList(), 1); }}},
    };

    // The journal and the services are declared after the answer maps and so are destroyed before
    // them; the hooks refer to the maps and must not outlive them.
    CallJournal journal;
    RecordingMediaPlayer playerService(0, "player", journal);
    RecordingMediaBrowser browserService(1, "browser", journal);
    playerService.hook = [&](const std::string& operation) {
        auto found = playerAnswers.find(operation);
        // An operation without an answer is normal: the request is then checked through the
        // journal alone.
        if (found != playerAnswers.end()) {
            found->second.send();
        }
    };
    browserService.hook = [&](const std::string& operation) {
        auto found = browserAnswers.find(operation);
        if (found != browserAnswers.end()) {
            found->second.send();
        }
    };
    // Stops the test here if the client cannot pass a message to the manager and back; otherwise
    // the peer would be started for nothing.
    ASSERT_TRUE(probeRoundTrip(*client, c_PlayerBrowserProbe));

    // Every request, then the refreshes of the attributes the services
    // answer; the expected journal and answers in the same order.
    std::vector<std::string> calls, journalled, events;
    // Takes the operation apart from the call because the call also holds the arguments, while the
    // maps are keyed by name. The options function is asPlayer or asBrowser and must belong to the
    // same interface as the tag and the map.
    auto expect = [&](const std::string& tag, const std::string& call, const std::string& operation,
                      const std::map<std::string, Answer>& answers, std::string (*options)(const std::string&)) {
        journalled.push_back(tag + ":" + call);
        auto found = answers.find(operation);
        if (found != answers.end()) {
            for (const std::string& e : found->second.events) {
                events.push_back(options(e));
            }
        }
    };
    // The first of each pair is what the peer sends, the second what the service journals; cutting
    // the second at its first parenthesis gives the key for the answers.
    for (const auto& r : c_PlayerRequests) {
        calls.push_back(asPlayer(r.first));
        expect("player", r.second, r.second.substr(0, r.second.find('(')), playerAnswers, asPlayer);
    }
    for (const auto& r : c_BrowserRequests) {
        calls.push_back(asBrowser(r.first));
        expect("browser", r.second, r.second.substr(0, r.second.find('(')), browserAnswers, asBrowser);
    }
    // Attribute ids with the service operation each one triggers. The calls are expected in the
    // order of the ids, so a new entry must keep them ascending.
    const std::vector<std::pair<int, std::string>> playerRefreshes = {
        {5, "updatePlaybackModeList"}, {6, "updatePlaybackMode"}, {7, "updatePlaybackState"},
        {8, "updateActiveMedia"}, {9, "updatePlaybackFolder"}, {10, "updateCapabilities"},
        {11, "updatePlayPosition"}, {18, "updatePlaybackContentFolder"}};
    std::string ids;
    for (const auto& r : playerRefreshes) {
        // Builds "5, 6, 7, 8, 9, 10, 11, 18", so the eight attributes go out in one request and
        // not in eight.
        ids += (ids.empty() ? "" : ", ") + std::to_string(r.first);
        expect("player", r.second + "()", r.second, playerAnswers, asPlayer);
    }
    calls.push_back(asPlayer("HMI_UPDATE_DATA([" + ids + "])"));
    // The six ids stand for the six operations of the loop below, in the same order. The browser's
    // refresh is sent after the player's, as expect was called for the player first.
    calls.push_back(asBrowser("HMI_UPDATE_DATA([1, 2, 3, 4, 5, 8])"));
    for (const char* refresh : {"updateBrowseMode", "updateContentFilter", "updateBrowseMedia", "updateBrowseFolder",
                                "updateListSize", "updateAlphabeticalIndex"}) {
        expect("browser", std::string(refresh) + "()", refresh, browserAnswers, asBrowser);
    }

    PeerRun peer = runPeer(manager.address(), events.size(), calls);
    EXPECT_TRUE(peer.ready);
    EXPECT_EQ("done " + std::to_string(events.size()), peer.last);
    EXPECT_EQ(0, peer.exitCode);
    EXPECT_EQ(journalled, journal.calls());
    // Decoded by the peer, and byte for byte its own encoding.
    std::vector<std::string> decoded, encoded;
    for (const std::string& e : events) {
        bool toBrowser = e.find("_interface='browser'") != std::string::npos;
        // Cuts the options off again, since the decoder prints the id in their place:
        // updateBrowseMode(1, 1, _interface='browser', _instance=1) becomes "recv 0x02028801
        // updateBrowseMode(1, 1)". The search needs the comma, so each answer in the maps must
        // have at least one argument.
        decoded.push_back(std::string(toBrowser ? "recv 0x02028801 " : "recv 0x02029800 ") +
                          e.substr(0, e.find(", _interface")) + ")");
    }
    // The encoder gets the events with their options, as without them it could not tell the
    // player's from the browser's.
    for (const std::string& h : hmiPeer("event", events)) {
        encoded.push_back("hex " + h);
    }
    EXPECT_EQ(decoded, peer.received);
    EXPECT_EQ(encoded, peer.hex);

    // Removes the shared client before the manager is asked to stop, so that the next test begins
    // with a new instance.
    communication::CommunicationClient::destroyInstance();
    EXPECT_EQ(0, manager.stop());
}

}}
