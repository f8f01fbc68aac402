// The events between the media application and the Apple-device driver, a
// separate process reached through the communication manager: the request
// ids (0x09500000 + n), the reply and update ids (0x09550000 + n), the
// records that travel inside them (deviceInfo, trackInfo, pathInfo,
// entryInfo, RadioTag), the value sets, the event types and the three
// id-to-text tables of the log. The USB task's AppleCommunicator sends the
// requests and reads the replies; the qrn-apple stand-in does the reverse.
// Every event carries the device's 16-bit handle first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ipc/RpcBuffer.h"
#include "communication/event/QrnTemplateEvent.h"

namespace qrn { namespace halden2 { namespace drivers { namespace apple { namespace api {

// The bundle identifier of the phone maker's own music app: while another
// app plays, the USB task skips one track at a time only.
extern const char* const MUSIC_APP_BUNDLE_ID;

enum StatePlayback : int32_t {
    StateUnknown = 0,
    StateEmpty = 1,
    StateConnected = 2,
    StateDisconnected = 3,
    StatePlaying = 4,
    StateStopped = 5,
    StatePaused = 6,
    StateFastForward = 7,
    StateFastRewind = 8,
};

// 0 off, 1 and 2 on; 3 in the communicator's cache: not known yet.
enum ShuffleMode : int32_t { ShuffleOff = 0, ShuffleOn = 1, ShuffleOn2 = 2, ShuffleUnknown = 3 };
enum RepeatMode : int32_t { RepeatOff = 0, RepeatOne = 1, RepeatAll = 2, RepeatUnknown = 3 };
enum SkipCommand : int32_t {
    SkipTrackForward = 0,
    SkipTrackBack = 1,
    SkipToTrack = 2,
    SkipChapterForward = 3,
    SkipChapterBack = 4,
    SkipToChapter = 5,
};
enum Engine : int32_t { EngineDefault = 2 };
enum Category : int32_t { CategoryDefault = 7 };
enum RadioTagResult : int32_t {};
enum TrackTag : int32_t {};

enum : uint32_t {
    REQUEST_BASE = 0x09500000,
    EJECT_COMMAND = REQUEST_BASE + 0x00,
    CHECK_MEDIA_COMMAND,
    ACTIVATE_COMMAND,
    DEACTIVATE_COMMAND,
    RESUME_COMMAND,
    PAUSE_COMMAND,
    SKIP_COMMAND,
    FAST_FORWARD_COMMAND,
    FAST_REWIND_COMMAND,
    JUMP_TO_TIME_STAMP_COMMAND,
    PLAY_ENTRY_COMMAND,
    SET_SHUFFLE_MODE_COMMAND,
    SET_REPEAT_MODE_COMMAND,
    QUERY_TRACKINFO,
    QUERY_DEVICE_INFO,
    QUERY_CURRENT_PLAYBACK_PATH,
    QUERY_CURRENT_BROWSER_PATH,
    QUERY_BROWSER_PATH_CHANGE,
    QUERY_BROWSER_ENTRY,
    SET_RADIO_TAG,
    QUERY_BROWSER_ENTRY_CHECK,
    QUERY_ID_TO_INDEX_CONVERSION,
    QUERY_REPEAT_MODE,
    QUERY_SHUFFLE_MODE,
    REQUEST_RADIO_TAG_STORAGE,
    PLAY_FIRST_TRACK_FIRST_FOLDER,
    READY_TO_RECEIVE_MESSAGES,
    QUERY_LSM_CHECK,
    REQUEST_LAST = QUERY_LSM_CHECK,

    REPLY_BASE = 0x09550000,
    REPLY_TRACKINFO = REPLY_BASE + 0x00,
    REPLY_DEVICEINFO,
    REPLY_CURRENT_PLAYBACK_PATH,
    REPLY_CURRENT_BROWSER_PATH,
    REPLY_BROWSER_PATH_CHANGE,
    REPLY_BROWSER_ENTRY,
    REPLY_BROWSER_ENTRY_CHECK,
    REPLY_BROWSER_ENTRY_ID_TO_INDEX_CONVERSION,
    RESPONSE_RADIO_TAG_STORAGE,
    UPDATE_REPEAT_MODE,
    UPDATE_SHUFFLE_MODE,
    UPDATE_TIME_POSITION,
    UPDATE_TRACK_CHANGED,
    UPDATE_TRACK_TAG_CHANGED,
    UPDATE_PLAYBACK_STATE_CHANGED,
    UPDATE_CHAPTER_CHANGED,
    UPDATE_MEDIA_APP_CHANGED,
    UPDATE_INITIALIZATION_DONE,
    UPDATE_CHECK_MEDIA_DONE,
    UPDATE_TRACK_ERROR,
    UPDATE_TRACK_LIST_CHANGED,
    READY_TO_RECEIVE_COMMANDS,
    REPLY_LSM_CHECK,
    UPDATE_DISCONNECTED,
    REPLY_LAST = UPDATE_DISCONNECTED,
};

struct deviceInfo {
    uint16_t handle = 0;
    std::string infoText1 = "UNKNOWN";
    std::string infoText2 = "UNKNOWN";
    std::string infoText3 = "UNKNOWN";
    bool nowPlaying = false;
    StatePlayback playbackState = StateUnknown;
    bool statusFlag = false;
    std::string mediaAppName;

    void serialize(qrn::common::ipc::RpcBuffer& b) const;
    void deserialize(qrn::common::ipc::RpcBuffer& b);
};

struct trackInfo {
    int64_t trackId = 0;
    std::string text[8] = {"UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN"};
    uint32_t duration = 0;
    uint32_t trackNumber = 0;
    uint32_t trackCount = 0;
    uint32_t position = 0;
    uint32_t chapterCount = 0;
    uint32_t chapter = 0;

    void serialize(qrn::common::ipc::RpcBuffer& b) const;
    void deserialize(qrn::common::ipc::RpcBuffer& b);
};

struct entryInfo {
    uint32_t folderFlag = 1;
    int64_t entryId = -1;
    uint32_t extra = 0;
    std::string name = "UNKNOWN";
    std::string secondText = "UNKNOWN";
    uint32_t kind = 31;
    bool flag = false;

    void serialize(qrn::common::ipc::RpcBuffer& b) const;
    void deserialize(qrn::common::ipc::RpcBuffer& b);
};

// `depth` entries follow on the wire, no count of their own. A depth that
// the bytes left cannot hold (every entry takes at least 33 bytes) marks
// the buffer bad and reads nothing.
struct pathInfo {
    uint32_t depth = 0;
    uint32_t extra = 0;
    std::vector<entryInfo> entries;

    static constexpr uint32_t MIN_ENTRY_WIRE_SIZE = 33;

    // Throws std::out_of_range when the list is shorter than `depth`.
    void serialize(qrn::common::ipc::RpcBuffer& b) const;
    void deserialize(qrn::common::ipc::RpcBuffer& b);
};

// Sixteen fields in wire order: u32, u32, six texts, u32, three texts, u32,
// two texts, u32 (field numbers 1..16).
struct RadioTag {
    uint32_t f1 = 0;
    uint32_t f2 = 0;
    std::string f3, f4, f5, f6, f7, f8;
    uint32_t f9 = 0;
    std::string f10, f11, f12;
    uint32_t f13 = 0;
    std::string f14, f15;
    uint32_t f16 = 0;

    void serialize(qrn::common::ipc::RpcBuffer& b) const;
    void deserialize(qrn::common::ipc::RpcBuffer& b);
};

namespace ev = qrn::communication::event;

// Requests.
typedef ev::QrnTemplateEvent1<uint16_t> HandleEvent;
typedef ev::QrnTemplateEvent2<uint16_t, uint32_t> U32Event;
typedef ev::QrnTemplateEvent3<uint16_t, SkipCommand, uint32_t> SkipEvent;
typedef ev::QrnTemplateEvent3<uint16_t, int64_t, uint32_t> JumpEvent;
typedef ev::QrnTemplateEvent3<uint16_t, uint32_t, int64_t> PlayEntryEvent;
typedef ev::QrnTemplateEvent2<uint16_t, ShuffleMode> ShuffleEvent;
typedef ev::QrnTemplateEvent2<uint16_t, RepeatMode> RepeatEvent;
typedef ev::QrnTemplateEvent3<uint16_t, Engine, uint32_t> QueryTrackEvent;
typedef ev::QrnTemplateEvent4<uint16_t, uint32_t, uint32_t, std::vector<int64_t>> PathChangeEvent;
typedef ev::QrnTemplateEvent4<uint16_t, uint32_t, uint32_t, uint32_t> BrowserEntryQueryEvent;
typedef ev::QrnTemplateEvent2<uint16_t, RadioTag> RadioTagEvent;
typedef ev::QrnTemplateEvent4<uint16_t, uint32_t, uint32_t, int64_t> EntryCheckQueryEvent;
typedef ev::QrnTemplateEvent3<uint16_t, uint32_t, int64_t> IdToIndexQueryEvent;
typedef ev::QrnTemplateEvent2<uint16_t, Category> CategoryEvent;
typedef ev::QrnTemplateEvent2<uint16_t, std::vector<uint32_t>> LsmCheckEvent;

// Replies and updates.
typedef ev::QrnTemplateEvent4<uint16_t, Engine, uint32_t, trackInfo> TrackInfoReply;
typedef ev::QrnTemplateEvent2<uint16_t, deviceInfo> DeviceInfoReply;
typedef ev::QrnTemplateEvent2<uint16_t, pathInfo> PathReply;
typedef ev::QrnTemplateEvent3<uint16_t, uint32_t, pathInfo> BrowserPathReply;
typedef ev::QrnTemplateEvent4<uint16_t, uint32_t, uint32_t, std::vector<entryInfo>> BrowserEntryReply;
typedef ev::QrnTemplateEvent4<uint16_t, uint32_t, int64_t, bool> EntryCheckReply;
typedef ev::QrnTemplateEvent4<uint16_t, uint32_t, int64_t, uint32_t> IdToIndexReply;
typedef ev::QrnTemplateEvent2<uint16_t, RadioTagResult> RadioTagResultReply;
typedef ev::QrnTemplateEvent2<uint16_t, RepeatMode> RepeatUpdate;
typedef ev::QrnTemplateEvent2<uint16_t, ShuffleMode> ShuffleUpdate;
typedef ev::QrnTemplateEvent2<uint16_t, uint32_t> U32Update;
typedef ev::QrnTemplateEvent2<uint16_t, trackInfo> TrackUpdate;
typedef ev::QrnTemplateEvent3<uint16_t, TrackTag, trackInfo> TrackTagUpdate;
typedef ev::QrnTemplateEvent2<uint16_t, StatePlayback> PlaybackStateUpdate;
typedef ev::QrnTemplateEvent2<uint16_t, std::string> TextUpdate;
typedef ev::QrnTemplateEvent2<uint16_t, bool> BoolUpdate;
typedef ev::QrnTemplateEvent2<uint16_t, int64_t> TrackErrorUpdate;

// The event object of a reply id with its fields at their defaults; empty
// for any other id.
ev::QrnEventPtr makeReplyEvent(uint32_t id);
// The same for a request id (the stand-in's side).
ev::QrnEventPtr makeRequestEvent(uint32_t id);
// The handle of an Apple-driver event (its first field).
uint16_t handleOf(const ev::QrnEvent& event);

// The log's name tables; "Unknown Cmd" for an id without text.
const std::string& lookupCommandName(uint32_t id);
const std::string& lookupReplyName(uint32_t id);
const std::string& lookupPlaybackStateName(uint32_t state);

}}}}}
