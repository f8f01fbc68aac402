/*
 * Turns event ids into typed, empty events, fills them from a received buffer, and gives log texts
 * for ids, commands and state values. An incoming event passes through readBtMediaEvent(): it
 * reads the id, asks the caller's accept function, lets newBtMediaEvent() build the payload type
 * and reads the fields into it. isBtAcceptedEvent(), which fits that accept parameter, searches
 * the same table that BtTask registers with the serializer and the client. No state is kept, and
 * the texts are string literals, so callers may hold the pointers but must not free them.
 */
#include "app/media/bluetooth/BtMediaProtocol.h"

#include <algorithm>
#include <iterator>

namespace qrn { namespace halden2 { namespace media { namespace bluetooth {

// An id added here also needs a payload type in newBtMediaEvent(); without one readBtMediaEvent()
// would refuse it as unknown although it is registered. The size stands here and in the header,
// and both must change together: with fewer entries than 19 the rest would be filled with id 0.
const uint32_t BT_ACCEPTED_EVENTS[19] = {
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_PLAY_STATE,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_MEDIA_STATE,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_PLAYBACK_POSITION,
    QRNEVENT_BLUETOOTH_MEDIA_RESPONSE_CHANGE_PATH,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_BROWSED_ITEMS,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_CURRENT_BROWSING_PATH,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_CURRENT_PLAYING_PATH,
    QRNEVENT_BLUETOOTH_MEDIA_RESPONSE_GET_METADATA,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_REPEAT_MODE,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SCAN_MODE,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SHUFFLE_MODE,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SUPPORTED_REPEAT_MODE,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SUPPORTED_SCAN_MODE,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SUPPORTED_SHUFFLE_MODE,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_CAPABILITIES,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_AVRCP_VERSION,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_TRACKCHANGED,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_UIDS_CHANGED,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_APPLICATION_READY,
};

namespace {

// Names by n; null for the ids the name function does not know.
const char* const EVENT_NAMES[BT_MEDIA_EVENT_COUNT] = {
    "QRNEVENT_BLUETOOTH_MEDIA_UPDATE_MEDIA_STATE",
    "QRNEVENT_BLUETOOTH_MEDIA_REQUEST_PLAY_STATE",
    "QRNEVENT_BLUETOOTH_MEDIA_UPDATE_PLAY_STATE",
    nullptr,
    "QRNEVENT_BLUETOOTH_MEDIA_REQUEST_CHANGE_PATH",
    "QRNEVENT_BLUETOOTH_MEDIA_RESPONSE_CHANGE_PATH",
    "QRNEVENT_BLUETOOTH_MEDIA_REQUEST_BROWSED_ITEMS",
    "QRNEVENT_BLUETOOTH_MEDIA_UPDATE_BROWSED_ITEMS",
    "QRNEVENT_BLUETOOTH_MEDIA_REQUEST_CURRENT_BROWSING_PATH",
    "QRNEVENT_BLUETOOTH_MEDIA_UPDATE_CURRENT_BROWSING_PATH",
    "QRNEVENT_BLUETOOTH_MEDIA_REQUEST_CURRENT_PLAYING_PATH",
    "QRNEVENT_BLUETOOTH_MEDIA_UPDATE_CURRENT_PLAYING_PATH",
    "QRNEVENT_BLUETOOTH_MEDIA_REQUEST_GET_METADATA",
    "QRNEVENT_BLUETOOTH_MEDIA_RESPONSE_GET_METADATA",
    "QRNEVENT_BLUETOOTH_MEDIA_REQUEST_PLAY_ITEM",
    "QRNEVENT_BLUETOOTH_MEDIA_REQUEST_REPEAT_MODE",
    "QRNEVENT_BLUETOOTH_MEDIA_UPDATE_REPEAT_MODE",
    "QRNEVENT_BLUETOOTH_MEDIA_REQUEST_SCAN_MODE",
    "QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SCAN_MODE",
    "QRNEVENT_BLUETOOTH_MEDIA_REQUEST_SHUFFLE_MODE",
    "QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SHUFFLE_MODE",
    "QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SUPPORTED_REPEAT_MODE",
    "QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SUPPORTED_SCAN_MODE",
    "QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SUPPORTED_SHUFFLE_MODE",
    "QRNEVENT_BLUETOOTH_MEDIA_UPDATE_AVRCP_VERSION",
    "QRNEVENT_BLUETOOTH_MEDIA_UPDATE_TRACKCHANGED",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Builds an event of payload type E and hands its ownership to the holder. The id has to be passed
// in because several ids share one type: 0x07 and 0x09 both become a BtInstanceElementsEvent and
// differ by their id alone.
template <class E>
ev::QrnEventPtr make(uint32_t id)
{
    return ev::QrnEventPtr(new E(id));
}

}

// The medium type is the number that BtMediumData names smt_Line (4) or smt_RCP (5); with smt_Line
// BtTask::playRequest() sends nothing. Index 1 therefore permits play commands but gives no track
// details, index 2 adds the details while browsing stays forced off, and 3 to 6 lift that too.
AvrcpVersionInfo avrcpVersionInfo(uint32_t versionIndex)
{
    switch (versionIndex) {
    case 0:
        return {4, false, true};
    case 1:
        return {5, false, true};
    case 2:
        return {5, true, true};
    case 3:
    case 4:
    case 5:
    case 6:
        return {5, true, false};
    default:
        return {4, false, false};
    }
}

ev::QrnEventPtr newBtMediaEvent(uint32_t eventId)
{
    switch (eventId) {
    case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_MEDIA_STATE:
        return make<BtMediaStateEvent>(eventId);
    case QRNEVENT_BLUETOOTH_MEDIA_REQUEST_PLAY_STATE:
    case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_PLAY_STATE:
    case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_PLAYBACK_POSITION:
    case QRNEVENT_BLUETOOTH_MEDIA_REQUEST_REPEAT_MODE:
    case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_REPEAT_MODE:
    case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SCAN_MODE:
    case QRNEVENT_BLUETOOTH_MEDIA_REQUEST_SHUFFLE_MODE:
    case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SHUFFLE_MODE:
    case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SUPPORTED_REPEAT_MODE:
    case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SUPPORTED_SCAN_MODE:
    case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SUPPORTED_SHUFFLE_MODE:
    case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_AVRCP_VERSION:
    case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_CAPABILITIES:
        return make<BtValueEvent>(eventId);
    case QRNEVENT_BLUETOOTH_MEDIA_REQUEST_CHANGE_PATH:
        return make<BtChangePathEvent>(eventId);
    case QRNEVENT_BLUETOOTH_MEDIA_RESPONSE_CHANGE_PATH:
        return make<BtChangePathResponseEvent>(eventId);
    case QRNEVENT_BLUETOOTH_MEDIA_REQUEST_BROWSED_ITEMS:
        return make<BtBrowsedItemsRequestEvent>(eventId);
    case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_BROWSED_ITEMS:
    case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_CURRENT_BROWSING_PATH:
        return make<BtInstanceElementsEvent>(eventId);
    case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_CURRENT_PLAYING_PATH:
        return make<BtPlayingPathEvent>(eventId);
    case QRNEVENT_BLUETOOTH_MEDIA_REQUEST_GET_METADATA:
    case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_TRACKCHANGED:
        return make<BtUidEvent>(eventId);
    case QRNEVENT_BLUETOOTH_MEDIA_RESPONSE_GET_METADATA:
        return make<BtMetadataEvent>(eventId);
    case QRNEVENT_BLUETOOTH_MEDIA_REQUEST_PLAY_ITEM:
        return make<BtPlayItemEvent>(eventId);
    case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_UIDS_CHANGED:
        return make<BtUidsChangedEvent>(eventId);
    case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_APPLICATION_READY:
    case QRNEVENT_BLUETOOTH_MEDIA_NOTIFY_MEDIA_READY:
        return make<BtFlagEvent>(eventId);
    // The requests 0x08 and 0x0A have no payload type and end here just like ids outside the
    // range, so the caller must test the holder before use.
    default:
        return ev::QrnEventPtr();
    }
}

bool isBtAcceptedEvent(uint32_t eventId)
{
    return std::find(std::begin(BT_ACCEPTED_EVENTS), std::end(BT_ACCEPTED_EVENTS), eventId) !=
           std::end(BT_ACCEPTED_EVENTS);
}

// Returns a completely read event or an empty holder. The text in why is written on failure and
// left as it was on success, so it means something only after an empty result.
ev::QrnEventPtr readBtMediaEvent(common::ipc::RpcBuffer& buffer, bool (*accept)(uint32_t), std::string& why)
{
    const uint32_t id = static_cast<uint32_t>(buffer.getInt());
    // The order of the tests matters: after a failed read the id means nothing, so accept is not
    // asked, and no event is built for an id that accept refuses. An accepted id without a payload
    // type also ends as unknown.
    ev::QrnEventPtr event = !buffer.hasError() && accept(id) ? newBtMediaEvent(id) : ev::QrnEventPtr();
    if (!event) {
        why = "deserialize unknown event";
        return event;
    }
    buffer >> *event;
    // Some fields may already be filled at this point, so the event is given up as a whole and its
    // name alone goes into why.
    if (buffer.hasError()) {
        why = std::string("dropped malformed event ") + btEventName(id);
        return ev::QrnEventPtr();
    }
    return event;
}

const char* btEventName(uint32_t eventId)
{
    // The subtraction is unsigned: an id below the base wraps to a large n, for example 0x0A01FFFF
    // to 0xFFFFFFFF, and is refused before the table is indexed. 0x0A020003 gives n = 3, whose
    // entry is null, so the playback position event gets the text for unknown ids although it is
    // accepted and read.
    const uint32_t n = eventId - BT_MEDIA_EVENT_BASE;
    if (eventId < BT_MEDIA_EVENT_BASE || n >= BT_MEDIA_EVENT_COUNT || EVENT_NAMES[n] == nullptr) {
        return "unknown event";
    }
    return EVENT_NAMES[n];
}

// Command 4 is the one case that looks at the argument: 0 and 1 get the first text, -1 the second,
// and other counts the third. What is sent is decided apart from this text, in BtTask::skip() and
// playRequest().
const char* btCommandText(int32_t command, int32_t argument)
{
    switch (command) {
    case 2: return "c_Play - PlayStatus_Playing";
    case 3: return "c_Stop - PlayStatus_Paused";
    case 4:
        if (argument == 0 || argument == 1) {
            return "c_AdvanceTrack - PlayStatus_NextTrack";
        }
        return argument == -1 ? "c_AdvanceTrack - PlayStatus_PreviousTrack"
                              : "c_AdvanceTrack unexpected - maxPlayStatus";
    case 5: return "c_SetMode";
    case 6: return "c_SetRange - determine now playing content";
    case 7: return "c_FastForward - PlayStatus_FastForward";
    case 8: return "c_FastRewind - PlayStatus_FastRewind";
    case 10: return "c_SetLanguage";
    case 15: return "c_PlayLeftMost - play first song in folder";
    case 21: return "c_InitializeNewMedia";
    case 100: return "c_QueryCurrentEntry - request Metadata";
    case 101: return "c_QueryCurrentPath - request playingpath";
    case 103: return "c_QueryMediumId";
    case 104: return "c_QueryMediumName - request btname";
    case 105: return "c_QueryPosition - request playbackposition";
    case 106: return "c_QueryModes - request supported repeat/shuffle";
    case 108: return "c_QueryMediumType - request mediumtype/avrcpversion";
    case 109: return "c_QueryCurrentMode - request repeat/shuffle";
    case 200: return "c_EnumListPath - request change path";
    case 250: return "c_EnumGetPosition - GetListSize";
    case 251: return "c_EnumIdToIndex - covert entry id to trackno";
    case 252: return "c_EnumGetEntry - request browsed items";
    case 253: return "c_EnumPlayEntry - request play item";
    case 254: return "c_EnumCheckEntry - GetBrowsedItem";
    case 255: return "c_EnumQueryCurrentPath - request browsing path";
    case 256: return "c_EnumGetAlphabeticalIndex";
    default: return "unexpected";
    }
}

const char* btMediumTypeText(int32_t mediumType)
{
    switch (mediumType) {
    case 4: return "smt_Line (A2DP only)";
    case 5: return "smt_RCP - (AVRCP)";
    default: return "undefined";
    }
}

const char* btPlayStatusText(uint32_t playStatus)
{
    switch (playStatus) {
    case 0: return "Stop - 0 (MediaPlayStatus_Stopped)";
    case 1: return "Pause - 0 (MediaPlayStatus_Paused)";
    case 2: return "Play = 1 (MediaPlayStatus_Playing)";
    default: return "Pause - 0 (undefined)";
    }
}

const char* btMediaStateText(uint32_t mediaState)
{
    switch (mediaState) {
    case 0: return "s_MediumInserted (MediaState_Connected)";
    case 1: return "s_MediumChecking (MediaState_ConnectedNotReady)";
    case 2: return "s_MediumEjected (MediaState_Disconnected)";
    default: return "s_MediumEjected (undefined)";
    }
}

// Types 0 and 1 keep their value, so the cast cannot overflow; the root's type 4 and a type such
// as 2 both become 4.
int32_t btEntryKind(uint32_t elementType) { return elementType <= 1 ? static_cast<int32_t>(elementType) : 4; }

}}}}
