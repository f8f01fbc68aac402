// The events exchanged with the Bluetooth service through the communication
// manager (ids 0x0A020000 + n), their payload types, the value sets they
// carry, and the texts the Bluetooth task logs for ids, commands and values.
// readBtMediaEvent is the deserializer body of the task: it builds the event
// of the id's type and reads its fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/media/bluetooth/MediaElement.h"
#include "common/ipc/RpcBuffer.h"
#include "communication/event/QrnTemplateEvent.h"

namespace qrn { namespace halden2 { namespace media { namespace bluetooth {

using qrn::bluetooth::api::types::MediaElement;
typedef std::vector<MediaElement> MediaElementList;

enum BtMediaEventId : uint32_t {
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_MEDIA_STATE = 0x0A020000,
    QRNEVENT_BLUETOOTH_MEDIA_REQUEST_PLAY_STATE = 0x0A020001,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_PLAY_STATE = 0x0A020002,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_PLAYBACK_POSITION = 0x0A020003,
    QRNEVENT_BLUETOOTH_MEDIA_REQUEST_CHANGE_PATH = 0x0A020004,
    QRNEVENT_BLUETOOTH_MEDIA_RESPONSE_CHANGE_PATH = 0x0A020005,
    QRNEVENT_BLUETOOTH_MEDIA_REQUEST_BROWSED_ITEMS = 0x0A020006,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_BROWSED_ITEMS = 0x0A020007,
    QRNEVENT_BLUETOOTH_MEDIA_REQUEST_CURRENT_BROWSING_PATH = 0x0A020008,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_CURRENT_BROWSING_PATH = 0x0A020009,
    QRNEVENT_BLUETOOTH_MEDIA_REQUEST_CURRENT_PLAYING_PATH = 0x0A02000A,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_CURRENT_PLAYING_PATH = 0x0A02000B,
    QRNEVENT_BLUETOOTH_MEDIA_REQUEST_GET_METADATA = 0x0A02000C,
    QRNEVENT_BLUETOOTH_MEDIA_RESPONSE_GET_METADATA = 0x0A02000D,
    QRNEVENT_BLUETOOTH_MEDIA_REQUEST_PLAY_ITEM = 0x0A02000E,
    QRNEVENT_BLUETOOTH_MEDIA_REQUEST_REPEAT_MODE = 0x0A02000F,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_REPEAT_MODE = 0x0A020010,
    QRNEVENT_BLUETOOTH_MEDIA_REQUEST_SCAN_MODE = 0x0A020011,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SCAN_MODE = 0x0A020012,
    QRNEVENT_BLUETOOTH_MEDIA_REQUEST_SHUFFLE_MODE = 0x0A020013,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SHUFFLE_MODE = 0x0A020014,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SUPPORTED_REPEAT_MODE = 0x0A020015,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SUPPORTED_SCAN_MODE = 0x0A020016,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SUPPORTED_SHUFFLE_MODE = 0x0A020017,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_AVRCP_VERSION = 0x0A020018,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_TRACKCHANGED = 0x0A020019,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_CAPABILITIES = 0x0A02001A,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_UIDS_CHANGED = 0x0A02001B,
    QRNEVENT_BLUETOOTH_MEDIA_UPDATE_APPLICATION_READY = 0x0A02001C,
    QRNEVENT_BLUETOOTH_MEDIA_NOTIFY_MEDIA_READY = 0x0A02001D,
};

const uint32_t BT_MEDIA_EVENT_BASE = 0x0A020000;
const uint32_t BT_MEDIA_EVENT_COUNT = 0x1E;

// The events of the service that the media application accepts, in the order
// it registers them.
extern const uint32_t BT_ACCEPTED_EVENTS[19];

// Payload types, by event.
namespace ev = qrn::communication::event;
typedef ev::QrnTemplateEvent3<uint32_t, std::string, uint64_t> BtMediaStateEvent;          // 0x00
typedef ev::QrnTemplateEvent1<uint32_t> BtValueEvent;                                      // 0x01-03, 0x0F-18, 0x1A
typedef ev::QrnTemplateEvent3<uint32_t, uint32_t, std::vector<uint64_t>> BtChangePathEvent;  // 0x04
typedef ev::QrnTemplateEvent2<uint32_t, uint32_t> BtChangePathResponseEvent;              // 0x05
typedef ev::QrnTemplateEvent3<uint32_t, uint32_t, uint32_t> BtBrowsedItemsRequestEvent;    // 0x06
typedef ev::QrnTemplateEvent2<uint32_t, MediaElementList> BtInstanceElementsEvent;         // 0x07, 0x09
typedef ev::QrnTemplateEvent1<MediaElementList> BtPlayingPathEvent;                        // 0x0B
typedef ev::QrnTemplateEvent1<uint64_t> BtUidEvent;                                        // 0x0C, 0x19
typedef ev::QrnTemplateEvent7<std::string, std::string, uint32_t, std::string, uint32_t, std::string, uint32_t>
    BtMetadataEvent;                                                                   // 0x0D
typedef ev::QrnTemplateEvent3<uint32_t, uint32_t, uint64_t> BtPlayItemEvent;               // 0x0E
typedef ev::QrnTemplateEvent1<uint8_t> BtUidsChangedEvent;                                 // 0x1B
typedef ev::QrnTemplateEvent1<bool> BtFlagEvent;                                           // 0x1C, 0x1D

// PlayStatus: what a play-state request asks for.
enum PlayStatus : uint32_t {
    PlayStatus_Paused = 1,
    PlayStatus_Playing = 2,
    PlayStatus_NextTrack = 3,
    PlayStatus_PreviousTrack = 4,
    PlayStatus_FastForward = 5,
    PlayStatus_FastRewind = 6,
    maxPlayStatus = 7,
};

// MediaPlayStatus: what the phone reports; 5 and 6 are fast forward and
// fast rewind running.
enum MediaPlayStatus : uint32_t {
    MediaPlayStatus_Stopped = 0,
    MediaPlayStatus_Paused = 1,
    MediaPlayStatus_Playing = 2,
    MediaPlayStatus_FastForward = 5,
    MediaPlayStatus_FastRewind = 6,
};

enum MediaState : uint32_t {
    MediaState_Connected = 0,
    MediaState_ConnectedNotReady = 1,
    MediaState_Disconnected = 2,
};

enum MediaRepeatMode : uint32_t {
    MediaRepeatMode_Group = 0,
    MediaRepeatMode_AllTracks = 1,
    MediaRepeatMode_Off = 2,
    MediaRepeatMode_SingleTrack = 3,
};

enum MediaShuffleMode : uint32_t {
    MediaShuffleMode_Off = 0,
    MediaShuffleMode_Group = 1,
    MediaShuffleMode_AllTracks = 2,
};

// Bits of the supported repeat modes (event 0x15) and shuffle modes (0x17).
const uint32_t REPEAT_BIT_OFF = 1, REPEAT_BIT_SINGLE = 2, REPEAT_BIT_ALL = 4, REPEAT_BIT_GROUP = 8;
const uint32_t SHUFFLE_BIT_OFF = 1, SHUFFLE_BIT_ALL = 2, SHUFFLE_BIT_GROUP = 4;
// Bits of the capability event (0x1A) that are read.
const uint32_t CAPABILITY_POSITION = 0x10, CAPABILITY_BROWSING = 0x1000;

// What an AVRCP version index (event 0x18) means to the task.
struct AvrcpVersionInfo {
    int32_t mediumType;
    bool trackDetails;
    bool browsingForcedOff;
};
AvrcpVersionInfo avrcpVersionInfo(uint32_t versionIndex);

// An event of the id's payload type with every field zero or empty, for
// either direction; an empty holder for an id without a payload type.
ev::QrnEventPtr newBtMediaEvent(uint32_t eventId);
// True for the ids that the media application accepts from the service.
bool isBtAcceptedEvent(uint32_t eventId);
// Reads the id and the fields of an event whose id `accept` allows; an
// empty holder, with `why` set, for another id or bytes that do not hold
// the event (a count of elements that cannot fit is refused before any room
// is made).
ev::QrnEventPtr readBtMediaEvent(qrn::common::ipc::RpcBuffer& buffer, bool (*accept)(uint32_t), std::string& why);

// "QRNEVENT_BLUETOOTH_MEDIA_..." for the named ids, else "unknown event".
const char* btEventName(uint32_t eventId);
// The text the task logs for a command and its argument.
const char* btCommandText(int32_t command, int32_t argument);
const char* btMediumTypeText(int32_t mediumType);
const char* btPlayStatusText(uint32_t playStatus);
const char* btMediaStateText(uint32_t mediaState);
// The application's entry kind of an element type: 0 -> 0, 1 -> 1, else 4.
int32_t btEntryKind(uint32_t elementType);

}}}}
