// The media player listener's events byte for byte: every operation against
// the HMI test peer's own encoder, the edge cases also against hand-written
// bytes, and the peer's decoder reading back what the listener wrote.
#include <gtest/gtest.h>

#include "app/hmi/dsi/media/DSIMediaPlayerListener.h"
#include "tests/app/hmi/dsi/ListenerCases.h"
#include "tests/app/hmi/dsi/MediaRecordSamples.h"
#include "tests/common/logging/CapturingLogBackEnd.h"

namespace qrn { namespace test {

using common::types::SmartPtr;
using namespace halden2::hmi::dsi::media;
typedef DSIMediaPlayerListener L;

namespace {

// The folder of an empty path: the root entry alone.
ListEntryList rootFolder()
{
    // Only three fields are set here. The table's peer text for this folder, (-1, '/', None, 4, 0,
    // 0, None), holds only if FOLDER is written as 4 and the untouched fields default to null and
    // 0.
    ListEntry root;
    root.entryId = -1;
    root.name = text("/");
    root.type = ListEntry::FOLDER;
    return entryList({shared(root)});
}

// Two little-endian 32-bit words open every media player event of instance 0: 00 98 02 02 is the
// event id 0x2029800, and 6f f8 3f a6 is 0xa63ff86f, the same second word that requests to this
// interface carry.
const std::string c_Head = "009802026ff83fa6";

}

// Each row pairs a call in the peer's text form with a lambda making the same call on the
// listener. Change the two together, since a value altered on one side only fails the comparison.
// The third member holds hand-written hex, or nullptr where the peer's encoding is the only
// reference.
TEST(MediaPlayerListener, EveryEventMatchesTheIndependentEncoder)
{
    // After the head come the method id and the arguments in call order, int32 values
    // little-endian: updatePlaybackState(3, 1) gives 07000000 03000000 01000000. The first two
    // arguments of updateActiveMedia take eight bytes each: (6 << 8) | 1 is 1537, or 0x601,
    // written 0106000000000000. A list starts with a presence byte and a 32-bit count, so the
    // empty mode list is 01 00000000 and the null list just 00.
    const std::vector<ListenerCase<L>> cases = {
        {"indicationDvdEvent(-1)", [](L& l) { l.indicationDvdEvent(-1); }, nullptr},
        {"tempPMLRequest(4)", [](L& l) { l.tempPMLRequest(4); }, nullptr},
        {"responseCmdBlocked(2)", [](L& l) { l.responseCmdBlocked(2); }, nullptr},
        // A null detail record is its presence byte alone.
        {"responseDetailInfo(None)", [](L& l) { l.responseDetailInfo(EntryInfoPtr()); },
         "009802026ff83fa6bb0b000000"},
        {std::string("responseDetailInfo(") + c_ChapteredEntryInfo + ")",
         [](L& l) { l.responseDetailInfo(shared(entryInfo(true))); }, nullptr},
        // An entry without cover art: its id, then the byte 0.
        {"responseCoverArt(77, None)", [](L& l) { l.responseCoverArt(77, ResourceLocatorPtr()); },
         "009802026ff83fa6bc0b0000" "4d00000000000000" "00"},
        {"responseCoverArt(77, (0, '/m/c.jpg'))", [](L& l) { l.responseCoverArt(77, shared(locator(0, "/m/c.jpg"))); },
         nullptr},
        {"responseRating(5, 3)", [](L& l) { l.responseRating(5, 3); }, nullptr},
        {"responseFullyQualifiedName(5, '/media/usb1/a.mp3')",
         [](L& l) { l.responseFullyQualifiedName(5, text("/media/usb1/a.mp3")); }, nullptr},
        {std::string("responsePlayView([") + c_PlainEntry + ", None], 1, 2, 3)",
         [](L& l) { l.responsePlayView(entryList({shared(plainEntry()), SmartPtr<ListEntry>()}), 1, 2, 3); }, nullptr},
        {"responseSetPlaySelection(2, 1)", [](L& l) { l.responseSetPlaySelection(2, 1); },
         "009802026ff83fa6d50700000200000001000000"},
        {"responseSetPlaybackURL(None)", [](L& l) { l.responseSetPlaybackURL(Text()); }, nullptr},
        {"responseSetVideoRect(1, 2, 3, 4, 5, 6, 7, -8)",
         [](L& l) { l.responseSetVideoRect(1, 2, 3, 4, 5, 6, 7, -8); }, nullptr},
        {"responsePlaySimilarEntry(5000000000, False)", [](L& l) { l.responsePlaySimilarEntry(5000000000, false); },
         nullptr},
        // A bool true is the int32 1.
        {"responseSetPlaySelectionAB(4, True)", [](L& l) { l.responseSetPlaySelectionAB(4, true); },
         "009802026ff83fa6d90700000400000001000000"},
        {"updateVideoFormat(1, 1)", [](L& l) { l.updateVideoFormat(1, 1); }, nullptr},
        {"updateVideoNorm(2, 1)", [](L& l) { l.updateVideoNorm(2, 1); }, nullptr},
        {"updateCmdBlockingMask(255, 1)", [](L& l) { l.updateCmdBlockingMask(255, 1); }, nullptr},
        {"updateNumVideoAngles(3, 2)", [](L& l) { l.updateNumVideoAngles(3, 2); }, nullptr},
        // While the medium is being changed: a null list and state 2.
        {"updatePlaybackModeList(None, 2)", [](L& l) { l.updatePlaybackModeList(PlaybackModeList(), 2); },
         "009802026ff83fa6050000000002000000"},
        {"updatePlaybackModeList([], 1)",
         [](L& l) { l.updatePlaybackModeList(PlaybackModeList(new std::vector<SmartPtr<PlaybackMode>>()), 1); },
         "009802026ff83fa605000000010000000001000000"},
        {"updatePlaybackModeList([(23, 3, 1), (26, 1, 1), None, (59, 6, 3)], 1)",
         [](L& l) { l.updatePlaybackModeList(playbackModes(), 1); }, nullptr},
        {"updatePlaybackMode(0, 0)", [](L& l) { l.updatePlaybackMode(0, 0); }, nullptr},
        {"updatePlaybackState(3, 1)", [](L& l) { l.updatePlaybackState(3, 1); },
         "009802026ff83fa6070000000300000001000000"},
        // Medium index 1 of device 6.
        {"updateActiveMedia(6, 1537, 0, 1, 1)", [](L& l) { l.updateActiveMedia(6, (6 << 8) | 1, 0, 1, 1); },
         "009802026ff83fa608000000" "0600000000000000" "0106000000000000" "00000000" "01000000" "01000000"},
        {"updatePlaybackFolder([(-1, '/', None, 4, 0, 0, None)], 1)",
         [](L& l) { l.updatePlaybackFolder(rootFolder(), 1); }, nullptr},
        {"updatePlaybackFolder(None, 0)", [](L& l) { l.updatePlaybackFolder(ListEntryList(), 0); }, nullptr},
        // No active medium: a present record of 24 zeros, state 2.
        {"updateCapabilities(" + c_NoCapabilities + ", 2)",
         [](L& l) { l.updateCapabilities(shared(Capabilities()), 2); },
         "009802026ff83fa60a000000" "01" "000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000" "000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000" "02000000"},
        {"updateCapabilities(None, 2)", [](L& l) { l.updateCapabilities(CapabilitiesPtr(), 2); }, nullptr},
        {"updateCapabilities(" + c_SomeCapabilities + ", 1)",
         [](L& l) { l.updateCapabilities(shared(someCapabilities()), 1); }, nullptr},
        // No active medium.
        {"updatePlayPosition(0, 0, 0, 2)", [](L& l) { l.updatePlayPosition(0, 0, 0, 2); },
         "009802026ff83fa60b000000" "0000000000000000" "00000000" "00000000" "02000000"},
        {"updatePlayPosition(5000000000, 2147483647, 1000, 1)",
         [](L& l) { l.updatePlayPosition(5000000000, 0x7FFFFFFF, 1000, 1); }, nullptr},
        {"updatePlayViewSize(1, 0, 1)", [](L& l) { l.updatePlayViewSize(1, 0, 1); }, nullptr},
        {"updateActiveVideoAngle(1, 1)", [](L& l) { l.updateActiveVideoAngle(1, 1); }, nullptr},
        {"updateAudioStreamList([(1, 2, 3, 4, 5), None], 1)", [](L& l) { l.updateAudioStreamList(audioStreams(), 1); },
         nullptr},
        {"updateActiveAudioStream(0, 1)", [](L& l) { l.updateActiveAudioStream(0, 1); }, nullptr},
        // Subtitles: no presence byte per element.
        {"updateSubtitleList([0, -1, 7], 1)",
         [](L& l) { l.updateSubtitleList(SubtitleList(new std::vector<int32_t>{0, -1, 7}), 1); },
         "009802026ff83fa610000000" "0103000000" "00000000" "ffffffff" "07000000" "01000000"},
        {"updateSubtitleList(None, 2)", [](L& l) { l.updateSubtitleList(SubtitleList(), 2); }, nullptr},
        {"updateActiveSubtitle(2, 1)", [](L& l) { l.updateActiveSubtitle(2, 1); }, nullptr},
        {std::string("updatePlaybackContentFolder([") + c_DetailedEntry + ", " + c_CoveredEntry + "], 1)",
         [](L& l) {
             // The order must follow the peer text: the entry built with false is the one
             // c_DetailedEntry spells out, the one built with true matches c_CoveredEntry.
             l.updatePlaybackContentFolder(entryList({shared(detailedEntry(false)), shared(detailedEntry(true))}), 1);
         },
         nullptr},
        {"updatePlaybackContentFolder(None, 1)", [](L& l) { l.updatePlaybackContentFolder(ListEntryList(), 1); },
         nullptr},
    };
    // Instance 0 leaves the low byte of the event id zero, which c_Head and the hand-written rows
    // depend on.
    L listener(0);
    EXPECT_EQ(0x2029800u, listener.getEventId());
    // Called for its effect: the first call in the process creates, connects and installs the
    // client that the listener sends through, so it has to come before the first send.
    installedClient();
    expectEventsMatchPeer(listener, "player", cases);
    for (const auto& c : cases) {
        // Rows without hand-written bytes hold nullptr, from which no std::string may be built.
        if (c.bytes) {
            // Checks the table itself, not the listener: a hand-written row with a mistyped event
            // id or second word is named here by its peer call. A row shorter than 16 digits
            // yields a shorter substring and fails too.
            EXPECT_EQ(c_Head, std::string(c.bytes).substr(0, c_Head.size())) << c.peerCall;
        }
    }
}

// The peer reads back what the listener wrote: a chapter, set capabilities
// as True, and an instance in the event id's low byte only.
TEST(MediaPlayerListener, ThePeerDecodesWhatTheListenerWrites)
{
    L listener(3);
    EXPECT_EQ(0x2029803u, listener.getEventId());
    // The client and its record are shared by the whole process, so earlier sends under this id
    // may already be there. The count taken now lets sentSince() return just the two made below.
    size_t before = installedClient().fake->sentWithId(0x2029803).size();
    listener.responseDetailInfo(shared(entryInfo(true)));
    listener.updateCapabilities(shared(someCapabilities()), 1);
    std::vector<Bytes> sent = sentSince(0x2029803, before);
    // This has to be an ASSERT: with fewer payloads the indexing below would run past the end of
    // the vector.
    ASSERT_EQ(2u, sent.size());
    // The peer must turn the bytes back into the same call text that it takes for encoding, so one
    // sample constant serves both directions.
    EXPECT_EQ(std::string("responseDetailInfo(") + c_ChapteredEntryInfo + ")", peerDecode(sent[0]));
    EXPECT_EQ("updateCapabilities(" + c_SomeCapabilities + ", 1)", peerDecode(sent[1]));
}

TEST(MediaPlayerListener, EachSendIsLoggedWithItsEventAndMethod)
{
    // The capture must be in place before the sends, or their log lines would be missed.
    ScopedLogCapture capture(common::logging::LogConfig::parse("1"));
    installedClient();
    // Two temporary listeners with different instances show that the log line carries the full
    // event id, instance included.
    L(0).updatePlaybackState(3, 1);
    L(1).responseCoverArt(7, ResourceLocatorPtr());
    auto records = capture.backEnd().recordsOf("qrn.halden2.hmi.dsi.cpp.media.DSIMediaPlayerListener");
    ASSERT_EQ(2u, records.size());
    // The event id is logged in hex and the method id in decimal: the 3004 below is the bc0b0000,
    // or 0xbbc, of the responseCoverArt row above.
    EXPECT_EQ("updatePlaybackState(), Event: 0x2029800 Method: 7", records[0].text);
    EXPECT_EQ("responseCoverArt(), Event: 0x2029801 Method: 3004", records[1].text);
}

}}
