/*
 * Plays a simulated Apple media device whose library is one album of made-up tracks. Requests
 * enter through handleRequest, which prints them, drops those for another handle or on the quiet
 * list, and passes the rest to answer; its replies and updates leave through send, which prints
 * the name and hands the event to the callback given at construction. tick moves the play position
 * on and changes track at the end, and handleLine takes text commands that silence answers,
 * disconnect or send a raw event. They share the playback state without a lock, so their calls
 * must not overlap.
 */
#include "tools/apple/AppleDriver.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tools/comtool/FieldText.h"
#include "tools/comtool/RawEvent.h"

namespace qrn { namespace tools { namespace apple {

using namespace qrn::halden2::drivers::apple::api;
using qrn::common::ipc::RpcBuffer;
using qrn::communication::event::QrnEvent;
using qrn::communication::event::QrnEventPtr;

namespace {

const char* const PREFIX = "QRNEVENT_APPLE_MEDIA_";

// The request fields after the handle: i int32, l int64, L vector of int64,
// U vector of uint32, s text.
const char* requestLayout(uint32_t id)
{
    // The letters must follow the order in which each event serialises its fields, as fieldText
    // reads them back by position. An id not listed gives an empty layout and prints no fields.
    switch (id) {
    case PAUSE_COMMAND:
    case SET_SHUFFLE_MODE_COMMAND:
    case SET_REPEAT_MODE_COMMAND:
    case QUERY_CURRENT_BROWSER_PATH:
    case PLAY_FIRST_TRACK_FIRST_FOLDER:
        return "i";
    case SKIP_COMMAND:
    case QUERY_TRACKINFO:
        return "ii";
    case JUMP_TO_TIME_STAMP_COMMAND:
        return "li";
    case PLAY_ENTRY_COMMAND:
    case QUERY_ID_TO_INDEX_CONVERSION:
        return "il";
    case QUERY_BROWSER_PATH_CHANGE:
        return "iiL";
    case QUERY_BROWSER_ENTRY:
        return "iii";
    case SET_RADIO_TAG:
        return "iissssssisssissi";
    case QUERY_BROWSER_ENTRY_CHECK:
        return "iil";
    case QUERY_LSM_CHECK:
        return "U";
    default:
        return "";
    }
}

}

AppleDriver::AppleDriver(const Settings& settings, std::function<void(QrnEventPtr)> send)
    : m_S(settings), m_Send(std::move(send)), m_State(StateConnected), m_Current(settings.current), m_PositionMs(0),
      m_Chapter(0), m_Carry(0)
{
    if (m_S.tracks == 0 || m_Current >= m_S.tracks) {
        m_Current = 0;
    }
}

// Turns QRNEVENT_APPLE_MEDIA_PAUSE_COMMAND into PAUSE_COMMAND; a name without the prefix, even one
// shorter than it, comes back unchanged.
std::string AppleDriver::shortName(const std::string& name)
{
    return name.compare(0, 21, PREFIX) == 0 ? name.substr(21) : name;
}

// Serialises the request into a local buffer and reads it back by its layout. Each field gets a
// leading space, so the text can follow the name directly and is empty when there are no fields.
std::string AppleDriver::fieldText(const QrnEvent& request)
{
    uint8_t bytes[8192];
    RpcBuffer b(bytes, sizeof bytes);
    request.serialize(b);
    b.setPos(0);
    // Skips the handle, which comes first and is not part of the layouts.
    b.getInt();
    std::ostringstream out;
    for (const char* p = requestLayout(request.getEventId()); *p != '\0'; ++p) {
        out << ' ';
        if (*p == 'i') {
            out << b.getInt();
        } else if (*p == 'l') {
            out << b.getInt64();
        } else if (*p == 's') {
            out << b.getString();
        } else {
            const int32_t count = b.getInt();
            for (int32_t k = 0; k < count && !b.hasError(); ++k) {
                out << (k == 0 ? "" : ",");
                if (*p == 'L') {
                    out << b.getInt64();
                } else {
                    out << static_cast<uint32_t>(b.getInt());
                }
            }
            if (count == 0) {
                out << "-";
            }
        }
    }
    return out.str();
}

// Takes over the event: callers pass a fresh new and must not keep or delete it, since the
// QrnEventPtr made here owns it. The name is printed before the event is handed on.
void AppleDriver::send(QrnEvent* event)
{
    std::printf("sent %s\n", shortName(lookupReplyName(event->getEventId())).c_str());
    std::fflush(stdout);
    m_Send(QrnEventPtr(event));
}

// trackId counts from 1 and trackNumber from 0: for m_Current 2 they are 3 and 2, and the texts
// read Track 3 and Title 3.
trackInfo AppleDriver::track() const
{
    trackInfo t;
    t.trackId = m_Current + 1;
    t.text[0] = "Track " + std::to_string(m_Current + 1);
    t.text[1] = "Title " + std::to_string(m_Current + 1);
    t.text[2] = "Album";
    t.text[3] = "Artist";
    for (int i = 4; i < 8; ++i) {
        t.text[i].clear();
    }
    t.duration = TRACK_MS;
    t.trackNumber = m_Current;
    t.trackCount = m_S.tracks;
    t.position = m_PositionMs;
    t.chapterCount = CHAPTERS;
    t.chapter = m_Chapter;
    return t;
}

deviceInfo AppleDriver::device() const
{
    deviceInfo d;
    d.handle = m_S.handle;
    d.infoText1 = "Apple";
    d.infoText2 = m_S.id;
    d.infoText3 = m_S.name;
    d.nowPlaying = false;
    d.playbackState = m_State;
    d.statusFlag = false;
    d.mediaAppName = m_S.app;
    return d;
}

// The root lists the album followed by all tracks, the album the tracks alone, and an unknown
// folder nothing: with 3 tracks that is 4, 3 and 0 entries. Track ids start at 1 while extra holds
// the index from 0.
std::vector<entryInfo> AppleDriver::entriesOf(int64_t folder) const
{
    std::vector<entryInfo> list;
    if (folder == ROOT_ID) {
        entryInfo album;
        album.folderFlag = 1;
        album.entryId = ALBUM_ID;
        album.extra = m_S.tracks;
        album.name = "Album";
        album.secondText = "Artist";
        album.kind = 3;
        list.push_back(album);
    }
    if (folder == ROOT_ID || folder == ALBUM_ID) {
        for (uint32_t i = 0; i < m_S.tracks; ++i) {
            entryInfo e;
            e.folderFlag = 0;
            e.entryId = i + 1;
            e.extra = i;
            e.name = "Title " + std::to_string(i + 1);
            e.secondText = "Artist";
            e.kind = 0;
            list.push_back(e);
        }
    }
    return list;
}

// Ids from the root: ROOT_ID, then ALBUM_ID; an empty list is the root.
bool AppleDriver::pathOf(const std::vector<int64_t>& ids, pathInfo& path) const
{
    std::vector<int64_t> folders = ids;
    if (folders.empty()) {
        folders.push_back(ROOT_ID);
    }
    // Accepts the root alone or the root followed by the album; the album without the root in
    // front is refused. path is not touched before this check has passed.
    if (folders[0] != ROOT_ID || folders.size() > 2 || (folders.size() == 2 && folders[1] != ALBUM_ID)) {
        return false;
    }
    path = pathInfo();
    for (int64_t id : folders) {
        entryInfo e;
        e.entryId = id;
        e.name = id == ROOT_ID ? "Music" : "Album";
        e.secondText = e.name;
        e.kind = id == ROOT_ID ? 0 : 3;
        e.extra = static_cast<uint32_t>(entriesOf(id).size());
        path.entries.push_back(e);
    }
    path.depth = static_cast<uint32_t>(path.entries.size());
    path.extra = static_cast<uint32_t>(entriesOf(folders.back()).size());
    return true;
}

// Reports only a real change, so a second pause in a row sends nothing.
void AppleDriver::setState(StatePlayback state)
{
    if (m_State != state) {
        m_State = state;
        send(new PlaybackStateUpdate(UPDATE_PLAYBACK_STATE_CHANGED, m_S.handle, state));
    }
}

void AppleDriver::playIndex(uint32_t index)
{
    // Wraps around the library: with 3 tracks index 3 becomes 0. Without tracks the modulo would
    // divide by zero, so 0 is taken.
    m_Current = m_S.tracks == 0 ? 0 : index % m_S.tracks;
    m_PositionMs = 0;
    m_Chapter = 0;
    m_Carry = 0;
    // Keeps the extra of each level of the playback path, so Music and Album with 3 tracks give 4,
    // 3. QUERY_LSM_CHECK compares its list with this one.
    m_LastPlayed.clear();
    for (const entryInfo& e : m_PlaybackPath.entries) {
        m_LastPlayed.push_back(e.extra);
    }
    send(new TrackUpdate(UPDATE_TRACK_CHANGED, m_S.handle, track()));
}

void AppleDriver::handleRequest(const QrnEvent& request)
{
    const uint32_t id = request.getEventId();
    const std::string name = shortName(lookupCommandName(id));
    std::printf("recv %s%s\n", name.c_str(), fieldText(request).c_str());
    std::fflush(stdout);
    // Comes after the printing, so a request that gets no answer still shows in the output.
    if (handleOf(request) != m_S.handle || m_Quiet.count(name) != 0) {
        return;
    }
    answer(id, request);
}

void AppleDriver::answer(uint32_t id, const QrnEvent& request)
{
    const uint16_t h = m_S.handle;
    switch (id) {
    case CHECK_MEDIA_COMMAND:
        m_State = m_S.empty ? StateEmpty : StateConnected;
        send(new BoolUpdate(UPDATE_CHECK_MEDIA_DONE, h, !m_S.empty));
        break;
    case ACTIVATE_COMMAND:
        send(new HandleEvent(UPDATE_INITIALIZATION_DONE, h));
        break;
    case RESUME_COMMAND:
        if (!m_S.empty) {
            setState(StatePlaying);
        }
        break;
    case PAUSE_COMMAND:
    case DEACTIVATE_COMMAND:
        setState(StatePaused);
        break;
    case FAST_FORWARD_COMMAND:
        setState(StateFastForward);
        break;
    case FAST_REWIND_COMMAND:
        setState(StateFastRewind);
        break;
    case SKIP_COMMAND: {
        // The casts here and below rest on the event id alone: an event with this id must be of
        // this class.
        const auto& r = static_cast<const SkipEvent&>(request);
        const uint32_t v = r.getData3();
        switch (r.getData2()) {
        case SkipTrackForward:
            playIndex(m_Current + 1);
            break;
        case SkipTrackBack:
            // Past 3000 ms the same track starts again, as does the first track, where m_Current -
            // 1 would wrap. On index 2, a position of 5000 gives 2 and one of 2000 gives 1.
            playIndex(m_PositionMs > 3000 || m_Current == 0 ? m_Current : m_Current - 1);
            break;
        case SkipToTrack:
            playIndex(v);
            break;
        default:
            m_Chapter = r.getData2() == SkipChapterForward ? m_Chapter + 1
                        : r.getData2() == SkipChapterBack ? (m_Chapter > 0 ? m_Chapter - 1 : 0) : v;
            send(new U32Update(UPDATE_CHAPTER_CHANGED, h, m_Chapter));
            break;
        }
        break;
    }
    case JUMP_TO_TIME_STAMP_COMMAND:
        m_PositionMs = static_cast<const JumpEvent&>(request).getData3() * 1000;
        send(new U32Update(UPDATE_TIME_POSITION, h, m_PositionMs));
        break;
    case PLAY_ENTRY_COMMAND: {
        const auto& r = static_cast<const PlayEntryEvent&>(request);
        // There are four browser paths, 0 to 3. The path is taken over before playIndex runs,
        // because playIndex derives m_LastPlayed from it.
        if (r.getData2() < 4) {
            m_PlaybackPath = m_BrowserPaths[r.getData2()];
        }
        if (r.getData3() >= 1 && r.getData3() <= m_S.tracks) {
            playIndex(static_cast<uint32_t>(r.getData3() - 1));
        }
        break;
    }
    case SET_SHUFFLE_MODE_COMMAND:
        m_S.shuffle = static_cast<const ShuffleEvent&>(request).getData2();
        send(new ShuffleUpdate(UPDATE_SHUFFLE_MODE, h, static_cast<ShuffleMode>(m_S.shuffle)));
        break;
    case SET_REPEAT_MODE_COMMAND:
        m_S.repeat = static_cast<const RepeatEvent&>(request).getData2();
        send(new RepeatUpdate(UPDATE_REPEAT_MODE, h, static_cast<RepeatMode>(m_S.repeat)));
        break;
    case QUERY_SHUFFLE_MODE:
        send(new ShuffleUpdate(UPDATE_SHUFFLE_MODE, h, static_cast<ShuffleMode>(m_S.shuffle)));
        break;
    case QUERY_REPEAT_MODE:
        send(new RepeatUpdate(UPDATE_REPEAT_MODE, h, static_cast<RepeatMode>(m_S.repeat)));
        break;
    case QUERY_TRACKINFO: {
        const auto& r = static_cast<const QueryTrackEvent&>(request);
        send(new TrackInfoReply(REPLY_TRACKINFO, h, r.getData2(), r.getData3(), track()));
        break;
    }
    case QUERY_DEVICE_INFO:
        send(new DeviceInfoReply(REPLY_DEVICEINFO, h, device()));
        break;
    case QUERY_CURRENT_PLAYBACK_PATH:
        send(new PathReply(REPLY_CURRENT_PLAYBACK_PATH, h, m_PlaybackPath));
        break;
    case QUERY_CURRENT_BROWSER_PATH: {
        const uint32_t instance = static_cast<const U32Event&>(request).getData2();
        // The modulo keeps the index within the four paths, while the reply carries the number
        // asked for: 5 reads path 1 and is answered as 5.
        send(new BrowserPathReply(REPLY_CURRENT_BROWSER_PATH, h, instance, m_BrowserPaths[instance % 4]));
        break;
    }
    case QUERY_BROWSER_PATH_CHANGE: {
        const auto& r = static_cast<const PathChangeEvent&>(request);
        pathInfo path;
        // An unknown folder is refused: a path of depth 0.
        if (pathOf(r.getData4(), path) && r.getData2() < 4) {
            m_BrowserPaths[r.getData2()] = path;
        } else {
            path = pathInfo();
        }
        send(new BrowserPathReply(REPLY_BROWSER_PATH_CHANGE, h, r.getData2(), path));
        break;
    }
    case QUERY_BROWSER_ENTRY: {
        const auto& r = static_cast<const BrowserEntryQueryEvent&>(request);
        const pathInfo& path = m_BrowserPaths[r.getData2() % 4];
        const std::vector<entryInfo> all = entriesOf(path.entries.empty() ? ROOT_ID : path.entries.back().entryId);
        std::vector<entryInfo> part;
        // Cuts a page out of the list: from start 2 with a limit of 5, a list of 4 gives entries 2
        // and 3. A start past the end gives an empty page.
        for (uint32_t i = r.getData3(); i < all.size() && part.size() < r.getData4(); ++i) {
            part.push_back(all[i]);
        }
        send(new BrowserEntryReply(REPLY_BROWSER_ENTRY, h, r.getData2(), r.getData3(), part));
        break;
    }
    case QUERY_BROWSER_ENTRY_CHECK: {
        const auto& r = static_cast<const EntryCheckQueryEvent&>(request);
        const int64_t entry = r.getData4();
        const bool known = entry == ALBUM_ID || (entry >= 1 && entry <= m_S.tracks);
        send(new EntryCheckReply(REPLY_BROWSER_ENTRY_CHECK, h, r.getData2(), entry, known));
        break;
    }
    case QUERY_ID_TO_INDEX_CONVERSION: {
        const auto& r = static_cast<const IdToIndexQueryEvent&>(request);
        const int64_t entry = r.getData3();
        // The position in the root list, where the album stands at 0, so track id 3 is at 3 and
        // not at the index 2 that playIndex uses.
        const uint32_t index = entry == ALBUM_ID ? 0 : static_cast<uint32_t>(entry);
        send(new IdToIndexReply(REPLY_BROWSER_ENTRY_ID_TO_INDEX_CONVERSION, h, r.getData2(), entry, index));
        break;
    }
    case REQUEST_RADIO_TAG_STORAGE:
        send(new RadioTagResultReply(RESPONSE_RADIO_TAG_STORAGE, h, static_cast<RadioTagResult>(0)));
        break;
    case PLAY_FIRST_TRACK_FIRST_FOLDER:
        playIndex(0);
        break;
    case READY_TO_RECEIVE_MESSAGES:
        send(new HandleEvent(READY_TO_RECEIVE_COMMANDS, h));
        break;
    case QUERY_LSM_CHECK:
        send(new BoolUpdate(REPLY_LSM_CHECK, h, static_cast<const LsmCheckEvent&>(request).getData2() == m_LastPlayed));
        break;
    default:
        break;
    }
}

void AppleDriver::tick(uint32_t ms)
{
    if (m_State != StatePlaying) {
        return;
    }
    // Collects scaled time and spends it in whole seconds. At speed 1, three ticks of 400 ms give
    // 1200: one step of 1000 is taken and 200 stay for the next tick.
    m_Carry += ms * m_S.speed;
    while (m_Carry >= 1000) {
        m_Carry -= 1000;
        m_PositionMs += 1000;
        if (m_PositionMs >= TRACK_MS) {
            // playIndex sets m_Carry to 0, which also ends this loop, so one tick changes the
            // track at most once.
            playIndex(m_Current + 1);
        } else {
            send(new U32Update(UPDATE_TIME_POSITION, m_S.handle, m_PositionMs));
        }
    }
}

bool AppleDriver::handleLine(const std::string& line)
{
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "quiet" || word == "answer") {
        std::string name;
        in >> name;
        if (word == "quiet") {
            m_Quiet.insert(shortName(name));
        } else {
            m_Quiet.erase(shortName(name));
        }
        return true;
    }
    if (word == "disconnect") {
        m_State = StateDisconnected;
        send(new HandleEvent(UPDATE_DISCONNECTED, m_S.handle));
        return true;
    }
    if (word != "send") {
        return false;
    }
    std::string idText;
    in >> idText;
    std::vector<std::string> fields;
    std::string f;
    while (in >> f) {
        fields.push_back(f);
    }
    std::vector<uint8_t> bytes;
    std::string error;
    if (idText.empty() || !qrn::tools::comtool::FieldText::encode(fields, bytes, error)) {
        std::fprintf(stderr, "qrn-apple: cannot send \"%s\": %s\n", line.c_str(), error.c_str());
        return false;
    }
    // Base 0 lets the id be written in decimal or with 0x, so 0x1F is 31.
    const uint32_t id = static_cast<uint32_t>(std::strtoul(idText.c_str(), nullptr, 0));
    std::printf("sent %s\n", shortName(lookupReplyName(id)).c_str());
    std::fflush(stdout);
    // Goes straight to the callback and not through send, which is why the name is printed above.
    // No handle is added to the bytes here.
    m_Send(QrnEventPtr(new qrn::tools::comtool::RawEvent(id, bytes)));
    return true;
}

}}}
