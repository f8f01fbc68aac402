/*
 * Moves the driver's records to and from the wire field by field, builds the empty typed event
 * that a message id calls for, and turns ids and playback states into log text. The records put no
 * tags between their fields, so a record's serialize and deserialize must name the same fields in
 * the same order, and the process at the other end must agree. A receiver first gets an event from
 * its id and then has that event read its fields from the buffer. Failed reads show in the
 * buffer's error flag, while writing an inconsistent path throws.
 */
#include "app/media/usb/AppleProtocol.h"

#include <stdexcept>
#include <unordered_map>

namespace qrn { namespace halden2 { namespace drivers { namespace apple { namespace api {

using qrn::common::ipc::RpcBuffer;
using qrn::communication::event::FieldCodec;

// A const pointer at namespace scope is local to its file by default; the extern declaration in
// the included header is what lets other files link to it.
const char* const MUSIC_APP_BUNDLE_ID = "com.apple.Music";

namespace {

// The codec is chosen by the field's C++ type, so changing a member's type in the header changes
// the wire format with no edit here.
template <class T>
void put(RpcBuffer& b, const T& v)
{
    FieldCodec<T>::write(b, v);
}

template <class T>
void get(RpcBuffer& b, T& v)
{
    FieldCodec<T>::read(b, v);
}

// The position is the id minus REQUEST_BASE: SKIP_COMMAND is base + 6 and has the seventh text. A
// new id needs its text at the same place as in the enum, or every later name shifts.
const char* const REQUEST_NAMES[] = {
    "QRNEVENT_APPLE_MEDIA_EJECT_COMMAND",
    "QRNEVENT_APPLE_MEDIA_CHECK_MEDIA_COMMAND",
    "QRNEVENT_APPLE_MEDIA_ACTIVATE_COMMAND",
    "QRNEVENT_APPLE_MEDIA_DEACTIVATE_COMMAND",
    "QRNEVENT_APPLE_MEDIA_RESUME_COMMAND",
    "QRNEVENT_APPLE_MEDIA_PAUSE_COMMAND",
    "QRNEVENT_APPLE_MEDIA_SKIP_COMMAND",
    "QRNEVENT_APPLE_MEDIA_FAST_FORWARD_COMMAND",
    "QRNEVENT_APPLE_MEDIA_FAST_REWIND_COMMAND",
    "QRNEVENT_APPLE_MEDIA_JUMP_TO_TIME_STAMP_COMMAND",
    "QRNEVENT_APPLE_MEDIA_PLAY_ENTRY_COMMAND",
    "QRNEVENT_APPLE_MEDIA_SET_SHUFFLE_MODE_COMMAND",
    "QRNEVENT_APPLE_MEDIA_SET_REPEAT_MODE_COMMAND",
    "QRNEVENT_APPLE_MEDIA_QUERY_TRACKINFO",
    "QRNEVENT_APPLE_MEDIA_QUERY_DEVICE_INFO",
    "QRNEVENT_APPLE_MEDIA_QUERY_CURRENT_PLAYBACK_PATH",
    "QRNEVENT_APPLE_MEDIA_QUERY_CURRENT_BROWSER_PATH",
    "QRNEVENT_APPLE_MEDIA_QUERY_BROWSER_PATH_CHANGE",
    "QRNEVENT_APPLE_MEDIA_QUERY_BROWSER_ENTRY",
    "QRNEVENT_APPLE_MEDIA_SET_RADIO_TAG",
    "QRNEVENT_APPLE_MEDIA_QUERY_BROWSER_ENTRY_CHECK",
    "QRNEVENT_APPLE_MEDIA_QUERY_ID_TO_INDEX_CONVERSION",
    "QRNEVENT_APPLE_MEDIA_QUERY_REPEAT_MODE",
    "QRNEVENT_APPLE_MEDIA_QUERY_SHUFFLE_MODE",
    "QRNEVENT_APPLE_MEDIA_REQUEST_RADIO_TAG_STORAGE",
    "QRNEVENT_APPLE_MEDIA_PLAY_FIRST_TRACK_FIRST_FOLDER",
    "QRNEVENT_APPLE_MEDIA_READY_TO_RECEIVE_MESSAGES",
    "QRNEVENT_APPLE_MEDIA_QUERY_LSM_CHECK",
};

// Null: the three updates that have no text in the table.
const char* const REPLY_NAMES[] = {
    "QRNEVENT_APPLE_MEDIA_REPLY_TRACKINFO",
    "QRNEVENT_APPLE_MEDIA_REPLY_DEVICEINFO",
    "QRNEVENT_APPLE_MEDIA_REPLY_CURRENT_PLAYBACK_PATH",
    "QRNEVENT_APPLE_MEDIA_REPLY_CURRENT_BROWSER_PATH",
    "QRNEVENT_APPLE_MEDIA_REPLY_BROWSER_PATH_CHANGE",
    "QRNEVENT_APPLE_MEDIA_REPLY_BROWSER_ENTRY",
    "QRNEVENT_APPLE_MEDIA_REPLY_BROWSER_ENTRY_CHECK",
    "QRNEVENT_APPLE_MEDIA_REPLY_BROWSER_ENTRY_ID_TO_INDEX_CONVERSION",
    "QRNEVENT_APPLE_MEDIA_RESPONSE_RADIO_TAG_STORAGE",
    "QRNEVENT_APPLE_MEDIA_UPDATE_REPEAT_MODE",
    "QRNEVENT_APPLE_MEDIA_UPDATE_SHUFFLE_MODE",
    "QRNEVENT_APPLE_MEDIA_UPDATE_TIME_POSITION",
    "QRNEVENT_APPLE_MEDIA_UPDATE_TRACK_CHANGED",
    "QRNEVENT_APPLE_MEDIA_UPDATE_TRACK_TAG_CHANGED",
    "QRNEVENT_APPLE_MEDIA_UPDATE_PLAYBACK_STATE_CHANGED",
    "QRNEVENT_APPLE_MEDIA_UPDATE_CHAPTER_CHANGED",
    "QRNEVENT_APPLE_MEDIA_UPDATE_MEDIA_APP_CHANGED",
    "QRNEVENT_APPLE_MEDIA_UPDATE_INITIALIZATION_DONE",
    "QRNEVENT_APPLE_MEDIA_UPDATE_CHECK_MEDIA_DONE",
    nullptr,
    nullptr,
    "QRNEVENT_APPLE_MEDIA_READY_TO_RECEIVE_COMMANDS",
    "QRNEVENT_APPLE_MEDIA_REPLY_LSM_CHECK",
    nullptr,
};

// Indexed by the StatePlayback value, so 4 gives StatePlaying.
const char* const STATE_NAMES[] = {"StateUnknown", "StateEmpty", "StateConnected", "StateDisconnected",
                                   "StatePlaying", "StateStopped", "StatePaused", "StateFastForward",
                                   "StateFastRewind"};

typedef std::unordered_map<uint32_t, std::string> NameTable;

// A null name uses up its position but gets no entry, so the names after it keep their ids: with
// nulls at 19 and 20 of the reply table, index 21 still belongs to READY_TO_RECEIVE_COMMANDS.
NameTable makeTable(uint32_t base, const char* const* names, size_t count)
{
    NameTable table;
    for (size_t i = 0; i < count; ++i) {
        // Building a std::string from a null pointer is undefined behaviour, so nulls must be left
        // out before emplace.
        if (names[i] != nullptr) {
            table.emplace(base + static_cast<uint32_t>(i), names[i]);
        }
    }
    return table;
}

// Returns a reference, so the table passed in must outlive the caller's use of it; the fallback
// text is static for the same reason. Searching with find adds nothing for an unknown id.
const std::string& lookup(const NameTable& table, uint32_t id)
{
    static const std::string UNKNOWN = "Unknown Cmd";
    const auto it = table.find(id);
    return it == table.end() ? UNKNOWN : it->second;
}

}

// The record has a handle of its own, so a DeviceInfoReply carries two: the event's first field
// and this one.
void deviceInfo::serialize(RpcBuffer& b) const
{
    put(b, handle);
    put(b, infoText1);
    put(b, infoText2);
    put(b, infoText3);
    put(b, nowPlaying);
    put(b, playbackState);
    put(b, statusFlag);
    put(b, mediaAppName);
}

void deviceInfo::deserialize(RpcBuffer& b)
{
    get(b, handle);
    get(b, infoText1);
    get(b, infoText2);
    get(b, infoText3);
    get(b, nowPlaying);
    get(b, playbackState);
    get(b, statusFlag);
    get(b, mediaAppName);
}

// The eight texts go out without a count, which makes the array size in the header part of the
// wire format.
void trackInfo::serialize(RpcBuffer& b) const
{
    put(b, trackId);
    for (const std::string& t : text) {
        put(b, t);
    }
    for (uint32_t v : {duration, trackNumber, trackCount, position, chapterCount, chapter}) {
        put(b, v);
    }
}

void trackInfo::deserialize(RpcBuffer& b)
{
    get(b, trackId);
    for (std::string& t : text) {
        get(b, t);
    }
    // Pointers are needed here because the elements of a braced list are const copies; a list of
    // the values themselves could not be read into.
    for (uint32_t* v : {&duration, &trackNumber, &trackCount, &position, &chapterCount, &chapter}) {
        get(b, *v);
    }
}

// Changing these fields changes the smallest size of an entry, so MIN_ENTRY_WIRE_SIZE must follow.
// Set too high, it would make pathInfo::deserialize refuse valid paths.
void entryInfo::serialize(RpcBuffer& b) const
{
    put(b, folderFlag);
    put(b, entryId);
    put(b, extra);
    put(b, name);
    put(b, secondText);
    put(b, kind);
    put(b, flag);
}

void entryInfo::deserialize(RpcBuffer& b)
{
    get(b, folderFlag);
    get(b, entryId);
    get(b, extra);
    get(b, name);
    get(b, secondText);
    get(b, kind);
    get(b, flag);
}

void pathInfo::serialize(RpcBuffer& b) const
{
    // Tested before the first put, so a throw leaves the buffer as it was. Entries beyond the
    // depth are not an error and are not sent: with depth 2 and five entries, the first two go
    // out.
    if (entries.size() < depth) {
        throw std::out_of_range("pathInfo: fewer entries than its depth");
    }
    put(b, depth);
    put(b, extra);
    for (uint32_t i = 0; i < depth; ++i) {
        entries[i].serialize(b);
    }
}

// With 100 bytes left a depth of 3 passes (99) and 4 is refused (132). The product is taken in 64
// bits because in 32 bits a depth of 130150525 would wrap to 29 and pass.
void pathInfo::deserialize(RpcBuffer& b)
{
    get(b, depth);
    get(b, extra);
    // A depth from outside is checked against the bytes before any room is
    // taken for it.
    if (b.hasError() || static_cast<uint64_t>(depth) * MIN_ENTRY_WIRE_SIZE > b.getRemaining()) {
        // The flag tells the holder of the buffer that the path was refused; the zero depth keeps
        // a loop up to depth from reaching entries that were never read.
        b.setError();
        depth = 0;
        return;
    }
    // Entries are appended, so depth matches the list only when reading starts from an empty
    // record, as in a newly made event.
    entries.reserve(entries.size() + depth);
    // The size check covers only minimal entries, and longer texts can still run out of bytes, so
    // the error flag is tested before each entry. The path is complete only if the buffer shows no
    // error afterwards.
    for (uint32_t i = 0; i < depth && !b.hasError(); ++i) {
        entryInfo e;
        e.deserialize(b);
        entries.push_back(e);
    }
}

void RadioTag::serialize(RpcBuffer& b) const
{
    put(b, f1);
    put(b, f2);
    // Pointers spare the string copies that a list of values would make. The list order is the
    // wire order.
    for (const std::string* s : {&f3, &f4, &f5, &f6, &f7, &f8}) {
        put(b, *s);
    }
    put(b, f9);
    for (const std::string* s : {&f10, &f11, &f12}) {
        put(b, *s);
    }
    put(b, f13);
    put(b, f14);
    put(b, f15);
    put(b, f16);
}

void RadioTag::deserialize(RpcBuffer& b)
{
    get(b, f1);
    get(b, f2);
    for (std::string* s : {&f3, &f4, &f5, &f6, &f7, &f8}) {
        get(b, *s);
    }
    get(b, f9);
    for (std::string* s : {&f10, &f11, &f12}) {
        get(b, *s);
    }
    get(b, f13);
    get(b, f14);
    get(b, f15);
    get(b, f16);
}

// The id selects the template type, and its arguments fix the layout that will be read. Ids with
// equal layouts share a type, so the id is handed to the constructor to keep them apart.
ev::QrnEventPtr makeReplyEvent(uint32_t id)
{
    switch (id) {
    case REPLY_TRACKINFO:
        return ev::QrnEventPtr(new TrackInfoReply(id));
    case REPLY_DEVICEINFO:
        return ev::QrnEventPtr(new DeviceInfoReply(id));
    case REPLY_CURRENT_PLAYBACK_PATH:
        return ev::QrnEventPtr(new PathReply(id));
    case REPLY_CURRENT_BROWSER_PATH:
    case REPLY_BROWSER_PATH_CHANGE:
        return ev::QrnEventPtr(new BrowserPathReply(id));
    case REPLY_BROWSER_ENTRY:
        return ev::QrnEventPtr(new BrowserEntryReply(id));
    case REPLY_BROWSER_ENTRY_CHECK:
        return ev::QrnEventPtr(new EntryCheckReply(id));
    case REPLY_BROWSER_ENTRY_ID_TO_INDEX_CONVERSION:
        return ev::QrnEventPtr(new IdToIndexReply(id));
    case RESPONSE_RADIO_TAG_STORAGE:
        return ev::QrnEventPtr(new RadioTagResultReply(id));
    case UPDATE_REPEAT_MODE:
        return ev::QrnEventPtr(new RepeatUpdate(id));
    case UPDATE_SHUFFLE_MODE:
        return ev::QrnEventPtr(new ShuffleUpdate(id));
    case UPDATE_TIME_POSITION:
    case UPDATE_CHAPTER_CHANGED:
        return ev::QrnEventPtr(new U32Update(id));
    case UPDATE_TRACK_CHANGED:
        return ev::QrnEventPtr(new TrackUpdate(id));
    case UPDATE_TRACK_TAG_CHANGED:
        return ev::QrnEventPtr(new TrackTagUpdate(id));
    case UPDATE_PLAYBACK_STATE_CHANGED:
        return ev::QrnEventPtr(new PlaybackStateUpdate(id));
    case UPDATE_MEDIA_APP_CHANGED:
        return ev::QrnEventPtr(new TextUpdate(id));
    case UPDATE_CHECK_MEDIA_DONE:
    case REPLY_LSM_CHECK:
        return ev::QrnEventPtr(new BoolUpdate(id));
    case UPDATE_TRACK_ERROR:
        return ev::QrnEventPtr(new TrackErrorUpdate(id));
    case UPDATE_INITIALIZATION_DONE:
    case UPDATE_TRACK_LIST_CHANGED:
    case READY_TO_RECEIVE_COMMANDS:
    case UPDATE_DISCONNECTED:
        return ev::QrnEventPtr(new HandleEvent(id));
    // Handle-only replies are listed above, so a new reply id yields an empty pointer until it
    // gets a case. Callers must test for that.
    default:
        return ev::QrnEventPtr();
    }
}

ev::QrnEventPtr makeRequestEvent(uint32_t id)
{
    switch (id) {
    case PAUSE_COMMAND:
    case QUERY_CURRENT_BROWSER_PATH:
        return ev::QrnEventPtr(new U32Event(id));
    case SKIP_COMMAND:
        return ev::QrnEventPtr(new SkipEvent(id));
    case JUMP_TO_TIME_STAMP_COMMAND:
        return ev::QrnEventPtr(new JumpEvent(id));
    case PLAY_ENTRY_COMMAND:
        return ev::QrnEventPtr(new PlayEntryEvent(id));
    case SET_SHUFFLE_MODE_COMMAND:
        return ev::QrnEventPtr(new ShuffleEvent(id));
    case SET_REPEAT_MODE_COMMAND:
        return ev::QrnEventPtr(new RepeatEvent(id));
    case QUERY_TRACKINFO:
        return ev::QrnEventPtr(new QueryTrackEvent(id));
    case QUERY_BROWSER_PATH_CHANGE:
        return ev::QrnEventPtr(new PathChangeEvent(id));
    case QUERY_BROWSER_ENTRY:
        return ev::QrnEventPtr(new BrowserEntryQueryEvent(id));
    case SET_RADIO_TAG:
        return ev::QrnEventPtr(new RadioTagEvent(id));
    case QUERY_BROWSER_ENTRY_CHECK:
        return ev::QrnEventPtr(new EntryCheckQueryEvent(id));
    case QUERY_ID_TO_INDEX_CONVERSION:
        return ev::QrnEventPtr(new IdToIndexQueryEvent(id));
    case PLAY_FIRST_TRACK_FIRST_FOLDER:
        return ev::QrnEventPtr(new CategoryEvent(id));
    case QUERY_LSM_CHECK:
        return ev::QrnEventPtr(new LsmCheckEvent(id));
    default:
        // Unlike the replies, a request in the id range without a case is taken to carry only the
        // handle, as RESUME_COMMAND does. A new request with further fields therefore needs its
        // own case, or those fields are not part of the event built.
        return id >= REQUEST_BASE && id <= REQUEST_LAST ? ev::QrnEventPtr(new HandleEvent(id)) : ev::QrnEventPtr();
    }
}

// Gets the handle without knowing the event's type, by serializing the whole event into a local
// buffer and reading back the first field. The cost grows with the event's content.
uint16_t handleOf(const ev::QrnEvent& event)
{
    uint8_t bytes[4096];
    RpcBuffer b(bytes, sizeof bytes);
    try {
        event.serialize(b);
    } catch (const std::exception&) {
        // Reached, for example, when a path has fewer entries than its depth. The result cannot be
        // told from a real handle 0, which is also deviceInfo's default.
        return 0;
    }
    // Writing left the position behind the last field, so it must go back to the start before the
    // handle is read.
    b.setPos(0);
    return static_cast<uint16_t>(b.getInt());
}

// The table is built on the first call; C++ runs that initialization once even with several
// threads calling, and the table is const afterwards, so lookups need no lock. The sizeof quotient
// counts elements only while the names are a true array, not a pointer.
const std::string& lookupCommandName(uint32_t id)
{
    static const NameTable table = makeTable(REQUEST_BASE, REQUEST_NAMES, sizeof REQUEST_NAMES / sizeof *REQUEST_NAMES);
    return lookup(table, id);
}

// An id whose text is null is answered like a foreign one: UPDATE_TRACK_ERROR, base + 19, gives
// the unknown text.
const std::string& lookupReplyName(uint32_t id)
{
    static const NameTable table = makeTable(REPLY_BASE, REPLY_NAMES, sizeof REPLY_NAMES / sizeof *REPLY_NAMES);
    return lookup(table, id);
}

// The base is 0, so the state itself is the key. Values from 9 up, including a negative state
// converted to unsigned, give the unknown text.
const std::string& lookupPlaybackStateName(uint32_t state)
{
    static const NameTable table = makeTable(0, STATE_NAMES, sizeof STATE_NAMES / sizeof *STATE_NAMES);
    return lookup(table, state);
}

}}}}}
