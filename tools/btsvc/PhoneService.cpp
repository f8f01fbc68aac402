/*
 * Turns requests, input lines and clock ticks into lists of events and sends them. Where state is
 * involved, the path is the same: take m_Mutex, change the state and append to an Events list,
 * release the mutex, then call sendAll, which locks it again briefly for each event. The helpers
 * that fill a list therefore rely on their caller holding the lock and never send anything
 * themselves. The current track and the browsed folders are pointers into m_Tree, which lives as
 * long as the service and does not change.
 */
#include "tools/btsvc/PhoneService.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <sstream>

#include "communication/ICommunicationClient.h"
#include "tools/comtool/FieldText.h"
#include "tools/comtool/RawEvent.h"

namespace qrn { namespace tools { namespace btsvc {

namespace bt = halden2::media::bluetooth;
namespace ev = communication::event;
using bt::MediaElement;

namespace {

const uint32_t TRACK_LENGTH_MS = 30000;
const uint32_t SUPPORTED_REPEAT = 15;
const uint32_t SUPPORTED_SHUFFLE = 7;
const uint32_t CAPABILITIES = 0x1010;

// Indexed by event id minus BT_MEDIA_EVENT_BASE, so the order must follow the protocol's ids. If
// the count grew without a new string here, the last entries would be null and shortName would
// build a std::string from a null pointer.
const char* const NAMES[bt::BT_MEDIA_EVENT_COUNT] = {
    "UPDATE_MEDIA_STATE", "REQUEST_PLAY_STATE", "UPDATE_PLAY_STATE", "UPDATE_PLAYBACK_POSITION",
    "REQUEST_CHANGE_PATH", "RESPONSE_CHANGE_PATH", "REQUEST_BROWSED_ITEMS", "UPDATE_BROWSED_ITEMS",
    "REQUEST_CURRENT_BROWSING_PATH", "UPDATE_CURRENT_BROWSING_PATH", "REQUEST_CURRENT_PLAYING_PATH",
    "UPDATE_CURRENT_PLAYING_PATH", "REQUEST_GET_METADATA", "RESPONSE_GET_METADATA", "REQUEST_PLAY_ITEM",
    "REQUEST_REPEAT_MODE", "UPDATE_REPEAT_MODE", "REQUEST_SCAN_MODE", "UPDATE_SCAN_MODE", "REQUEST_SHUFFLE_MODE",
    "UPDATE_SHUFFLE_MODE", "UPDATE_SUPPORTED_REPEAT_MODE", "UPDATE_SUPPORTED_SCAN_MODE",
    "UPDATE_SUPPORTED_SHUFFLE_MODE", "UPDATE_AVRCP_VERSION", "UPDATE_TRACKCHANGED", "UPDATE_CAPABILITIES",
    "UPDATE_UIDS_CHANGED", "UPDATE_APPLICATION_READY", "NOTIFY_MEDIA_READY",
};

bool isRequest(uint32_t id)
{
    for (uint32_t r : PhoneService::requestIds()) {
        if (r == id) {
            return true;
        }
    }
    return false;
}

ev::QrnEventPtr value(uint32_t id, uint32_t v) { return ev::QrnEventPtr(new bt::BtValueEvent(id, v)); }

// The received event's fields in decimal, vectors as their elements.
std::string fieldsOf(const ev::QrnEvent& event)
{
    std::ostringstream out;
    // The casts are unchecked: the event id alone decides the class, and handle() relies on the
    // same pairing. The default reads a BtValueEvent, so a new request with other fields needs its
    // own case in both places.
    switch (event.getEventId()) {
    case bt::QRNEVENT_BLUETOOTH_MEDIA_REQUEST_CHANGE_PATH: {
        const auto& e = static_cast<const bt::BtChangePathEvent&>(event);
        out << " " << e.getData1() << " " << e.getData2();
        for (uint64_t uid : e.getData3()) {
            out << " " << uid;
        }
        break;
    }
    case bt::QRNEVENT_BLUETOOTH_MEDIA_REQUEST_BROWSED_ITEMS: {
        const auto& e = static_cast<const bt::BtBrowsedItemsRequestEvent&>(event);
        out << " " << e.getData1() << " " << e.getData2() << " " << e.getData3();
        break;
    }
    case bt::QRNEVENT_BLUETOOTH_MEDIA_REQUEST_GET_METADATA:
        out << " " << static_cast<const bt::BtUidEvent&>(event).getData1();
        break;
    case bt::QRNEVENT_BLUETOOTH_MEDIA_REQUEST_PLAY_ITEM: {
        const auto& e = static_cast<const bt::BtPlayItemEvent&>(event);
        out << " " << e.getData1() << " " << e.getData2() << " " << e.getData3();
        break;
    }
    case bt::QRNEVENT_BLUETOOTH_MEDIA_NOTIFY_MEDIA_READY:
        out << " " << (static_cast<const bt::BtFlagEvent&>(event).getData1() ? 1 : 0);
        break;
    default:
        out << " " << static_cast<const bt::BtValueEvent&>(event).getData1();
        break;
    }
    return out.str();
}

}

const std::vector<uint32_t>& PhoneService::requestIds()
{
    // This one list drives the filter in deserialize as well as the registrations made by the
    // program's main function. An id added here also needs a case in handle(), which otherwise
    // drops the request without an answer.
    static const std::vector<uint32_t> ids = {
        bt::QRNEVENT_BLUETOOTH_MEDIA_REQUEST_PLAY_STATE,    bt::QRNEVENT_BLUETOOTH_MEDIA_REQUEST_CHANGE_PATH,
        bt::QRNEVENT_BLUETOOTH_MEDIA_REQUEST_BROWSED_ITEMS, bt::QRNEVENT_BLUETOOTH_MEDIA_REQUEST_GET_METADATA,
        bt::QRNEVENT_BLUETOOTH_MEDIA_REQUEST_PLAY_ITEM,     bt::QRNEVENT_BLUETOOTH_MEDIA_REQUEST_REPEAT_MODE,
        bt::QRNEVENT_BLUETOOTH_MEDIA_REQUEST_SHUFFLE_MODE,  bt::QRNEVENT_BLUETOOTH_MEDIA_NOTIFY_MEDIA_READY,
    };
    return ids;
}

std::string PhoneService::shortName(uint32_t eventId)
{
    // An id below the base wraps to a large unsigned number, which is well defined; the comparison
    // with the base rejects it before n is used as an index.
    const uint32_t n = eventId - bt::BT_MEDIA_EVENT_BASE;
    if (eventId >= bt::BT_MEDIA_EVENT_BASE && n < bt::BT_MEDIA_EVENT_COUNT) {
        return NAMES[n];
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", eventId);
    return text;
}

PhoneService::PhoneService(const Options& options) : m_Options(options), m_Tree(options.tree)
{
    // Started in the constructor's body, when all members exist, because the thread uses the
    // mutex, the options and the play state at once.
    m_Clock = std::thread([this] { clock(); });
}

PhoneService::~PhoneService()
{
    {
        // Set under the mutex so that the flag cannot change between the clock's check and its
        // wait. The notification would then be lost and the join would last until the tick ran
        // out.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stop = true;
    }
    m_Wake.notify_all();
    m_Clock.join();
}

ev::QrnEventPtr PhoneService::deserialize(common::ipc::RpcBuffer& buffer)
{
    std::string why;
    // A null event means that the buffer gave no acceptable request. The reason is printed and the
    // null goes back to the caller.
    ev::QrnEventPtr event = bt::readBtMediaEvent(buffer, &isRequest, why);
    if (!event) {
        std::printf("qrn-btsvc: %s\n", why.c_str());
        std::fflush(stdout);
    }
    return event;
}

void PhoneService::receiveEvent(ev::QrnEventPtr& event)
{
    // Printed and flushed before the request is handled, so the recv line comes ahead of the sent
    // lines it causes, even when the output is a pipe.
    std::printf("recv %s%s\n", shortName(event->getEventId()).c_str(), fieldsOf(*event).c_str());
    std::fflush(stdout);
    Events out;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        handle(*event, out);
    }
    m_Wake.notify_all();
    sendAll(out);
}

void PhoneService::sendAll(Events& events)
{
    communication::ICommunicationClient* client = communication::ICommunicationClient::getInstance();
    for (const ev::QrnEventPtr& event : events) {
        const std::string name = shortName(event->getEventId());
        {
            // Locked only for the lookup, since the send must run without the mutex. The check is
            // made for each event, so a quiet command can still stop the rest of a list. Names are
            // compared with shortName's text, so an id outside the protocol's range is silenced by
            // its hexadecimal form, such as 0x7e000001.
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_Quiet.count(name) != 0) {
                continue;
            }
        }
        const bool sent = client->send(event);
        std::printf(sent ? "sent %s\n" : "qrn-btsvc: not sent %s\n", name.c_str());
    }
    std::fflush(stdout);
}

void PhoneService::handle(const ev::QrnEvent& event, Events& out)
{
    const uint32_t id = event.getEventId();
    switch (id) {
    case bt::QRNEVENT_BLUETOOTH_MEDIA_NOTIFY_MEDIA_READY:
        reportPhone(out);
        break;
    case bt::QRNEVENT_BLUETOOTH_MEDIA_REQUEST_PLAY_STATE:
        playState(static_cast<const bt::BtValueEvent&>(event).getData1(), out);
        break;
    case bt::QRNEVENT_BLUETOOTH_MEDIA_REQUEST_CHANGE_PATH: {
        const auto& e = static_cast<const bt::BtChangePathEvent&>(event);
        changePath(e.getData1(), e.getData3(), out);
        break;
    }
    case bt::QRNEVENT_BLUETOOTH_MEDIA_REQUEST_BROWSED_ITEMS: {
        const auto& e = static_cast<const bt::BtBrowsedItemsRequestEvent&>(event);
        browsedItems(e.getData1(), e.getData2(), e.getData3(), out);
        break;
    }
    case bt::QRNEVENT_BLUETOOTH_MEDIA_REQUEST_PLAY_ITEM:
        playItem(static_cast<const bt::BtPlayItemEvent&>(event).getData3(), out);
        break;
    case bt::QRNEVENT_BLUETOOTH_MEDIA_REQUEST_GET_METADATA:
        metadata(static_cast<const bt::BtUidEvent&>(event).getData1(), out);
        break;
    case bt::QRNEVENT_BLUETOOTH_MEDIA_REQUEST_REPEAT_MODE:
        // The requested mode is echoed as the new one and not stored, so reportPhone does not
        // include it later. Shuffle works the same way.
        out.push_back(value(bt::QRNEVENT_BLUETOOTH_MEDIA_UPDATE_REPEAT_MODE,
                            static_cast<const bt::BtValueEvent&>(event).getData1()));
        break;
    case bt::QRNEVENT_BLUETOOTH_MEDIA_REQUEST_SHUFFLE_MODE:
        out.push_back(value(bt::QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SHUFFLE_MODE,
                            static_cast<const bt::BtValueEvent&>(event).getData1()));
        break;
    default:
        break;
    }
}

void PhoneService::reportPhone(Events& out)
{
    // Without a phone there is nothing to announce; the connect command makes the report later.
    if (!m_Connected) {
        return;
    }
    out.push_back(ev::QrnEventPtr(new bt::BtFlagEvent(bt::QRNEVENT_BLUETOOTH_MEDIA_UPDATE_APPLICATION_READY, true)));
    out.push_back(value(bt::QRNEVENT_BLUETOOTH_MEDIA_UPDATE_AVRCP_VERSION, m_Options.avrcp));
    out.push_back(value(bt::QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SUPPORTED_REPEAT_MODE, SUPPORTED_REPEAT));
    out.push_back(value(bt::QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SUPPORTED_SHUFFLE_MODE, SUPPORTED_SHUFFLE));
    out.push_back(value(bt::QRNEVENT_BLUETOOTH_MEDIA_UPDATE_CAPABILITIES, m_Options.avrcp >= 3 ? CAPABILITIES : 0));
    out.push_back(ev::QrnEventPtr(new bt::BtMediaStateEvent(bt::QRNEVENT_BLUETOOTH_MEDIA_UPDATE_MEDIA_STATE,
                                                            bt::MediaState_Connected, m_Options.name, 0)));
    // This is the current state, not a fixed "stopped": if the media application announces itself
    // again during play, it is told that the phone is playing.
    out.push_back(value(bt::QRNEVENT_BLUETOOTH_MEDIA_UPDATE_PLAY_STATE, m_PlayStatus));
}

void PhoneService::playState(uint32_t status, Events& out)
{
    switch (status) {
    case bt::PlayStatus_Playing:
        // The first play picks the first track in walk order, and the track change is queued ahead
        // of the play state. If the tree has no tracks, m_Track stays null and the answer is
        // "stopped".
        if (m_Track == nullptr) {
            setTrack(m_Tree.tracks().empty() ? nullptr : m_Tree.tracks().front(), out);
        }
        m_PlayStatus = m_Track != nullptr ? bt::MediaPlayStatus_Playing : bt::MediaPlayStatus_Stopped;
        break;
    case bt::PlayStatus_Paused:
        m_PlayStatus = bt::MediaPlayStatus_Paused;
        break;
    case bt::PlayStatus_NextTrack:
    case bt::PlayStatus_PreviousTrack:
        // A skip changes only the track. The play state stays as it was and is not reported, so a
        // paused phone remains paused on the new track.
        setTrack(neighbour(status == bt::PlayStatus_NextTrack ? 1 : -1), out);
        return;
    case bt::PlayStatus_FastForward:
    case bt::PlayStatus_FastRewind:
        m_PlayStatus = status;
        break;
    default:
        return;
    }
    out.push_back(value(bt::QRNEVENT_BLUETOOTH_MEDIA_UPDATE_PLAY_STATE, m_PlayStatus));
}

void PhoneService::changePath(uint32_t instance, const std::vector<uint64_t>& uids, Events& out)
{
    // Follows the uids down from the root and stops at the first one that is not a folder directly
    // inside the folder reached so far. In the built-in tree {1, 7} leads to Folder 2; {1, 7, 8}
    // ends there too, as 8 is a track; {2, 7} stays in Folder 1, as 7 is not its child. The reply
    // describes the folder reached, and an empty list means the root.
    const MediaTree::Node* folder = &m_Tree.root();
    for (size_t i = 0; i < uids.size(); ++i) {
        if (i == 0 && uids[i] == 1) {
            continue;  // the root itself
        }
        const MediaTree::Node* next = m_Tree.find(uids[i]);
        if (next == nullptr || !next->isFolder() || next->parent != folder) {
            break;
        }
        folder = next;
    }
    // Remembered per instance, because browsedItems carries no path and looks the folder up here.
    m_Browsing[instance] = folder;
    out.push_back(ev::QrnEventPtr(new bt::BtInstanceElementsEvent(
        bt::QRNEVENT_BLUETOOTH_MEDIA_UPDATE_CURRENT_BROWSING_PATH, instance, pathOf(*folder))));
    out.push_back(ev::QrnEventPtr(new bt::BtChangePathResponseEvent(
        bt::QRNEVENT_BLUETOOTH_MEDIA_RESPONSE_CHANGE_PATH, instance, static_cast<uint32_t>(folder->children.size()))));
}

void PhoneService::browsedItems(uint32_t instance, uint32_t first, uint32_t last, Events& out)
{
    const auto at = m_Browsing.find(instance);
    const MediaTree::Node& folder = at == m_Browsing.end() ? m_Tree.root() : *at->second;
    Elements items;
    // The range includes last and is cut at the folder's end: 2 to 9 in a folder of 4 gives the
    // items 2 and 3. The size check also ends the loop when last is the largest uint32_t. A range
    // past the end is answered with an empty list.
    for (uint32_t i = first; i <= last && i < folder.children.size(); ++i) {
        items.push_back(elementOf(*folder.children[i], i));
    }
    out.push_back(ev::QrnEventPtr(
        new bt::BtInstanceElementsEvent(bt::QRNEVENT_BLUETOOTH_MEDIA_UPDATE_BROWSED_ITEMS, instance, items)));
}

void PhoneService::playItem(uint64_t uid, Events& out)
{
    // Uid 0 stands for the root here, although find(0) gives null. A folder's uid plays the first
    // track below it, so 7 in the built-in tree starts track 8. An unknown uid, or a folder
    // without tracks, changes nothing and gets no answer.
    const MediaTree::Node* node = uid == 0 ? &m_Tree.root() : m_Tree.find(uid);
    const MediaTree::Node* track = node == nullptr ? nullptr : node->isFolder() ? firstTrackBelow(*node) : node;
    if (track == nullptr) {
        return;
    }
    setTrack(track, out);
    m_PlayStatus = bt::MediaPlayStatus_Playing;
    out.push_back(value(bt::QRNEVENT_BLUETOOTH_MEDIA_UPDATE_PLAY_STATE, m_PlayStatus));
}

void PhoneService::metadata(uint64_t uid, Events& out)
{
    const MediaTree::Node* track = m_Tree.find(uid);
    if (track == nullptr || track->isFolder()) {
        return;
    }
    // The parent cannot be null: only the root has none, and as a folder it was turned away above.
    const MediaTree::Node& folder = *track->parent;
    out.push_back(ev::QrnEventPtr(new bt::BtMetadataEvent(
        bt::QRNEVENT_BLUETOOTH_MEDIA_RESPONSE_GET_METADATA, "Artist", track->name, indexInParent(*track) + 1,
        folder.name, TRACK_LENGTH_MS, "", static_cast<uint32_t>(folder.children.size()))));
}

void PhoneService::setTrack(const MediaTree::Node* track, Events& out)
{
    // Null comes from a tree without tracks, and the current track is then left alone.
    if (track == nullptr) {
        return;
    }
    m_Track = track;
    m_PositionMs = 0;
    out.push_back(ev::QrnEventPtr(new bt::BtUidEvent(bt::QRNEVENT_BLUETOOTH_MEDIA_UPDATE_TRACKCHANGED, track->uid)));
    if (m_Options.avrcp >= 3) {
        out.push_back(ev::QrnEventPtr(
            new bt::BtPlayingPathEvent(bt::QRNEVENT_BLUETOOTH_MEDIA_UPDATE_CURRENT_PLAYING_PATH, pathOf(*track))));
    }
}

const MediaTree::Node* PhoneService::neighbour(int step) const
{
    // With nothing current, either direction starts at the first track of the whole tree.
    if (m_Track == nullptr) {
        return m_Tree.tracks().empty() ? nullptr : m_Tree.tracks().front();
    }
    std::vector<const MediaTree::Node*> tracks;
    for (const auto& child : m_Track->parent->children) {
        if (!child->isFolder()) {
            tracks.push_back(child.get());
        }
    }
    size_t at = 0;
    // Needs no bounds check, because the current track is always among its own parent's tracks.
    while (tracks[at] != m_Track) {
        ++at;
    }
    const int count = static_cast<int>(tracks.size());
    // The remainder of a negative number is negative in C++, hence the added count: from place 0
    // of 4 with step -1, -1 % 4 is -1, plus 4 is 3, the last track. From place 3 with step 1 the
    // result is 0.
    return tracks[static_cast<size_t>(((static_cast<int>(at) + step) % count + count) % count)];
}

const MediaTree::Node* PhoneService::firstTrackBelow(const MediaTree::Node& folder) const
{
    // Climbs from each track towards the root, so tracks in nested folders count too. As folders
    // are numbered before files, a track in a subfolder is found ahead of the folder's own.
    for (const MediaTree::Node* track : m_Tree.tracks()) {
        for (const MediaTree::Node* up = track->parent; up != nullptr; up = up->parent) {
            if (up == &folder) {
                return track;
            }
        }
    }
    return nullptr;
}

PhoneService::Elements PhoneService::pathOf(const MediaTree::Node& node) const
{
    Elements path;
    for (const MediaTree::Node* n = &node; n != nullptr; n = n->parent) {
        // Inserting at the front turns the climb from the node into a path that starts at the
        // root. For uid 8 in the built-in tree it is Root, Folder 2 with index 1, Track 1 with
        // index 0. The root is written out by hand because its element has type 4, while its node
        // has type 2.
        path.insert(path.begin(), n->parent == nullptr ? MediaElement(1, "Root", 4, 0) : elementOf(*n, indexInParent(*n)));
    }
    return path;
}

MediaElement PhoneService::elementOf(const MediaTree::Node& node, uint32_t index)
{
    return MediaElement(node.uid, node.name, node.type, index);
}

uint32_t PhoneService::indexInParent(const MediaTree::Node& node) const
{
    if (node.parent == nullptr) {
        return 0;
    }
    uint32_t i = 0;
    // Ends without a bounds check because a node is owned by its parent's list. The index counts
    // folders and tracks alike from 0, which matches the indexes browsedItems gives out.
    while (node.parent->children[i].get() != &node) {
        ++i;
    }
    return i;
}

// While playing: a position per second of play, N times faster than real
// time, and the next track at the end of the current one.
void PhoneService::clock()
{
    // At speed 4 a tick is 250000 microseconds, and each one still adds a full second of play. The
    // lower bound of 1 prevents a division by zero.
    const auto tick = std::chrono::microseconds(1000000 / std::max<uint32_t>(1, m_Options.speed));
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_Stop) {
        m_Wake.wait_for(lock, tick);
        if (m_Stop || m_PlayStatus != bt::MediaPlayStatus_Playing || m_Track == nullptr) {
            continue;
        }
        Events out;
        m_PositionMs += 1000;
        // With 30000 ms per track, the positions 1000 to 29000 are reported and the thirtieth step
        // changes the track instead. setTrack puts the position back to 0 and the play state is
        // untouched, so play goes on; a folder with a single track repeats it.
        if (m_PositionMs >= TRACK_LENGTH_MS) {
            setTrack(neighbour(1), out);
        } else {
            out.push_back(value(bt::QRNEVENT_BLUETOOTH_MEDIA_UPDATE_PLAYBACK_POSITION, m_PositionMs));
        }
        // sendAll locks the same mutex, which is not recursive, so holding it here would deadlock.
        // The state may change meanwhile, which is why the loop tests it afresh on each round.
        lock.unlock();
        sendAll(out);
        lock.lock();
    }
}

void PhoneService::command(const std::string& line)
{
    std::istringstream in(line);
    std::string word;
    in >> word;
    // Filled inside the branches and sent at the very end, after each branch's lock guard has gone
    // out of scope.
    Events out;
    if (word == "connect" || word == "disconnect") {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Connected = word == "connect";
        if (m_Connected) {
            // A new connection is reported whole, as at the task's start: the
            // task forgets the phone's AVRCP version, modes and capabilities
            // at a disconnect, and a phone without them is one it cannot
            // control.
            reportPhone(out);
        } else {
            m_PlayStatus = bt::MediaPlayStatus_Stopped;
            // The next play therefore starts at the first track again, and setTrack resets the
            // position then. Names silenced by quiet stay silenced across connections.
            m_Track = nullptr;
            m_Browsing.clear();
            out.push_back(ev::QrnEventPtr(new bt::BtMediaStateEvent(
                bt::QRNEVENT_BLUETOOTH_MEDIA_UPDATE_MEDIA_STATE, bt::MediaState_Disconnected, m_Options.name, 0)));
        }
    } else if (word == "send") {
        std::string idText;
        in >> idText;
        std::vector<std::string> fields;
        for (std::string f; in >> f;) {
            fields.push_back(f);
        }
        std::vector<uint8_t> bytes;
        std::string error;
        if (idText.empty() || !comtool::FieldText::encode(fields, bytes, error)) {
            std::printf("qrn-btsvc: bad event: %s\n", error.c_str());
        } else {
            // Base 0 lets the prefix choose the notation: "0x10" is 16, "10" is ten and "010" is
            // eight.
            const uint32_t id = static_cast<uint32_t>(std::strtoul(idText.c_str(), nullptr, 0));
            out.push_back(ev::QrnEventPtr(new comtool::RawEvent(id, bytes)));
        }
    } else if (word == "quiet" || word == "answer") {
        std::string name;
        in >> name;
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (word == "quiet") {
            // A set, so one answer undoes any number of quiet lines for the same name.
            m_Quiet.insert(name);
        } else {
            m_Quiet.erase(name);
        }
    } else if (!word.empty()) {
        std::printf("qrn-btsvc: unknown input \"%s\"\n", line.c_str());
    }
    std::fflush(stdout);
    sendAll(out);
}

}}}
