// The Bluetooth task's side of the service's events: deserialisation and the
// handling of each event on the delivery thread, under the task lock.
#include "app/media/bluetooth/BtTask.h"

#include "common/charset/Charset.h"
#include "common/system/Clock.h"

namespace qrn { namespace halden2 { namespace media { namespace bluetooth {

namespace ev = qrn::communication::event;
namespace charset = qrn::common::charset;
using qrn::common::system::MutexGuard;

namespace {

const int LEVEL = 2;
// Kinds passed to post() with an index and two values. The index carries a browser instance's id
// for 30 and 32 and is 0 for the others; for the medium messages 1, 2 and 4 the second value is a
// medium type.
const int32_t MSG_CHECKING = 1;
const int32_t MSG_INSERTED = 2;
const int32_t MSG_EJECTED = 4;
const int32_t MSG_TRACK = 10;
const int32_t MSG_POSITION = 11;
const int32_t MSG_TRACK_LENGTH = 12;
const int32_t MSG_FAST_FORWARD = 13;
const int32_t MSG_PLAY_STATE = 14;
const int32_t MSG_PLAY_MODE = 15;
const int32_t MSG_TAG_CHANGED = 20;
const int32_t MSG_TRACK_LIST_CHANGED = 22;
const int32_t MSG_LIST_DONE = 30;
const int32_t MSG_ENTRY_DONE = 32;

// An unchecked cast: the event's id has to settle the type before this is called, as each case
// label does in receiveEvent. A pairing of id and class that does not match is undefined
// behaviour, not an error that shows itself.
template <class E>
const E& as(const ev::QrnEvent& event)
{
    return static_cast<const E&>(event);
}

uint32_t valueOf(const ev::QrnEvent& event) { return as<BtValueEvent>(event).getData1(); }

}

// Texts are brought into their bounded form here, before receiveEvent takes the task lock, so
// charset decoding does not hold up commands. An event that cannot be read is logged with its
// reason and returned as null, which receiveEvent ignores.
ev::QrnEventPtr BtTask::deserialize(qrn::common::ipc::RpcBuffer& buffer)
{
    std::string why;
    ev::QrnEventPtr event = readBtMediaEvent(buffer, &isBtAcceptedEvent, why);
    if (!event) {
        m_Log.logLevel(LEVEL, "%s", why.c_str());
    } else {
        cleanTexts(*event);
    }
    return event;
}

// Rewrites the texts in place, so the handlers can store them without checking again. An event id
// without a case passes through untouched: a new event that carries text needs its own case here.
void BtTask::cleanTexts(ev::QrnEvent& event)
{
    auto cleanNames = [this](MediaElementList& elements) {
        for (MediaElement& element : elements) {
            cleanText(element.name);
        }
    };
    switch (event.getEventId()) {
    case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_MEDIA_STATE:
        cleanText(static_cast<BtMediaStateEvent&>(event).getData2());
        break;
    case QRNEVENT_BLUETOOTH_MEDIA_RESPONSE_GET_METADATA: {
        BtMetadataEvent& metadata = static_cast<BtMetadataEvent&>(event);
        // The four text fields of the metadata; fields 3, 5 and 7 are numbers. The list holds
        // pointers so that the event's own strings are changed and not copies.
        for (std::string* text : {&metadata.getData1(), &metadata.getData2(), &metadata.getData4(),
                                  &metadata.getData6()}) {
            cleanText(*text);
        }
        break;
    }
    case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_BROWSED_ITEMS:
    case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_CURRENT_BROWSING_PATH:
        cleanNames(static_cast<BtInstanceElementsEvent&>(event).getData2());
        break;
    case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_CURRENT_PLAYING_PATH:
        cleanNames(static_cast<BtPlayingPathEvent&>(event).getData1());
        break;
    default:
        break;
    }
}

void BtTask::cleanText(std::string& text)
{
    // Decoding comes before the length check because it can lengthen a text: 600 bytes of a
    // single-byte charset that become two bytes each give 1200 bytes, which the check below then
    // cuts. The cut in turn needs valid UTF-8 to find character boundaries.
    if (!charset::isValidUtf8(text.data(), text.size())) {
        m_Log.logLevel(LEVEL, "Text of the phone is not UTF-8, decoded [%zu bytes]", text.size());
        // The decoder passes a few sequences as UTF-8 that are none
        // (surrogates): those become U+FFFD.
        text = charset::toValidUtf8(m_TextDecoder->decode(text.data(), static_cast<uint32_t>(text.size())));
    }
    if (text.size() > MAX_TEXT_BYTES) {
        m_Log.logLevel(LEVEL, "Text of the phone cut [%zu bytes]", text.size());
        // The result may be a little shorter than the limit: a three-byte character starting at
        // offset 998 would end at 1001, so the text is cut to 998 bytes.
        text.resize(charset::utf8CutLength(text, MAX_TEXT_BYTES));
    }
}

void BtTask::receiveEvent(ev::QrnEventPtr& holder)
{
    if (!holder) {
        return;
    }
    const ev::QrnEvent& event = *holder;
    const uint32_t id = event.getEventId();
    // Declared outside the locked block so that the requests outlive the guard and reach sendAll
    // without it. Of the handlers below, onTrackChanged is the one that fills it.
    BtSendList sends;
    {
        MutexGuard guard(m_Lock);
        switch (id) {
        case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_MEDIA_STATE:
            onMediaState(as<BtMediaStateEvent>(event).getData1(), as<BtMediaStateEvent>(event).getData2());
            break;
        case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_PLAY_STATE:
            onPlayState(valueOf(event));
            break;
        case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_PLAYBACK_POSITION:
            onPosition(valueOf(event));
            break;
        case QRNEVENT_BLUETOOTH_MEDIA_RESPONSE_CHANGE_PATH:
        case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_BROWSED_ITEMS:
        case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_CURRENT_BROWSING_PATH:
            onInstanceEvent(id, *holder);
            break;
        case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_CURRENT_PLAYING_PATH:
            onPlayingPath(as<BtPlayingPathEvent>(event).getData1());
            break;
        case QRNEVENT_BLUETOOTH_MEDIA_RESPONSE_GET_METADATA:
            onMetadata(as<BtMetadataEvent>(event));
            break;
        case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_REPEAT_MODE:
            // The phone reports repeat and shuffle in separate events, but the play mode is
            // derived from both, so the half that this event lacks comes from the record. The
            // supported modes below are completed in the same way.
            onRepeatOrShuffle(valueOf(event), m_Data.shuffleMode);
            break;
        case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SHUFFLE_MODE:
            onRepeatOrShuffle(m_Data.repeatMode, valueOf(event));
            break;
        case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SUPPORTED_REPEAT_MODE:
            onSupportedModes(valueOf(event), m_Data.supportedShuffle);
            break;
        case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SUPPORTED_SHUFFLE_MODE:
            onSupportedModes(m_Data.supportedRepeat, valueOf(event));
            break;
        // Scan modes are accepted and dropped; their own case keeps them out of the unknown-event
        // log.
        case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SCAN_MODE:
        case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_SUPPORTED_SCAN_MODE:
            break;
        case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_AVRCP_VERSION:
            onAvrcpVersion(valueOf(event));
            break;
        case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_TRACKCHANGED:
            onTrackChanged(as<BtUidEvent>(event).getData1(), sends);
            break;
        case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_CAPABILITIES:
            onCapabilities(valueOf(event));
            break;
        case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_UIDS_CHANGED:
            m_Log.logLevel(LEVEL, "Uids changed [%u]", as<BtUidsChangedEvent>(event).getData1());
            // The application is told that its track list is stale; the medium record and the
            // browser instances stay as they are.
            post(MSG_TRACK_LIST_CHANGED, 0, 0, 0);
            break;
        case QRNEVENT_BLUETOOTH_MEDIA_UPDATE_APPLICATION_READY:
            m_Log.logLevel(LEVEL, "BT Application is ready to receive Media Commands [%s]",
                           as<BtFlagEvent>(event).getData1() ? "true" : "false");
            break;
        default:
            m_Log.logLevel(LEVEL, "received unknown event with id -->[%s]", btEventName(id));
            break;
        }
    }
    sendAll(sends);
}

// The position is passed on and not stored. A track length of 0 is not compared. For a later
// position, such as 200500 ms in a track of 200000 ms, this method just logs: the value goes
// unchanged to positionSeconds, which also turns it into seconds.
void BtTask::onPosition(uint32_t positionMs)
{
    m_Log.logLevel(LEVEL, "media playback_pos: [%u]", positionMs);
    if (m_Data.trackLength != 0 && positionMs > m_Data.trackLength) {
        m_Log.logLevel(LEVEL, "playback_pos past the track length, taken as its end [%u]", m_Data.trackLength);
    }
    post(MSG_POSITION, 0, m_Data.positionSeconds(positionMs), 0);
}

void BtTask::onMediaState(uint32_t state, const std::string& name)
{
    m_Data.deviceName = name;
    m_Log.logLevel(LEVEL, "set connectionstate [%s]", btMediaStateText(state));
    m_Log.logLevel(LEVEL, "mediumtype -> [%s]", btMediumTypeText(m_Data.mediumType));
    if (state == MediaState_Disconnected) {
        // Posted before the reset, because the message takes the medium type from the record that
        // resetMedium is about to clear.
        post(MSG_EJECTED, 0, 0, m_Data.mediumType);
        resetMedium();
    } else {
        // A state other than connected, not ready or disconnected is also announced as ejected,
        // but with value 1 instead of 0, and the record and the browser instances are kept.
        const int32_t kind = state == MediaState_Connected          ? MSG_INSERTED
                             : state == MediaState_ConnectedNotReady ? MSG_CHECKING
                                                                     : MSG_EJECTED;
        post(kind, 0, 1, m_Data.mediumType);
    }
    // Stored last, since resetMedium resets the record that holds it. The other handlers compare
    // this field to decide whether a change is announced at once.
    m_Data.mediaState = state;
}

// Needs the task lock. Dropping the instances means that late answers for them find no instance
// and are discarded in onInstanceEvent. The timers are not stopped here; the flags that go with
// them are cleared.
void BtTask::resetMedium()
{
    m_Data.reset();
    m_Instances.clear();
    m_PlayItemPending = false;
    m_FfActive = false;
    m_PlayItemTimerArmed = false;
    m_SeekActive = false;
}

// The order of the tests matters. The two seek states are taken first, so that whatever else lies
// above Playing is unknown and changes nothing. They also end a pending seek, after which ordinary
// play states count again.
void BtTask::onPlayState(uint32_t p)
{
    if (p == MediaPlayStatus_FastForward || p == MediaPlayStatus_FastRewind) {
        m_SeekActive = false;
        m_FfActive = true;
        post(MSG_FAST_FORWARD, 0, 1, 0);
        m_Log.logLevel(LEVEL, "FastForward/FastRewind is active.");
    } else if (p > MediaPlayStatus_Playing) {
        // While a seek is pending, a plain play state posts nothing and leaves m_FfActive alone.
        // Without this test, a Playing report arriving before the phone's fast-forward report
        // would announce that fast forward is off.
        m_Log.logLevel(LEVEL, "Unknown play status.");
    } else if (m_SeekActive) {
        m_Log.logLevel(LEVEL, "Ignore play state because seek active.");
    } else {
        m_FfActive = false;
        post(MSG_FAST_FORWARD, 0, 0, 0);
        // Each known state other than Playing is reported as 0, so the application does not learn
        // from this message whether the phone is paused or stopped.
        post(MSG_PLAY_STATE, 0, p == MediaPlayStatus_Playing ? 1 : 0, m_Data.mediumType);
        m_Log.logLevel(LEVEL, "set playstate [%s]", btPlayStatusText(p));
    }
}

void BtTask::onInstanceEvent(uint32_t eventId, ev::QrnEvent& event)
{
    // Both event classes carry the instance id in their first field, but they are different types,
    // so the event id has to select the cast.
    const uint32_t id = eventId == QRNEVENT_BLUETOOTH_MEDIA_RESPONSE_CHANGE_PATH
                            ? as<BtChangePathResponseEvent>(event).getData1()
                            : as<BtInstanceElementsEvent>(event).getData1();
    // Looks up without creating: an answer can arrive after the instances were cleared by a
    // disconnect or by lost browsing support, and it must not bring one back.
    std::shared_ptr<BtBrowserInstance> instance = m_Instances.findInstance(id);
    if (!instance) {
        m_Log.logLevel(LEVEL, "Answer for no browser instance dropped [%u]", id);
        return;
    }
    if (eventId == QRNEVENT_BLUETOOTH_MEDIA_RESPONSE_CHANGE_PATH) {
        instance->onChangePathResponse(as<BtChangePathResponseEvent>(event).getData2());
        // Posted whatever the phone answered, a refusal included; the outcome is kept in the
        // instance for the application's poll.
        post(MSG_LIST_DONE, static_cast<int32_t>(id), 0, 0);
    } else if (eventId == QRNEVENT_BLUETOOTH_MEDIA_UPDATE_BROWSED_ITEMS) {
        // Items are announced when the instance reports true; otherwise the application gets no
        // message for them. A browsing path, below, is stored without a message in either case.
        if (instance->onBrowsedItems(as<BtInstanceElementsEvent>(event).getData2())) {
            post(MSG_ENTRY_DONE, static_cast<int32_t>(id), 0, 0);
        }
    } else {
        instance->onBrowsingPath(as<BtInstanceElementsEvent>(event).getData2());
    }
}

void BtTask::onAnswerTimeout()
{
    {
        MutexGuard guard(m_Lock);
        // Each entry pairs an instance id with a bit mask. Both bits can be set, and then the
        // instance gets both messages, 30 before 32.
        for (const auto& expired : m_Instances.expireWaits(qrn::common::system::Clock::getTickCounter())) {
            const int32_t id = static_cast<int32_t>(expired.first);
            if ((expired.second & BtBrowserInstance::ex_Path) != 0) {
                post(MSG_LIST_DONE, id, 0, 0);
            }
            if ((expired.second & BtBrowserInstance::ex_Items) != 0) {
                post(MSG_ENTRY_DONE, id, 0, 0);
            }
        }
    }
    // Runs after the guard is released and even if nothing expired, so that waits still open get
    // their timer again.
    armAnswerTimer();
}

// The new path replaces the old one as a whole; an empty list therefore empties it. No message is
// posted.
void BtTask::onPlayingPath(const MediaElementList& path)
{
    for (const MediaElement& e : path) {
        m_Log.logLevel(LEVEL, "PlayingPathElement [%s, %llu, %u, %u]", e.name.c_str(),
                       static_cast<unsigned long long>(e.uid), e.type, e.index);
    }
    m_Data.playingPath = path;
}

// The length is stored in milliseconds, and onPosition compares later positions with it. It has to
// be in the record before trackLengthSeconds is called for the message.
void BtTask::onMetadata(const BtMetadataEvent& event)
{
    m_Data.artist = event.getData1();
    m_Data.title = event.getData2();
    m_Data.metaNumber1 = event.getData3();
    m_Data.metaText1 = event.getData4();
    m_Data.trackLength = event.getData5();
    m_Data.metaText2 = event.getData6();
    m_Data.metaNumber2 = event.getData7();
    m_Log.logLevel(LEVEL, "set Artist: [%s]", m_Data.artist.c_str());
    m_Log.logLevel(LEVEL, "set Title: [%s]", m_Data.title.c_str());
    // A phone that reports no position gets no length message either, but the tag change below is
    // still announced.
    if ((m_Data.capabilityFlags & BtMediumData::CAP_NO_POSITION) == 0) {
        post(MSG_TRACK_LENGTH, 0, m_Data.trackLengthSeconds(), 0);
        m_Log.logLevel(LEVEL, "set Tracklength->send s_MediumTrackTagChange");
    }
    post(MSG_TAG_CHANGED, 0, 0, 0);
}

// Expects the complete pair: the half that did not change is passed in again by receiveEvent and
// written back as it was.
void BtTask::onRepeatOrShuffle(uint32_t repeat, uint32_t shuffle)
{
    m_Data.repeatMode = repeat;
    m_Data.shuffleMode = shuffle;
    m_Data.playMode = BtMediumData::playModeOf(repeat, shuffle);
    post(MSG_PLAY_MODE, 0, m_Data.playMode, 0);
}

void BtTask::onSupportedModes(uint32_t repeatBits, uint32_t shuffleBits)
{
    m_Data.supportedRepeat = repeatBits;
    m_Data.supportedShuffle = shuffleBits;
    m_Data.supportedModes = BtMediumData::supportedModesOf(repeatBits, shuffleBits);
    // A connected medium is announced again with value 0, so that the application learns of the
    // new modes. Before the connection just the record changes.
    if (m_Data.mediaState == MediaState_Connected) {
        post(MSG_INSERTED, 0, 0, BtMediumData::smt_RCP);
    }
}

// This handler adds restrictions and removes none: flags already in the record survive a later,
// higher version. onCapabilities can lift those for position and browsing. The medium type is set
// first because the messages below carry it.
void BtTask::onAvrcpVersion(uint32_t version)
{
    const AvrcpVersionInfo info = avrcpVersionInfo(version);
    m_Data.mediumType = info.mediumType;
    m_Log.logLevel(LEVEL, "set mediumtype -> [%s]", btMediumTypeText(m_Data.mediumType));
    m_Log.logLevel(LEVEL, "Capabilities: set timeposition is not supported");
    uint32_t flags = m_Data.capabilityFlags | BtMediumData::CAP_NO_SET_TIME;
    if (!info.trackDetails) {
        m_Log.logLevel(LEVEL, "Capabilities: details not supported");
        m_Log.logLevel(LEVEL, "Capabilities: playbackposition not supported");
        flags |= BtMediumData::CAP_NO_DETAILS | BtMediumData::CAP_NO_POSITION;
    }
    // For versions up to 2 the playing path is the root alone. A medium not yet connected is
    // announced as being checked; a connected one gets the inserted message at the end instead.
    if (version <= 2) {
        m_Log.logLevel(LEVEL, "set playing path for avrcp 1.3");
        m_Data.playingPath = {BtBrowserInstance::rootElement()};
        m_Log.logLevel(LEVEL, "Capabilities: browsing not supported");
        if (m_Data.mediaState != MediaState_Connected) {
            post(MSG_CHECKING, 0, 1, m_Data.mediumType);
        }
        flags |= BtMediumData::CAP_NO_BROWSING;
    }
    m_Data.capabilityFlags = flags;
    if (m_Data.mediaState == MediaState_Connected) {
        post(MSG_INSERTED, 0, 1, m_Data.mediumType);
    }
}

void BtTask::onTrackChanged(uint64_t uid, BtSendList& sends)
{
    m_Log.logLevel(LEVEL, "Track changed [%llu]", static_cast<unsigned long long>(uid));
    if (uid != m_Data.trackUid) {
        m_Data.trackUid = uid;
        // The phone has reached the track that was asked for, which ends the wait for the play
        // item. A change to some other track leaves the wait running.
        if (m_Data.requestedUid == uid) {
            m_PlayItemTimerArmed = false;
            m_PlayItemPending = false;
        }
        // The 64-bit uid travels as two halves, low one first: 0x0000000500000007 is posted as 7
        // and 5. The receiver has to join them as unsigned values, since a half with its top bit
        // set arrives negative.
        post(MSG_TRACK, 0, static_cast<int32_t>(static_cast<uint32_t>(uid)),
             static_cast<int32_t>(static_cast<uint32_t>(uid >> 32)));
    }
    // Metadata is requested even when the uid is unchanged, where no track message is posted. The
    // request is queued because the caller holds the task lock.
    BtPendingSend send;
    send.event.reset(new BtUidEvent(QRNEVENT_BLUETOOTH_MEDIA_REQUEST_GET_METADATA, m_Data.trackUid));
    sends.push_back(std::move(send));
}

void BtTask::onCapabilities(uint32_t bits)
{
    m_Log.logLevel(LEVEL, "received capabilities [%u]", bits);
    // Changes are made on a copy, so that the comparison at the end can tell whether anything
    // differs. Other flags, such as CAP_NO_SET_TIME, pass through unchanged.
    uint32_t flags = m_Data.capabilityFlags;
    if ((bits & CAPABILITY_POSITION) == 0) {
        flags |= BtMediumData::CAP_NO_POSITION;
        m_Log.logLevel(LEVEL, "Capabilities: playbackposition not supported");
    } else if ((flags & BtMediumData::CAP_NO_POSITION) != 0) {
        flags &= ~BtMediumData::CAP_NO_POSITION;
        m_Log.logLevel(LEVEL, "Capabilities: playbackposition supported");
    }
    if ((bits & CAPABILITY_BROWSING) == 0) {
        flags |= BtMediumData::CAP_NO_BROWSING;
        m_Log.logLevel(LEVEL, "Capabilities: browsing not supported");
        // Done on each report without browsing, even if the flag was already set: open instances
        // and their waits are dropped.
        m_Instances.clear();
    } else if ((flags & BtMediumData::CAP_NO_BROWSING) != 0) {
        flags &= ~BtMediumData::CAP_NO_BROWSING;
        m_Log.logLevel(LEVEL, "Capabilities: browsing supported");
    }
    // A repeated report stays silent. With CAP_NO_BROWSING already set and position allowed, bits
    // that hold CAPABILITY_POSITION alone leave the flags equal, and no message is posted.
    if (flags != m_Data.capabilityFlags) {
        m_Data.capabilityFlags = flags;
        m_Log.logLevel(LEVEL, "Capabilities: Value [%u]", flags);
        if (m_Data.mediaState == MediaState_Connected) {
            m_Log.logLevel(LEVEL, "MediaState_Connected: Update capabilities.");
            post(MSG_INSERTED, 0, 0, BtMediumData::smt_RCP);
        }
    }
}

}}}}
