// The Bluetooth service's events on the wire: the golden bytes of every
// payload type and of MediaElement, reading them back, refusing ids and
// counts that do not belong, and the texts the task logs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/media/bluetooth/BtMediaProtocol.h"

namespace {

using namespace qrn::halden2::media::bluetooth;
using qrn::common::ipc::RpcBuffer;
using qrn::communication::event::QrnEvent;
using qrn::communication::event::QrnEventPtr;

// Goes by getSize() and getData(), so the read position stays where it was: the round-trip test
// below prints a buffer and then deserializes from it.
std::string hexOf(const RpcBuffer& b)
{
    std::string out;
    // Two hex digits and the terminator that snprintf writes.
    char two[3];
    for (uint32_t i = 0; i < b.getSize(); ++i) {
        std::snprintf(two, sizeof two, "%02x", b.getData()[i]);
        out += two;
    }
    return out;
}

// The inverse of hexOf, two digits to a byte. The bound is written as i + 1 < size so that an
// empty string gives an empty buffer instead of an underflow; a last odd digit is ignored.
RpcBuffer fromHex(const std::string& hex)
{
    RpcBuffer b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        // stoi gives 0 to 255 and the cast keeps the bit pattern, so "ff" becomes the byte 0xff
        // whether char is signed or not.
        b.storeChar(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return b;
}

// Puts the id before the fields, because serialize() writes the fields alone while
// readBtMediaEvent() expects the id first. Id 0x0A020001 with value 3 gives "0100020a" and then
// "03000000", both little-endian.
std::string wire(const QrnEvent& event)
{
    RpcBuffer b;
    b.storeInt(static_cast<int32_t>(event.getEventId()));
    event.serialize(b);
    return hexOf(b);
}

// A filter that lets each id through. The round trip also covers requests, which isBtAcceptedEvent
// refuses as they go the other way.
bool anyId(uint32_t) { return true; }

// The uid needs more than 32 bits, so a reader or writer that cuts it to an int fails. The bytes
// are 8 for the uid, 3 for "ab" with its terminator, 4 for the type and 4 for the index: 19 in
// all.
const MediaElement kElement(0x123456789ull, "ab", 2, 3);
const std::string kElementHex = "8967452301000000" "616200" "02000000" "03000000";

TEST(BtMediaProtocol, MediaElementGoldenBytesAndRoundTrip)
{
    RpcBuffer b;
    kElement.serialize(b);
    EXPECT_EQ(kElementHex, hexOf(b));
    MediaElement back;
    back.deserialize(b);
    EXPECT_TRUE(back == kElement);
    EXPECT_EQ(0x123456789ull, back.uid);  // above 2^32
    // An empty name still has its terminator: 8 + 1 + 4 + 4 = 17. The count checks divide the
    // bytes left by this, so a field added to the element must change it too.
    EXPECT_EQ(MediaElement::MIN_WIRE_SIZE, 17u);
}

// One event of every payload type: its bytes, and the same bytes again after
// the deserializer read them.
TEST(BtMediaProtocol, EveryPayloadTypeHasItsGoldenBytes)
{
    struct Case {
        QrnEventPtr event;
        std::string hex;
    };
    Case cases[] = {
        {QrnEventPtr(new BtMediaStateEvent(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_MEDIA_STATE, 1, "Ph", 0x0102030405060708ull)),
         "0000020a" "01000000" "506800" "0807060504030201"},
        {QrnEventPtr(new BtValueEvent(QRNEVENT_BLUETOOTH_MEDIA_REQUEST_PLAY_STATE, 3)), "0100020a" "03000000"},
        {QrnEventPtr(new BtChangePathEvent(QRNEVENT_BLUETOOTH_MEDIA_REQUEST_CHANGE_PATH, 2, 2,
                                           std::vector<uint64_t>{1, 0x100000002ull})),
         "0400020a" "02000000" "02000000" "02000000" "0100000000000000" "0200000001000000"},
        {QrnEventPtr(new BtChangePathResponseEvent(QRNEVENT_BLUETOOTH_MEDIA_RESPONSE_CHANGE_PATH, 3, 12)),
         "0500020a" "03000000" "0c000000"},
        {QrnEventPtr(new BtBrowsedItemsRequestEvent(QRNEVENT_BLUETOOTH_MEDIA_REQUEST_BROWSED_ITEMS, 1, 4, 4)),
         "0600020a" "01000000" "04000000" "04000000"},
        {QrnEventPtr(new BtInstanceElementsEvent(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_BROWSED_ITEMS, 1,
                                                 MediaElementList{kElement})),
         "0700020a" "01000000" "01000000" + kElementHex},
        {QrnEventPtr(new BtPlayingPathEvent(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_CURRENT_PLAYING_PATH, MediaElementList())),
         "0b00020a" "00000000"},
        {QrnEventPtr(new BtUidEvent(QRNEVENT_BLUETOOTH_MEDIA_REQUEST_GET_METADATA, 0x100000002ull)),
         "0c00020a" "0200000001000000"},
        {QrnEventPtr(new BtMetadataEvent(QRNEVENT_BLUETOOTH_MEDIA_RESPONSE_GET_METADATA, "A", "T", 5, "x", 200, "", 9)),
         "0d00020a" "4100" "5400" "05000000" "7800" "c8000000" "00" "09000000"},
        {QrnEventPtr(new BtPlayItemEvent(QRNEVENT_BLUETOOTH_MEDIA_REQUEST_PLAY_ITEM, 0, 1, 0x10)),
         "0e00020a" "00000000" "01000000" "1000000000000000"},
        {QrnEventPtr(new BtUidsChangedEvent(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_UIDS_CHANGED, 7)), "1b00020a" "07000000"},
        {QrnEventPtr(new BtFlagEvent(QRNEVENT_BLUETOOTH_MEDIA_NOTIFY_MEDIA_READY, true)), "1d00020a" "01000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(btEventName(c.event->getEventId()));
        EXPECT_EQ(c.hex, wire(*c.event));
        // Reads from the golden text and not from the event's own output, so a mistake made alike
        // in writer and reader still shows.
        RpcBuffer b = fromHex(c.hex);
        std::string why;
        QrnEventPtr back = readBtMediaEvent(b, &anyId, why);
        ASSERT_TRUE(back) << why;
        EXPECT_EQ(c.hex, wire(*back));
        // The reader must take the payload to its last byte; a field it forgot would leave bytes
        // over.
        EXPECT_EQ(0u, b.getRemaining());
    }
}

TEST(BtMediaProtocol, TheNineteenAcceptedIdsAndNoOthers)
{
    int accepted = 0;
    // Goes through the whole range and not just the accepted ids, so an id added by mistake fails
    // as well as one left out. The expression below names ten single ids and the run 0x14 to 0x1C,
    // which is nine more.
    for (uint32_t n = 0; n <= 0x1E; ++n) {
        const uint32_t id = BT_MEDIA_EVENT_BASE + n;
        const bool in = n == 0x00 || n == 0x02 || n == 0x03 || n == 0x05 || n == 0x07 || n == 0x09 || n == 0x0B ||
                        n == 0x0D || n == 0x10 || n == 0x12 || (n >= 0x14 && n <= 0x1C);
        EXPECT_EQ(in, isBtAcceptedEvent(id)) << std::hex << n;
        accepted += isBtAcceptedEvent(id) ? 1 : 0;
    }
    EXPECT_EQ(19, accepted);
    // The array has an order of its own: PLAY_STATE comes first although MEDIA_STATE has the lower
    // id. BtTaskTest compares the registered ids with this array in order.
    EXPECT_EQ(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_PLAY_STATE, BT_ACCEPTED_EVENTS[0]);
    EXPECT_EQ(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_APPLICATION_READY, BT_ACCEPTED_EVENTS[18]);
}

TEST(BtMediaProtocol, AnIdOutsideTheSetReadsNothingMore)
{
    // REQUEST_PLAY_STATE is a known id with a whole payload, but it is not accepted. The position
    // of 4 shows that the id was read and the payload left alone.
    RpcBuffer b = fromHex("0100020a" "03000000");
    std::string why;
    EXPECT_FALSE(readBtMediaEvent(b, &isBtAcceptedEvent, why));
    EXPECT_EQ("deserialize unknown event", why);
    EXPECT_EQ(4u, b.getPos());
}

// Counts that the bytes left cannot hold at 17 bytes an element are refused
// before anything is made; a short element list is refused too.
TEST(BtMediaProtocol, ElementCountsThatCannotFitAreRefused)
{
    // The first case leaves 19 bytes for two elements, which need at least 34. The last leaves 11
    // for one, which needs 17. The huge count must fail on the same comparison, before memory is
    // reserved for it.
    const std::string cases[] = {
        "0700020a" "01000000" "02000000" + kElementHex,  // two announced, one there
        "0700020a" "01000000" "ffffff7f" + kElementHex,  // a huge count
        "0b00020a" "01000000" "8967452301000000616200",  // an element cut short
    };
    for (const std::string& hex : cases) {
        RpcBuffer b = fromHex(hex);
        std::string why;
        EXPECT_FALSE(readBtMediaEvent(b, &isBtAcceptedEvent, why)) << hex;
        // The word tells this refusal from "deserialize unknown event", so the test cannot pass
        // because the id was turned away.
        EXPECT_NE(std::string::npos, why.find("dropped")) << why;
    }
}

TEST(BtMediaProtocol, ASecondReadOfAVectorReplacesIt)
{
    // Reads straight into one event object with no id in front, so the hex strings below start at
    // the first field.
    BtInstanceElementsEvent event(QRNEVENT_BLUETOOTH_MEDIA_UPDATE_BROWSED_ITEMS);
    RpcBuffer two = fromHex("01000000" "02000000" + kElementHex + kElementHex);
    two >> event;
    ASSERT_EQ(2u, event.getData2().size());
    // A count of zero must empty the vector; a reader that just appends would keep the two
    // elements from before.
    RpcBuffer none = fromHex("05000000" "00000000");
    none >> event;
    EXPECT_EQ(5u, event.getData1());
    EXPECT_TRUE(event.getData2().empty());
    RpcBuffer one = fromHex("05000000" "01000000" + kElementHex);
    one >> event;
    ASSERT_EQ(1u, event.getData2().size());
    EXPECT_TRUE(event.getData2()[0] == kElement);
}

TEST(BtMediaProtocol, EventNames)
{
    EXPECT_STREQ("QRNEVENT_BLUETOOTH_MEDIA_UPDATE_MEDIA_STATE", btEventName(0x0A020000));
    EXPECT_STREQ("QRNEVENT_BLUETOOTH_MEDIA_REQUEST_CURRENT_BROWSING_PATH", btEventName(0x0A020008));
    EXPECT_STREQ("QRNEVENT_BLUETOOTH_MEDIA_REQUEST_SCAN_MODE", btEventName(0x0A020011));
    EXPECT_STREQ("QRNEVENT_BLUETOOTH_MEDIA_UPDATE_TRACKCHANGED", btEventName(0x0A020019));
    // Ids inside the range can lack a name too: 0x03 and 0x1A to 0x1C are accepted events and
    // still give "unknown event". The last two values lie below the range.
    for (uint32_t id : {0x0A020003u, 0x0A02001Au, 0x0A02001Bu, 0x0A02001Cu, 0x0A02001Du, 0x0A02001Eu, 0x0A01FFFFu, 0u}) {
        EXPECT_STREQ("unknown event", btEventName(id)) << std::hex << id;
    }
    // Cross-checks the list above: 0x00 to 0x1D are 30 ids, and without 0x03 and 0x1A to 0x1D 25
    // remain.
    int named = 0;
    for (uint32_t n = 0; n < BT_MEDIA_EVENT_COUNT; ++n) {
        named += std::string(btEventName(BT_MEDIA_EVENT_BASE + n)) != "unknown event" ? 1 : 0;
    }
    EXPECT_EQ(25, named);
}

TEST(BtMediaProtocol, CommandAndValueTexts)
{
    struct Case {
        int32_t command;
        int32_t argument;
        const char* text;
    };
    // Command 4 is the one whose text depends on the argument: 0 and 1 give next, -1 gives
    // previous and 3 is unexpected. The texts are compared character for character, so a changed
    // log text must be changed here too.
    const Case cases[] = {
        {2, 0, "c_Play - PlayStatus_Playing"},
        {4, 0, "c_AdvanceTrack - PlayStatus_NextTrack"},
        {4, 1, "c_AdvanceTrack - PlayStatus_NextTrack"},
        {4, -1, "c_AdvanceTrack - PlayStatus_PreviousTrack"},
        {4, 3, "c_AdvanceTrack unexpected - maxPlayStatus"},
        {8, 0, "c_FastRewind - PlayStatus_FastRewind"},
        {251, 0, "c_EnumIdToIndex - covert entry id to trackno"},
        {256, 0, "c_EnumGetAlphabeticalIndex"},
        {1, 0, "unexpected"},
        {300, 0, "unexpected"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.text, btCommandText(c.command, c.argument)) << c.command << " " << c.argument;
    }
    EXPECT_STREQ("smt_Line (A2DP only)", btMediumTypeText(4));
    EXPECT_STREQ("smt_RCP - (AVRCP)", btMediumTypeText(5));
    EXPECT_STREQ("undefined", btMediumTypeText(3));
    EXPECT_STREQ("Play = 1 (MediaPlayStatus_Playing)", btPlayStatusText(2));
    EXPECT_STREQ("Pause - 0 (undefined)", btPlayStatusText(5));
    EXPECT_STREQ("s_MediumChecking (MediaState_ConnectedNotReady)", btMediaStateText(1));
    EXPECT_STREQ("s_MediumEjected (undefined)", btMediaStateText(3));
}

TEST(BtMediaProtocol, EntryKindsAndAvrcpVersions)
{
    // Indexed by the element type: 0 and 1 keep their value, and 2 to 5 all become 4. BtTaskTest
    // sees this when a folder of type 2 comes back as kind 4.
    const int32_t kinds[] = {0, 1, 4, 4, 4, 4};
    for (uint32_t type = 0; type < 6; ++type) {
        EXPECT_EQ(kinds[type], btEntryKind(type)) << type;
    }
    struct Row {
        uint32_t index;
        int32_t mediumType;
        bool details;
        bool browsingOff;
    };
    // Medium 5 begins at version 1, track details at 2, and browsing is no longer forced off from
    // 3. Index 7 falls back to medium 4 without details, yet differs from index 0 in that browsing
    // is not forced off.
    const Row rows[] = {{0, 4, false, true}, {1, 5, false, true}, {2, 5, true, true},
                        {3, 5, true, false}, {6, 5, true, false}, {7, 4, false, false}};
    for (const Row& r : rows) {
        const AvrcpVersionInfo info = avrcpVersionInfo(r.index);
        EXPECT_EQ(r.mediumType, info.mediumType) << r.index;
        EXPECT_EQ(r.details, info.trackDetails) << r.index;
        EXPECT_EQ(r.browsingOff, info.browsingForcedOff) << r.index;
    }
}

}  // namespace
