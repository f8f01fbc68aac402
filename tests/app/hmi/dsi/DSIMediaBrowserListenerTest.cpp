// The media browser listener's events byte for byte: every operation against
// the HMI test peer's own encoder, the edge cases also against hand-written
// bytes, and the peer's decoder reading back what the listener wrote.
#include <gtest/gtest.h>

#include "app/hmi/dsi/media/DSIMediaBrowserListener.h"
#include "tests/app/hmi/dsi/ListenerCases.h"
#include "tests/app/hmi/dsi/MediaRecordSamples.h"
#include "tests/common/logging/CapturingLogBackEnd.h"

namespace qrn { namespace test {

using common::types::SmartPtr;
using namespace halden2::hmi::dsi::media;
// Compares the browser listener's events with the peer's encoding, reads two of them back through
// the peer's decoder, and checks the log line of a send. The sample records come in pairs, a
// builder for the listener and a text constant for the peer, and each pair must describe the same
// record. The event id is 0x2028800 plus the instance number, and the tests count sent events
// under that id before they send.
typedef DSIMediaBrowserListener L;

// Bools and plain numbers take four bytes and ids eight: in selectionResult the True is 01000000
// and the -7 at the end f9ffffffffffffff. In updateBrowseMedia the 1537, which is 0x601, reads
// 0106000000000000. An index entry is a pair of int32 values, so (65, 0) gives 41000000 00000000
// after its presence byte.
TEST(MediaBrowserListener, EveryEventMatchesTheIndependentEncoder)
{
    // The peer's text for the three elements of the first case: a plain entry, a null one, and a
    // detailed one with its cover.
    const std::string entries = std::string("[") + c_PlainEntry + ", None, " + c_CoveredEntry + "]";
    const std::vector<ListenerCase<L>> cases = {
        {"responseList(" + entries + ", 40)",
         [](L& l) {
             // Same elements in the same order as in the text above; detailedEntry(true) belongs
             // to the covered constant, detailedEntry(false) to the plain detailed one.
             l.responseList(entryList({shared(plainEntry()), SmartPtr<ListEntry>(), shared(detailedEntry(true))}), 40);
         },
         nullptr},
        // An empty list still carries its count; a null list its presence
        // byte; the start index follows in both cases.
        {"responseList([], 20)", [](L& l) { l.responseList(entryList({}), 20); },
         "048802026ff83fa6d0070000" "0100000000" "14000000"},
        {"responseList(None, 20)", [](L& l) { l.responseList(ListEntryList(), 20); },
         "048802026ff83fa6d0070000" "00" "14000000"},
        {"selectionResult(1, 2, True, 3, 4, 5, 6, -7)", [](L& l) { l.selectionResult(1, 2, true, 3, 4, 5, 6, -7); },
         "048802026ff83fa6d1070000" "01000000" "02000000" "01000000" "0300000000000000" "0400000000000000"
         "0500000000000000" "0600000000000000" "f9ffffffffffffff"},
        {std::string("responsePickList([") + c_DetailedEntry + "])",
         [](L& l) { l.responsePickList(entryList({shared(detailedEntry(false))})); }, nullptr},
        {"responseSearchList([(1, -2, None, 3, 4), (5, 6, '', 7, 8)], 2)",
         [](L& l) { l.responseSearchList(searchList(), 2); }, nullptr},
        {"responseSetSearchString('ab', False)", [](L& l) { l.responseSetSearchString(text("ab"), false); }, nullptr},
        {"responseSelectSearchResult(1, 2, True)", [](L& l) { l.responseSelectSearchResult(1, 2, true); }, nullptr},
        {"responseSetSearchCriteria(3, True)", [](L& l) { l.responseSetSearchCriteria(3, true); }, nullptr},
        {"responseSearchListExt([(1, 2, 'a', 3, 4, None, 5, '', 6, (0, 'x')), None], 1)",
         [](L& l) {
             // The null second element matches the None at the end of the peer's list.
             l.responseSearchListExt(SearchListExt(new std::vector<SmartPtr<SearchListEntryExt>>{
                                         shared(searchExt(true)), SmartPtr<SearchListEntryExt>()}),
                                     1);
         },
         nullptr},
        {"responseFullyQualifiedName(9, None)", [](L& l) { l.responseFullyQualifiedName(9, Text()); }, nullptr},
        {"updateBrowseMode(1, 1)", [](L& l) { l.updateBrowseMode(1, 1); }, nullptr},
        {"updateContentFilter(2, 1)", [](L& l) { l.updateContentFilter(2, 1); }, nullptr},
        {"updateBrowseMedia(6, 1537, 1)", [](L& l) { l.updateBrowseMedia(6, 1537, 1); },
         "048802026ff83fa603000000" "0600000000000000" "0106000000000000" "01000000"},
        {std::string("updateBrowseFolder([") + c_PlainEntry + "], 1)",
         [](L& l) { l.updateBrowseFolder(entryList({shared(plainEntry())}), 1); }, nullptr},
        {"updateBrowseFolder(None, 2)", [](L& l) { l.updateBrowseFolder(ListEntryList(), 2); }, nullptr},
        // A list that is not available.
        {"updateListSize(0, 0, 2)", [](L& l) { l.updateListSize(0, 0, 2); },
         "048802026ff83fa605000000" "00000000" "00000000" "02000000"},
        {"updateSearchSpellerState(1, 1)", [](L& l) { l.updateSearchSpellerState(1, 1); }, nullptr},
        {"updateSearchSize(1, 2, 3, 4, 1)", [](L& l) { l.updateSearchSize(1, 2, 3, 4, 1); }, nullptr},
        // Method 8, although the last of the listener's operations.
        {"updateAlphabeticalIndex([(65, 0), None, (66, 12)], 1)",
         [](L& l) { l.updateAlphabeticalIndex(characterList(), 1); },
         "048802026ff83fa608000000" "0103000000" "01" "4100000000000000" "00" "01" "420000000c000000" "01000000"},
    };
    L listener(4);
    // Instance 4, which is why the hand-written bytes begin with 04880202.
    EXPECT_EQ(0x2028804u, listener.getEventId());
    installedClient();
    expectEventsMatchPeer(listener, "browser", cases);
}

TEST(MediaBrowserListener, ThePeerDecodesWhatTheListenerWrites)
{
    // Two listeners of one instance share the event id, so what both send is found under a single
    // id and in the order of the calls.
    L listener(0), same(0);
    EXPECT_EQ(listener.getEventId(), same.getEventId());
    size_t before = installedClient().fake->sentWithId(0x2028800).size();
    // 5000000000 is beyond 32 bits and would come back altered if the last argument were written
    // as an int32.
    listener.selectionResult(0, 1, true, -1, 0, 0, 0, 5000000000);
    same.responseList(entryList({shared(detailedEntry(true))}), 0);
    std::vector<Bytes> sent = sentSince(0x2028800, before);
    // Fatal, because both elements are read below.
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("selectionResult(0, 1, True, -1, 0, 0, 0, 5000000000)", peerDecode(sent[0]));
    EXPECT_EQ(std::string("responseList([") + c_CoveredEntry + "], 0)", peerDecode(sent[1]));
}

TEST(MediaBrowserListener, EachSendIsLoggedWithItsEventAndMethod)
{
    ScopedLogCapture capture(common::logging::LogConfig::parse("1"));
    installedClient();
    // Null lists are enough here: the event is sent and logged all the same, and the line names
    // only the method and its ids.
    L(2).responseList(ListEntryList(), 0);
    L(0).updateAlphabeticalIndex(halden2::hmi::dsi::global::CharacterInfoList(), 2);
    auto records = capture.backEnd().recordsOf("qrn.halden2.hmi.dsi.cpp.media.DSIMediaBrowserListener");
    ASSERT_EQ(2u, records.size());
    // Instance 2 shows in the event id, 0x2028802; the second line has instance 0 and the small
    // method id of an update.
    EXPECT_EQ("responseList(), Event: 0x2028802 Method: 2000", records[0].text);
    EXPECT_EQ("updateAlphabeticalIndex(), Event: 0x2028800 Method: 8", records[1].text);
}

}}
