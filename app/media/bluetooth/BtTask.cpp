/*
 * Serves the application's Bluetooth commands on one thread: run() waits for commands, timers and
 * the stop signal, and handleCommand() finds the handler by command id. Handlers read and change
 * the medium data and the browser instances under m_Lock and merely collect request events;
 * sendAll() sends these after the lock is released and tells the waiting browser instance when a
 * send failed. News for the application goes out through post() as messages of four integers.
 * Timers limit a seek, the start of a chosen item and the wait for a browser answer.
 */
#include "app/media/bluetooth/BtTask.h"

#include <exception>
#include <iterator>

#include "common/ipc/Ipc.h"
#include "common/system/Clock.h"
#include "communication/ICommunicationClient.h"
#include "communication/QrnEventSerializer.h"

namespace qrn { namespace halden2 { namespace media { namespace bluetooth {

namespace ipc = qrn::common::ipc;
namespace ev = qrn::communication::event;
using qrn::common::system::MutexGuard;

// Title and file name of the entry that handleQueryCurrentPath() adds behind the root while the
// playing path holds nothing but the root.
const char* const BtTask::JOGGER_TITLE = "NowPlaying";
const char* const BtTask::JOGGER_FILENAME = "filterCriteria.nowPlaying";

namespace {

// The level of ordinary traces; the constructor and run() use 5 where the task end is missing or a
// reply did not fit.
const int LEVEL = 2;
const uint32_t ACCEPTED_COUNT = static_cast<uint32_t>(std::size(BT_ACCEPTED_EVENTS));

// Kinds of the messages given to post(). The track message carries the uid as two halves, the
// length message carries whole seconds, and the last one carries zeros.
const int32_t MSG_TRACK_LENGTH = 12;
const int32_t MSG_TRACK = 10;
const int32_t MSG_TAG_CHANGED = 20;

const int32_t ENTRY_FLAGS = 2049;
// The extended current entry: its ten integers, the uid, its four empty
// texts and the ends of its four texts, behind the three integers of its
// command.
const uint32_t ENTRY_FIXED_BYTES = 10 * 4 + 8 + 4 + 4;
const uint32_t COMMAND_BYTES = 3 * 4;
// Covers the longest reply of handleQueryCurrentEntry(): 12 + 56 = 68 bytes besides four texts of
// full length. A field added there must be added to the sum above, or this check no longer speaks
// for the real reply.
static_assert(COMMAND_BYTES + ENTRY_FIXED_BYTES + 4 * BtTask::MAX_TEXT_BYTES <= common::CommandReceiver::BUFFER_SIZE,
              "the current entry's texts fit its reply");

// The request in this buffer's reply layout for a browser id out of range.
const int32_t NOT_YET_PATH = 1;
const int32_t NOT_YET = 0;

// Split a uid for messages, whose values are 32-bit integers. The uid of nowPlayingElement() gives
// low 0x1FFFF and high 256. A half with its top bit set becomes negative, so whoever joins the
// halves must go back through uint32_t first, or the sign would spill into the upper half.
int32_t low(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
int32_t high(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v >> 32)); }

}

// Built on the first call and kept until the program ends, so the returned reference stays valid
// for callers.
const MediaElement& BtTask::nowPlayingElement()
{
    static const MediaElement element((static_cast<uint64_t>(256) << 32) | 0x1FFFF, JOGGER_TITLE, 4, 0);
    return element;
}

// Registration comes last because events may be delivered from then on, and the object has to be
// ready for them. The stop semaphore starts at 0, so run() is not stopped until shutdown()
// releases it.
BtTask::BtTask(const std::string& taskObjectName)
    : Thread("qrn.halden2.media.BtTask"), m_Log("qrn.media.btTask"),
      m_TextDecoder(new common::StringDecoderICU(&m_Log)), m_PlayItemPending(false),
      m_PlayItemTimerArmed(false), m_SeekActive(false), m_FfActive(false), m_TaskEnd(nullptr),
      m_StopSignal(ipc::createCountingSemaphore(0))
{
    fillHandlers();
    m_TaskEnd = ipc::getNamedObject(taskObjectName.c_str());
    // A missing task end is not fatal: run() then skips the command channel but still serves the
    // timers and the stop signal.
    if (m_TaskEnd == nullptr) {
        m_Log.logLevel(5, "No task end [%s]", taskObjectName.c_str());
    }
    MultithreadedMessageQueue::setConnection(m_TaskEnd);
    CommandReceiver::setConnection(m_TaskEnd);
    // The serializer is registered ahead of the observer, so that the first delivered event can
    // already be read.
    qrn::communication::QrnEventSerializer::getInstance()->registerSerializer(this, BT_ACCEPTED_EVENTS, ACCEPTED_COUNT);
    if (qrn::communication::ICommunicationClient* client = qrn::communication::ICommunicationClient::getInstance()) {
        client->registerObserver(this, BT_ACCEPTED_EVENTS, static_cast<int32_t>(ACCEPTED_COUNT));
    }
    m_Log.logLevel(LEVEL, "--> BtTask initialized!");
}

BtTask::~BtTask()
{
    // No delivery may reach the task while it goes.
    if (qrn::communication::ICommunicationClient* client = qrn::communication::ICommunicationClient::getInstance()) {
        client->unregisterObserver(this);
    }
    qrn::communication::QrnEventSerializer::getInstance()->unregisterSerializer(this);
    // The thread uses the members until run() returns, so it must be joined before they go. The
    // IPC objects are unlinked after that, since the loop waits on them.
    if (isStarted()) {
        shutdown();
        join();
    }
    ipc::unlinkObject(m_TaskEnd);
    ipc::unlinkObject(m_StopSignal);
}

// Completes the receive that run() has armed on the semaphore, which ends its loop. It does not
// wait for the thread; that takes a join(). A release that comes before run() is kept in the
// semaphore's count.
void BtTask::shutdown() { ipc::releaseSemaphore(m_StopSignal); }

// Each handler gets the command's second integer as an argument and finds the buffer standing at
// the third. An id without an entry here is logged by handleCommand() and answered with an empty
// reply.
void BtTask::fillHandlers()
{
    m_Handlers = {
        {2, &BtTask::handlePlay},
        {3, &BtTask::handleStop},
        {4, &BtTask::handleAdvanceTrack},
        {5, &BtTask::handleSetMode},
        {6, &BtTask::handleSetRange},
        {7, &BtTask::handleFastForward},
        {8, &BtTask::handleFastRewind},
        {15, &BtTask::handlePlayLeftmost},
        {21, &BtTask::handleInitializeNewMedia},
        {100, &BtTask::handleQueryCurrentEntry},
        {101, &BtTask::handleQueryCurrentPath},
        {103, &BtTask::handleQueryMediumId},
        {104, &BtTask::handleQueryMediumName},
        {105, &BtTask::handleQueryPosition},
        {106, &BtTask::handleQueryModes},
        {108, &BtTask::handleQueryMediumType},
        {109, &BtTask::handleQueryCurrentMode},
        {200, &BtTask::handleEnumListPath},
        {250, &BtTask::handleEnumGetPosition},
        {251, &BtTask::handleEnumIdToIndex},
        {252, &BtTask::handleEnumGetEntry},
        {253, &BtTask::handleEnumPlayEntry},
        {254, &BtTask::handleEnumCheckEntry},
        {255, &BtTask::handleEnumQueryCurrentPath},
    };
}

void BtTask::run()
{
    m_StopTransfer.init(nullptr, 0);
    // Armed before the first wait, or a shutdown() could not wake the loop. The transfer is a
    // member because it must outlive this call.
    m_StopSignal->asynchronousReceive(m_StopTransfer);
    if (m_TaskEnd != nullptr) {
        messageStart();
        receiveNext();
    }
    {
        ev::QrnEventPtr ready(new BtFlagEvent(QRNEVENT_BLUETOOTH_MEDIA_NOTIFY_MEDIA_READY, true));
        sendEvent(ready);
    }
    m_Log.logLevel(LEVEL, "--> BtTask Run");
    for (;;) {
        ipc::Transfer* transfer = ipc::wait(ipc::WAIT_FOREVER);
        if (transfer == &m_StopTransfer) {
            break;
        }
        Buffer in;
        Buffer out;
        // The finished transfer is offered to one owner after the other until one claims it. The
        // timers are created on first use, hence the null tests.
        if (getCommand(transfer, in, out)) {
            // Peeked, not read, because handleCommand() reads the id again; it is kept for the log
            // line below.
            const int32_t id = in.peekInt();
            handleCommand(in, out);
            if (!reply(out)) {
                m_Log.logLevel(5, "The reply did not fit the command buffer and went back empty [%d]", id);
            }
        } else if (transmissionSignaled(transfer)) {
            continue;
        } else if (m_PlayItemTimer && m_PlayItemTimer->expired(transfer)) {
            onPlayItemTimeout();
        } else if (m_SeekTimer && m_SeekTimer->expired(transfer)) {
            onSeekTimeout();
        } else if (m_AnswerTimer && m_AnswerTimer->expired(transfer)) {
            onAnswerTimeout();
        }
    }
    // Stopped by a tool or test: nothing may stay armed on this thread.
    for (const std::shared_ptr<common::Timer>& timer : {m_PlayItemTimer, m_SeekTimer, m_AnswerTimer}) {
        if (timer) {
            timer->stop();
        }
    }
    MultithreadedMessageQueue::cancel();
}

void BtTask::handleCommand(Buffer& in, Buffer& out)
{
    const int32_t id = in.getInt();
    const int32_t second = in.getInt();
    BtSendList sends;
    {
        // The lock covers the handler alone. It must be free again before sendAll() and
        // armAnswerTimer(), which take it themselves.
        MutexGuard guard(m_Lock);
        const auto handler = m_Handlers.find(id);
        if (handler == m_Handlers.end()) {
            m_Log.logLevel(LEVEL, "unknown/default --> we don't have to answer for request [%d]", id);
        } else {
            (this->*handler->second)(second, in, out, sends);
        }
    }
    // Sending comes before arming: a failed send has then already ended its wait, and no timer is
    // started for it.
    sendAll(sends);
    armAnswerTimer();
}

// Sends in the order of collection, which skip() relies on to have play follow the track changes.
// A failure does not hold back the remaining events.
void BtTask::sendAll(BtSendList& sends)
{
    for (BtPendingSend& send : sends) {
        if (sendEvent(send.event) || send.machine == BtPendingSend::m_None) {
            continue;
        }
        MutexGuard guard(m_Lock);
        // The lock was free in between, so the instance may have been cleared meanwhile; it is
        // looked up and not created anew.
        if (std::shared_ptr<BtBrowserInstance> instance = m_Instances.findInstance(send.instance)) {
            instance->sendFailed(send.machine);
        }
    }
}

// Reports a missing client, a refused event and a std::exception alike as false, so that a failing
// send does not end the task thread. The event must not be null, since its id is read for the log
// first.
bool BtTask::sendEvent(const ev::QrnEventPtr& event)
{
    m_Log.logLevel(LEVEL, "send [%s]", btEventName(event->getEventId()));
    bool sent = false;
    try {
        qrn::communication::ICommunicationClient* client = qrn::communication::ICommunicationClient::getInstance();
        sent = client != nullptr && client->send(event);
    } catch (const std::exception& e) {
        m_Log.logLevel(LEVEL, "send failed: [%s]", e.what());
    }
    m_Log.logLevel(LEVEL, sent ? "sending success" : "sending failed");
    return sent;
}

void BtTask::post(int32_t kind, int32_t index, int32_t value, int32_t value2)
{
    MultithreadedMessageQueue::post(common::Message{kind, index, value, value2});
}

void BtTask::logHandle(int32_t command, int32_t argument)
{
    m_Log.logLevel(LEVEL, "Handle  %s [%d]", btCommandText(command, argument), argument);
}

// Gives the instance for a browser id from 0 to MAX_BROWSER_INSTANCE, creating it on first use, or
// null. The range is tested while the id is signed, as -1 would turn into 4294967295. The plain
// pointer is owned by m_Instances and a clear may drop it, so use it only while m_Lock is held.
BtBrowserInstance* BtTask::commandInstance(int32_t id)
{
    if (id < 0 || id > MAX_BROWSER_INSTANCE) {
        m_Log.logLevel(LEVEL, "No browser instance for id [%d]", id);
        return nullptr;
    }
    return m_Instances.getInstance(static_cast<uint32_t>(id)).get();
}

// Commands --------------------------------------------------------------

void BtTask::handlePlay(int32_t, Buffer& in, Buffer&, BtSendList& sends)
{
    const int32_t parameter = in.getInt();
    logHandle(2, parameter);
    // Play, stop and track changes end a seek. The seek timer is left running; its time-out then
    // just clears the flag once more. With m_FfActive down, startSeekTimer() can arm again.
    m_FfActive = false;
    m_SeekActive = false;
    playRequest(2, parameter, sends);
}

void BtTask::handleStop(int32_t, Buffer& in, Buffer&, BtSendList& sends)
{
    const int32_t parameter = in.getInt();
    logHandle(3, parameter);
    m_FfActive = false;
    m_SeekActive = false;
    playRequest(3, parameter, sends);
}

void BtTask::handleAdvanceTrack(int32_t, Buffer& in, Buffer&, BtSendList& sends)
{
    const int32_t count = in.getInt();
    logHandle(4, count);
    m_FfActive = false;
    m_SeekActive = false;
    skip(count, sends);
}

void BtTask::handleSetMode(int32_t, Buffer& in, Buffer&, BtSendList& sends)
{
    const int32_t mode = in.getInt();
    logHandle(5, mode);
    setMode(mode, sends);
}

void BtTask::handleSetRange(int32_t, Buffer& in, Buffer&, BtSendList&)
{
    const uint64_t uid = static_cast<uint64_t>(in.getInt64());
    logHandle(6, low(uid));
    // Nothing is sent yet: handlePlayLeftmost() puts this uid into its play request, so the range
    // has to be set before that command.
    m_Data.rangeUid = uid;
    m_Log.logLevel(LEVEL, "Set Range for Directory");
}

void BtTask::handleFastForward(int32_t, Buffer& in, Buffer&, BtSendList& sends)
{
    const int32_t parameter = in.getInt();
    logHandle(7, parameter);
    // As in skip(), the item last asked for through handleEnumPlayEntry() no longer counts.
    m_Data.requestedUid = 0;
    startSeekTimer();
    playRequest(7, parameter, sends);
}

void BtTask::handleFastRewind(int32_t, Buffer& in, Buffer&, BtSendList& sends)
{
    const int32_t parameter = in.getInt();
    logHandle(8, parameter);
    m_Data.requestedUid = 0;
    startSeekTimer();
    playRequest(8, parameter, sends);
}

void BtTask::handlePlayLeftmost(int32_t, Buffer& in, Buffer&, BtSendList& sends)
{
    // The application's player sends no browser instance: instance 0.
    int32_t instance = in.getInt();
    if (in.hasError() || instance < 0) {
        instance = 0;
    }
    logHandle(15, instance);
    // The machine stays m_None because no browser instance waits for this request; a failed send
    // is just logged.
    BtPendingSend send;
    send.event.reset(new BtPlayItemEvent(QRNEVENT_BLUETOOTH_MEDIA_REQUEST_PLAY_ITEM, static_cast<uint32_t>(instance), 1,
                                         m_Data.rangeUid));
    sends.push_back(std::move(send));
}

void BtTask::handleInitializeNewMedia(int32_t, Buffer& in, Buffer& out, BtSendList&)
{
    logHandle(21, in.getInt());
    out.storeInt(0);
}

void BtTask::handleQueryCurrentEntry(int32_t, Buffer& in, Buffer& out, BtSendList&)
{
    const int32_t extended = in.getInt();
    logHandle(100, extended);
    // The stored data may still describe the track before the chosen item, so a short reply of 1
    // and uid 0 goes out until the pending flag falls, at the latest in onPlayItemTimeout().
    if (m_PlayItemPending) {
        out.storeInt(1);
        out.storeInt64(0);
        return;
    }
    out.storeInt(ENTRY_FLAGS);
    out.storeInt64(static_cast<int64_t>(m_Data.trackUid));
    out.storeString("");
    out.storeString(m_Data.title);
    // Milliseconds here, whereas handleQueryPosition() answers in whole seconds: 200000 in this
    // reply is 200 in that one.
    out.storeInt(static_cast<int32_t>(m_Data.trackLength));
    out.storeString(m_Data.metaText1);
    out.storeInt(1);
    out.storeString(m_Data.artist);
    out.storeInt(1);
    out.storeString("");
    // Adds six integers and three texts. The order of the fields is the reply's layout, so a new
    // field may not be slipped in between.
    if (extended != 0) {
        out.storeInt(static_cast<int32_t>(m_Data.metaNumber1));
        out.storeInt(static_cast<int32_t>(m_Data.metaNumber2));
        out.storeString(m_Data.metaText2);
        out.storeInt(0);
        out.storeString("");
        out.storeString("");
        out.storeInt(0);
        out.storeInt(0);
        out.storeInt(0);
    }
}

void BtTask::handleQueryCurrentPath(int32_t, Buffer& in, Buffer& out, BtSendList&)
{
    logHandle(101, in.getInt());
    if (m_Data.playingPathIsRoot()) {
        m_Log.logLevel(LEVEL, "Jogger mode");
        const MediaElement& root = m_Data.playingPath.front();
        const MediaElement& nowPlaying = nowPlayingElement();
        // The number of entries goes first. The second entry is written field by field and has
        // JOGGER_FILENAME ahead of its title; its kind is 4 and its index 0.
        out.storeInt(2);
        BtBrowserInstance::writeEntry(out, root);
        out.storeInt(btEntryKind(nowPlaying.type));
        out.storeInt64(static_cast<int64_t>(nowPlaying.uid));
        out.storeString(JOGGER_FILENAME);
        out.storeString(nowPlaying.name);
        out.storeInt(static_cast<int32_t>(nowPlaying.index));
        return;
    }
    out.storeInt(static_cast<int32_t>(m_Data.playingPath.size()));
    for (const MediaElement& e : m_Data.playingPath) {
        m_Log.logLevel(LEVEL, "Set Current Playing Path [%s, %llu, %u, %u]", e.name.c_str(),
                       static_cast<unsigned long long>(e.uid), e.type, e.index);
        BtBrowserInstance::writeEntry(out, e);
    }
}

void BtTask::handleQueryMediumId(int32_t, Buffer& in, Buffer& out, BtSendList&)
{
    logHandle(103, in.getInt());
    // The device name doubles as the medium's id, so this reply equals that of
    // handleQueryMediumName().
    out.storeString(m_Data.deviceName);
}

void BtTask::handleQueryMediumName(int32_t, Buffer& in, Buffer& out, BtSendList&)
{
    logHandle(104, in.getInt());
    m_Log.logLevel(LEVEL, "mediumname -> [%s]", m_Data.deviceName.c_str());
    out.storeString(m_Data.deviceName);
}

// While no track is known, uid 0 goes out as 1. The length is rounded, so 1500 ms is answered as
// 2.
void BtTask::handleQueryPosition(int32_t, Buffer& in, Buffer& out, BtSendList&)
{
    logHandle(105, in.getInt());
    // The layout the application reads: uid, position (none kept), length,
    // both in seconds.
    out.storeInt64(m_Data.trackUid == 0 ? 1 : static_cast<int64_t>(m_Data.trackUid));
    out.storeInt(0);
    out.storeInt(m_Data.trackLengthSeconds());
}

void BtTask::handleQueryModes(int32_t, Buffer& in, Buffer& out, BtSendList&)
{
    logHandle(106, in.getInt());
    out.storeInt(static_cast<int32_t>(m_Data.supportedModes));
    out.storeInt(static_cast<int32_t>(m_Data.capabilityFlags));
}

void BtTask::handleQueryMediumType(int32_t, Buffer& in, Buffer& out, BtSendList&)
{
    logHandle(108, in.getInt());
    out.storeInt(m_Data.mediumType);
}

void BtTask::handleQueryCurrentMode(int32_t, Buffer& in, Buffer& out, BtSendList&)
{
    logHandle(109, in.getInt());
    if (m_Data.playMode == 0) {
        m_Log.logLevel(LEVEL, "No Enhanced Modes Supported");
    }
    out.storeInt(m_Data.playMode);
}

void BtTask::handleEnumListPath(int32_t, Buffer& in, Buffer& out, BtSendList& sends)
{
    // The browser id is the third integer here and in command 253; commands 250, 251, 252, 254 and
    // 255 carry it as the second.
    const int32_t id = in.getInt();
    logHandle(200, id);
    if (BtBrowserInstance* instance = commandInstance(id)) {
        instance->listPath(in, out, sends);
    } else {
        out.storeInt(NOT_YET_PATH);
    }
}

void BtTask::handleEnumGetPosition(int32_t second, Buffer&, Buffer& out, BtSendList&)
{
    logHandle(250, second);
    if (BtBrowserInstance* instance = commandInstance(second)) {
        instance->getPosition(out);
    } else {
        out.storeInt(0);
    }
}

void BtTask::handleEnumIdToIndex(int32_t second, Buffer& in, Buffer& out, BtSendList&)
{
    if (BtBrowserInstance* instance = commandInstance(second)) {
        instance->idToIndex(in, out);
    } else {
        // A refused id still gets a reply of two integers, with -1 in the second place.
        out.storeInt(0);
        out.storeInt(-1);
    }
}

void BtTask::handleEnumGetEntry(int32_t second, Buffer& in, Buffer& out, BtSendList& sends)
{
    if (BtBrowserInstance* instance = commandInstance(second)) {
        instance->getEntry(in, out, sends);
    } else {
        out.storeInt(NOT_YET);
    }
}

void BtTask::handleEnumPlayEntry(int32_t, Buffer& in, Buffer&, BtSendList& sends)
{
    int32_t id = in.getInt();
    // A command without an instance, or with a negative one, means instance 0; an id above the
    // maximum is refused below.
    if (in.hasError() || id < 0) {
        id = 0;
    }
    const uint64_t uid = static_cast<uint64_t>(in.getInt64());
    logHandle(253, id);
    BtBrowserInstance* instance = commandInstance(id);
    // Tested before the state is touched, so a refused id leaves the pending flag, the timer and
    // the playing path as they were.
    if (instance == nullptr) {
        return;
    }
    m_Data.requestedUid = uid;
    // From here on handleQueryCurrentEntry() gives its short reply. The timer ensures that this
    // ends even when the phone stays silent.
    m_PlayItemPending = true;
    startPlayItemTimer();
    m_Log.logLevel(LEVEL, "clear Playing Path");
    // The old path no longer fits the chosen item; cut back to the root, it makes
    // handleQueryCurrentPath() answer with the now-playing entry.
    m_Data.playingPath = {BtBrowserInstance::rootElement()};
    instance->playItem(uid, sends);
    m_Log.logLevel(LEVEL, "post tracklength: [%d]", m_Data.trackLengthSeconds());
    // The stored length is not changed by this command, so the value posted is the one last
    // reported and not that of the chosen item.
    post(MSG_TRACK_LENGTH, 0, m_Data.trackLengthSeconds(), 0);
}

void BtTask::handleEnumCheckEntry(int32_t second, Buffer& in, Buffer& out, BtSendList&)
{
    logHandle(254, in.getInt());
    if (BtBrowserInstance* instance = commandInstance(second)) {
        instance->checkEntry(out);
    } else {
        out.storeInt(0);
    }
}

void BtTask::handleEnumQueryCurrentPath(int32_t second, Buffer&, Buffer& out, BtSendList&)
{
    logHandle(255, second);
    if (BtBrowserInstance* instance = commandInstance(second)) {
        instance->queryCurrentPath(out);
    } else {
        out.storeInt(0);
    }
}

// Playback requests -------------------------------------------------------

void BtTask::playRequest(int32_t command, int32_t argument, BtSendList& sends)
{
    // A line medium takes no play commands, so play, stop, skip and seek all end here without a
    // request.
    if (m_Data.mediumType == BtMediumData::smt_Line) {
        m_Log.logLevel(LEVEL, "play commands not supported -> a2dp connected only");
        return;
    }
    uint32_t status = maxPlayStatus;
    switch (command) {
    case 2: status = PlayStatus_Playing; break;
    case 3: status = PlayStatus_Paused; break;
    // The sign alone decides: 3 and 1 both ask for one next track, 0 and below for the previous
    // one.
    case 4: status = argument > 0 ? PlayStatus_NextTrack : PlayStatus_PreviousTrack; break;
    case 7: status = PlayStatus_FastForward; break;
    case 8: status = PlayStatus_FastRewind; break;
    default: break;
    }
    BtPendingSend send;
    send.event.reset(new BtValueEvent(QRNEVENT_BLUETOOTH_MEDIA_REQUEST_PLAY_STATE, status));
    sends.push_back(std::move(send));
}

// Sends one request per track and then play. A count of 3 gives three next-track requests and one
// play, -2 gives two previous-track requests and one play, and 0 gives one previous-track request
// and one play.
void BtTask::skip(int32_t count, BtSendList& sends)
{
    m_Log.logLevel(LEVEL, "Skips: [%d]", count);
    m_Data.requestedUid = 0;
    if (count > 0) {
        for (int32_t k = count; k >= 1; --k) {
            m_Log.logLevel(LEVEL, "Skips forward: [%d]", k);
            playRequest(4, k, sends);
        }
    } else if (count < 0) {
        for (int32_t k = count; k <= -1; ++k) {
            m_Log.logLevel(LEVEL, "Skips backward: [%d]", k);
            playRequest(4, k, sends);
        }
    } else {
        playRequest(4, 0, sends);
    }
    // Sent last, so that a phone that was paused plays the track it arrives at.
    playRequest(2, 0, sends);
}

void BtTask::requestRepeat(uint32_t mode, BtSendList& sends)
{
    BtPendingSend send;
    send.event.reset(new BtValueEvent(QRNEVENT_BLUETOOTH_MEDIA_REQUEST_REPEAT_MODE, mode));
    sends.push_back(std::move(send));
}

void BtTask::requestShuffle(uint32_t mode, BtSendList& sends)
{
    BtPendingSend send;
    send.event.reset(new BtValueEvent(QRNEVENT_BLUETOOTH_MEDIA_REQUEST_SHUFFLE_MODE, mode));
    sends.push_back(std::move(send));
}

// The way back from BtMediumData::playModeOf(): splits an application mode into a repeat and a
// shuffle request. The stored modes are compared but not changed here. For mode 20 with both off,
// it asks for single-track repeat and all-tracks shuffle.
void BtTask::setMode(int32_t mode, BtSendList& sends)
{
    m_Log.logLevel(LEVEL, "mode: [%d]", mode);
    const uint32_t r = m_Data.repeatMode;
    const uint32_t s = m_Data.shuffleMode;
    switch (mode) {
    case 0:
    case 1:
    case 5:
        requestRepeat(MediaRepeatMode_Off, sends);
        requestShuffle(MediaShuffleMode_Off, sends);
        return;
    case 2:
    case 3:
    case 4:
        // Shuffle is switched off only if it is on, while the repeat request below always goes
        // out; modes 16 to 19 do the reverse.
        if (s != MediaShuffleMode_Off) {
            requestShuffle(MediaShuffleMode_Off, sends);
        }
        if (mode == 2) {
            requestRepeat(MediaRepeatMode_AllTracks, sends);
        } else if (mode == 3) {
            // Falls back to repeating all tracks when the phone cannot repeat a group: supported
            // bits 0x07 give AllTracks, 0x0F give Group.
            requestRepeat((m_Data.supportedRepeat & REPEAT_BIT_GROUP) != 0 ? MediaRepeatMode_Group
                                                                           : MediaRepeatMode_AllTracks,
                          sends);
        } else {
            requestRepeat(MediaRepeatMode_SingleTrack, sends);
        }
        return;
    case 16:
    case 17:
    case 18:
    case 19:
        if (r != MediaRepeatMode_Off) {
            requestRepeat(MediaRepeatMode_Off, sends);
        }
        // Group shuffle needs both mode 19 and the phone's support; supported bits 0x03 turn mode
        // 19 into an all-tracks shuffle.
        requestShuffle(mode == 19 && (m_Data.supportedShuffle & SHUFFLE_BIT_GROUP) != 0 ? MediaShuffleMode_Group
                                                                                       : MediaShuffleMode_AllTracks,
                       sends);
        return;
    case 20:
    case 21: {
        const uint32_t repeat = mode == 20 ? MediaRepeatMode_SingleTrack : MediaRepeatMode_AllTracks;
        if (r != repeat) {
            requestRepeat(repeat, sends);
        }
        // A group shuffle that is already on is left alone, as playModeOf() gives 20 or 21 for
        // both kinds. When repeat fits too, nothing is sent.
        if (s == MediaShuffleMode_Off) {
            requestShuffle(MediaShuffleMode_AllTracks, sends);
        }
        return;
    }
    default:
        m_Log.logLevel(LEVEL, "unknown mix/repeat mode");
        return;
    }
}

// Timers (task thread) ------------------------------------------------------

void BtTask::startSeekTimer()
{
    if (!m_SeekTimer) {
        m_SeekTimer = std::make_shared<common::Timer>();
    }
    if (m_FfActive) {
        return;
    }
    // Stopped first so that a repeated seek command gets the full time again.
    m_SeekTimer->stop();
    m_SeekActive = true;
    m_SeekTimer->start(SEEK_TIMEOUT_MS);
    m_Log.logLevel(LEVEL, "Start seek timer.");
}

void BtTask::startPlayItemTimer()
{
    if (!m_PlayItemTimer) {
        m_PlayItemTimer = std::make_shared<common::Timer>();
    }
    m_PlayItemTimer->stop();
    // The flag tells onPlayItemTimeout() whether the time-out still counts; once it is cleared, an
    // expiry has no further effect.
    m_PlayItemTimerArmed = true;
    m_PlayItemTimer->start(PLAY_ITEM_TIMEOUT_MS);
    m_Log.logLevel(LEVEL, "Start play item timer.");
}

void BtTask::armAnswerTimer()
{
    uint32_t ms = 0;
    {
        MutexGuard guard(m_Lock);
        // With no wait open, a timer that is still running is left to expire. The lock is needed
        // for this look at the instances, not for the timer.
        if (!m_Instances.nextWaitEnd(qrn::common::system::Clock::getTickCounter(), ms)) {
            return;
        }
    }
    if (!m_AnswerTimer) {
        m_AnswerTimer = std::make_shared<common::Timer>();
    }
    // A running timer ends no later: every wait lasts as long.
    if (!m_AnswerTimer->isActive()) {
        m_AnswerTimer->start(ms);
    }
}

void BtTask::onSeekTimeout()
{
    MutexGuard guard(m_Lock);
    m_Log.logLevel(LEVEL, "Handle seek timeout.");
    m_SeekTimer->stop();
    // The phone gets no request from here; the end of the time only lowers the flag.
    m_SeekActive = false;
}

void BtTask::onPlayItemTimeout()
{
    MutexGuard guard(m_Lock);
    m_Log.logLevel(LEVEL, "Handle play item timeout.");
    m_PlayItemTimer->stop();
    if (!m_PlayItemTimerArmed) {
        return;
    }
    // Both flags fall before the messages are posted, so a current entry asked for in answer to
    // them is taken from the stored data and not the short reply.
    m_PlayItemTimerArmed = false;
    m_PlayItemPending = false;
    // A uid of 0x0000010000000005 travels as 5 and 256. The track goes ahead of its length and of
    // the tag message.
    post(MSG_TRACK, 0, low(m_Data.trackUid), high(m_Data.trackUid));
    post(MSG_TRACK_LENGTH, 0, m_Data.trackLengthSeconds(), 0);
    post(MSG_TAG_CHANGED, 0, 0, 0);
}

}}}}
