/*
 * Drives a decoder through a state machine and shares it with other clients by a semaphore.
 * decoderPlay() stores the job and waits for the semaphore; the grant reaches decoderCheck(),
 * which leads to startJob() and Playing. Decoder events then arrive through a receive that is
 * armed again after each, until the final ds_Stopped. decoderStop() either sends the stop at once
 * or first asks for a micro-mute, which decoderMicroMuteComplete() or the timer ends. The
 * semaphore is held in Playing, Stopping, StoppingWantToPlay, Muting and MutingWantToPlay. The
 * owner must call decoderAttach() first, pass completed transfers to decoderCheck() and collect
 * events with getEvent().
 */
#include "app/media/common/DecoderControl.h"

#include <cstdarg>
#include <cstdio>

#include "common/errors/Assert.h"
#include "common/ipc/Ipc.h"
#include "common/system/Thread.h"
#include "lib/media/decoder/DecoderProtocol.h"
#include "lib/media/demux/TrackMetadata.h"
#include "lib/media/playlist/File.h"
#include "lib/media/playlist/FileLink.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

namespace ipc = qrn::common::ipc;
namespace mdec = qrn::media::decoder;
using qrn::media::playlist::Item;

namespace {

// Only files and links to files have a type; a null item or an item of another kind gives 0. The
// kind test lets a plain file be cast statically, while a link has to be recognised by its dynamic
// type.
int32_t fileTypeOf(const Item* item)
{
    if (item == nullptr) {
        return 0;
    }
    if (item->getKind() == Item::KindFile) {
        return static_cast<int32_t>(static_cast<const qrn::media::playlist::File*>(item)->getType());
    }
    if (const auto* link = dynamic_cast<const qrn::media::playlist::FileLink*>(item)) {
        return static_cast<int32_t>(link->getType());
    }
    return 0;
}

// dc_GetInfo answers shorter than this carry no information.
const uint32_t MIN_INFO_REPLY = 13;

}

// The event transfer writes into m_EventWord, so one event word can be outstanding at a time; the
// semaphore and timer transfers have no buffer, since only their completion matters. Play and stop
// need decoderAttach() before them.
DecoderControl::DecoderControl(const std::string& taskName, MessageQueue& messageSink)
    : Loggable(taskName + ".DecoderControl"), m_Connection(nullptr), m_EventWord(0), m_Semaphore(nullptr),
      m_SemaphoreHeld(false), m_StaleGrant(false), m_MuteTimer(ipc::createTimer()), m_MessageSink(messageSink), m_State(Idle),
      m_JobReplaced(false), m_CurrentPartition(0), m_LastPartition(-1), m_Events(), m_EventWrite(0),
      m_EventRead(0), m_Position(0), m_Total(0), m_JobsSent(0)
{
    m_Job.m_Speed = mdec::SPEED_NORMAL;
    m_EventTransfer.init(&m_EventWord, sizeof(m_EventWord));
    m_SemaphoreTransfer.init(nullptr, 0);
    m_MuteTransfer.init(nullptr, 0);
}

DecoderControl::~DecoderControl()
{
    m_CurrentItem.reset();
    m_LastItem.reset();
    // Unlinking withdraws what is still armed; a hold we still have is
    // given back first, so that the other clients are not locked out.
    if (m_Semaphore != nullptr) {
        m_Semaphore->cancel(m_SemaphoreTransfer);
        if (m_SemaphoreHeld) {
            m_Semaphore->release();
        }
    }
    ipc::unlinkObject(m_MuteTimer);
    ipc::unlinkObject(m_Connection);
    ipc::unlinkObject(m_Semaphore);
}

const char* DecoderControl::stateName(State state)
{
    static const char* const names[] = {"Idle",
                                        "IdleWantToPlay",
                                        "Playing",
                                        "Stopping",
                                        "StoppingWantToPlay",
                                        "MutingStopped",
                                        "MutingStoppedWantToPlay",
                                        "Muting",
                                        "MutingWantToPlay"};
    return static_cast<unsigned>(state) < sizeof(names) / sizeof(names[0]) ? names[state] : "?";
}

void DecoderControl::trace(int level, const char* format, ...)
{
    char text[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    logLevel(level, "DecoderControl(%p): %s", static_cast<void*>(this), text);
}

bool DecoderControl::isMuting(State state)
{
    return state == Muting || state == MutingWantToPlay || state == MutingStopped || state == MutingStoppedWantToPlay;
}

// Entering the micro-mute starts its timer; leaving it stops the timer.
void DecoderControl::setState(State state)
{
    bool wasMuting = isMuting(m_State);
    m_State = state;
    // Moves between the four muting states, such as Muting to MutingWantToPlay when a new job
    // comes in, touch no timer: the timeout runs from the start of the mute and further requests
    // cannot prolong it.
    if (!wasMuting && isMuting(state)) {
        m_MuteTimer->cancel(m_MuteTransfer);
        m_MuteTimer->setTimer(MUTE_TIMEOUT_MS, false);
        m_MuteTimer->asynchronousReceive(m_MuteTransfer);
    } else if (wasMuting && !isMuting(state)) {
        m_MuteTimer->stopTimer();
        m_MuteTimer->cancel(m_MuteTransfer);
    }
}

void DecoderControl::decoderAttach(ipc::Object* connection, ipc::Object* semaphore)
{
    QRN_ASSERT_FATAL(connection != 0);
    QRN_ASSERT_FATAL(semaphore != 0);
    // Changing the objects is only allowed in Idle, because other states may have a wait or an
    // event receive pending on the old ones. The references handed in belong to this object from
    // here on; the next attach or the destructor unlinks them.
    QRN_ASSERT_FATAL(m_State == Idle);
    ipc::unlinkObject(m_Connection);
    ipc::unlinkObject(m_Semaphore);
    m_Connection = connection;
    m_Semaphore = semaphore;
}

void DecoderControl::decoderPlay(Item* item, int partition, int32_t flags, const mdec::ResumeInfo& resume,
                                 int16_t speed)
{
    QRN_ASSERT_FATAL(m_Connection != 0);
    QRN_ASSERT_FATAL(m_Semaphore != 0);
    if (m_State == Playing) {
        // Nothing is sent: the job, item and position stay those of the file
        // that plays, so that its position is still reported.
        trace(6, "play(Playing) - already playing, must not happen!");
        return;
    }
    // From here m_Job describes the new request even if the old track is still running, which is
    // why m_JobReplaced has to be set in the states that still expect its ds_Stopped.
    m_Job.m_Flags = flags | mdec::DecoderJob::ReadTag;
    m_Job.m_FileType = fileTypeOf(item);
    m_Job.m_Speed = speed;
    m_Job.m_FileName = item != nullptr ? item->getPath() : std::string();
    m_Job.m_Reserved = 0;
    m_Job.m_ResumeInfo = resume;
    m_CurrentPartition = partition;
    m_CurrentItem = item;
    m_Total = 0;
    // A resumed track shows its saved position until the first ds_PlayTime: a word 1 of 125400
    // gives 125. Without Replay the resume record is ignored here and the position starts at 0.
    m_Position = (flags & mdec::DecoderJob::Replay) != 0 ? static_cast<uint32_t>(resume.getWord(1)) / 1000 : 0;

    switch (m_State) {
    case Idle:
        trace(3, "play(Idle)");
        setState(IdleWantToPlay);
        waitForSemaphore();
        break;
    case Stopping:
        trace(3, "play(Stopping)");
        setState(StoppingWantToPlay);
        // The old track's stop is still to come. The flag keeps handleStop() from fetching its
        // resume record into the new job and from reporting its end, even if the new job is itself
        // withdrawn later.
        m_JobReplaced = true;
        break;
    case MutingStopped:
        trace(3, "play(MutingStopped)");
        setState(MutingStoppedWantToPlay);
        break;
    case Muting:
        trace(3, "play(Muting)");
        setState(MutingWantToPlay);
        m_JobReplaced = true;
        break;
    default:
        // The waiting job's data were replaced above; the newest is sent.
        trace(3, "play(%s) - already wanting to play, so request was ignored", stateName(m_State));
        break;
    }
}

void DecoderControl::decoderStop(bool suppressed)
{
    QRN_ASSERT_FATAL(m_Connection != 0);
    QRN_ASSERT_FATAL(m_Semaphore != 0);
    const int s = suppressed ? 1 : 0;
    switch (m_State) {
    case Idle:
        trace(3, "stop(Idle) - suppressed=%i, and nothing happens", s);
        break;
    case IdleWantToPlay:
        trace(3, "stop(IdleWantToPlay)");
        // The wait is withdrawn before the state changes; a grant that has already come in is
        // returned there. ev_PlayCancelled is queued because this job will never produce a
        // ds_Stopped.
        cancelSemaphoreWait();
        queueEvent(ev_PlayCancelled);
        setState(Idle);
        break;
    case Playing:
        if (suppressed) {
            trace(3, "stop(Playing) - suppressing MicroMute");
            sendStop();
            setState(Stopping);
        } else {
            trace(3, "stop(Playing) - requesting MicroMute");
            // The decoder plays on while the mute takes effect; the stop command goes out from
            // decoderMicroMuteComplete(), called from outside or by the timer.
            queueEvent(ev_MuteRequest);
            setState(Muting);
        }
        break;
    case Stopping:
        trace(3, "stop(Stopping) - suppressed=%i, already stopping, so no change there", s);
        break;
    case StoppingWantToPlay:
        trace(3, "stop(StoppingWantToPlay) - suppressed=%i", s);
        // The stop command is already on its way, so only the waiting job is dropped.
        // m_JobReplaced stays set, as m_Job still holds the dropped job and not the track being
        // stopped.
        setState(Stopping);
        break;
    case MutingStopped:
        if (suppressed) {
            trace(3, "stop(MutingStopped) without MM - going to idle");
            setState(Idle);
        } else {
            trace(3, "stop(MutingStopped) - already stopped, so no change here");
        }
        break;
    case MutingStoppedWantToPlay:
        trace(3, "stop(MutingStoppedWantToPlay) - suppressed=%i", s);
        if (suppressed) {
            trace(3, "stop(MutingStoppedWantToPlay) - MicroMute suppressed and already ongoing, so just back to idle");
            setState(Idle);
        } else {
            trace(3, "stop(MutingStoppedWantToPlay) - MicroMute requested but already ongoing, so discard the new job");
            setState(MutingStopped);
        }
        break;
    case Muting:
        if (suppressed) {
            trace(3, "stop(Muting) - MicroMute suppressed, sending StopCommand to player");
            sendStop();
            setState(Stopping);
        } else {
            trace(3, "stop(Muting) - MicroMute requested but already ongoing, so no change there");
        }
        break;
    case MutingWantToPlay:
        if (suppressed) {
            trace(3, "stop(MutingWantToPlay) - MicroMute suppressed, sending StopCommand to player");
            sendStop();
            setState(Stopping);
        } else {
            trace(3, "stop(MutingWantToPlay)");
            setState(Muting);
        }
        break;
    }
}

void DecoderControl::decoderMicroMuteComplete()
{
    switch (m_State) {
    case MutingStopped:
        trace(3, "MMComplete(MutingStopped) - back to idle");
        setState(Idle);
        break;
    case MutingStoppedWantToPlay:
        trace(3, "MMComplete(MutingStoppedWantToPlay) - start playing new stuff");
        // The track ended during the mute and the semaphore was given back then, so it has to be
        // waited for anew. MutingWantToPlay still holds it and goes through StoppingWantToPlay
        // instead, where the decoder's answer starts the job directly.
        setState(IdleWantToPlay);
        m_JobReplaced = false;
        waitForSemaphore();
        break;
    case Muting:
        trace(3, "MMComplete(Muting) - stopping now");
        sendStop();
        setState(Stopping);
        break;
    case MutingWantToPlay:
        trace(3, "MMComplete(MutingWantToPlay)");
        sendStop();
        setState(StoppingWantToPlay);
        break;
    case Idle:
    case Stopping:
    case StoppingWantToPlay:
        trace(3, "MMComplete(%s) - and nothing happens", stateName(m_State));
        break;
    default:
        trace(3, "MMComplete(%s) - and nothing happens!", stateName(m_State));
        break;
    }
}

bool DecoderControl::decoderCheck(const ipc::Transfer* transfer)
{
    if (transfer == &m_SemaphoreTransfer) {
        semaphoreGranted(*transfer);
        return true;
    }
    if (transfer == &m_EventTransfer) {
        eventReceived(*transfer);
        return true;
    }
    if (transfer == &m_MuteTransfer) {
        muteTimedOut(*transfer);
        return true;
    }
    return false;
}

void DecoderControl::waitForSemaphore()
{
    if (!m_Semaphore->asynchronousReceive(m_SemaphoreTransfer)) {
        trace(6, "waiting for the decoder mutex failed");
    }
}

// A grant that raced the cancel is given back by the IPC layer itself; only
// a grant that had already completed is ours to release.
void DecoderControl::cancelSemaphoreWait()
{
    if (!m_Semaphore->cancel(m_SemaphoreTransfer) && m_SemaphoreTransfer.getStatus() == ipc::Transfer::Finished &&
        !m_SemaphoreHeld) {
        // Its completion is still on its way to decoderCheck, which must
        // not count it again.
        m_StaleGrant = true;
        m_SemaphoreHeld = true;
        releaseSemaphore();
    }
}

void DecoderControl::releaseSemaphore()
{
    if (!m_SemaphoreHeld) {
        return;
    }
    m_SemaphoreHeld = false;
    if (!m_Semaphore->release()) {
        trace(6, "releasing the decoder mutex was refused");
    }
}

void DecoderControl::semaphoreGranted(const ipc::Transfer& transfer)
{
    if (m_StaleGrant) {
        m_StaleGrant = false;
        return;
    }
    if (transfer.getStatus() != ipc::Transfer::Finished) {
        trace(6, "waiting for the decoder mutex ended with status %d", static_cast<int>(transfer.getStatus()));
        if (m_State == IdleWantToPlay) {
            queueEvent(ev_PlayCancelled);
            setState(Idle);
        }
        return;
    }
    m_SemaphoreHeld = true;
    if (m_State != IdleWantToPlay) {
        // Nobody wants it any more: give it straight back.
        trace(3, "mutex(%s) - not wanted, given back", stateName(m_State));
        releaseSemaphore();
        return;
    }
    trace(3, "mutex(WantToPlay)");
    startJob();
}

// Requires the semaphore to be held, either freshly granted or kept over from the track just
// stopped.
void DecoderControl::startJob()
{
    qrn::common::ipc::RpcBuffer command(mdec::PLAY_REQUEST_SIZE);
    command.storeInt(mdec::dc_Play);
    m_Job.serialize(command);
    if (!ipc::send(m_Connection, command)) {
        trace(6, "sending the play command failed");
    }
    ++m_JobsSent;
    // decoderPlay() may replace the current item while this one is still being stopped, so the
    // last item and partition remember the job handed to the decoder.
    m_LastItem = m_CurrentItem;
    m_LastPartition = m_CurrentPartition;
    armEventReceive();
    setState(Playing);
    m_JobReplaced = false;
}

void DecoderControl::sendCommand(int32_t command, std::initializer_list<int32_t> args)
{
    qrn::common::ipc::RpcBuffer buffer(mdec::SMALL_REQUEST_SIZE);
    buffer.storeInt(command);
    for (int32_t arg : args) {
        buffer.storeInt(arg);
    }
    if (!ipc::send(m_Connection, buffer)) {
        trace(6, "sending command %d failed", command);
    }
}

void DecoderControl::armEventReceive()
{
    if (!m_Connection->asynchronousReceive(m_EventTransfer)) {
        trace(6, "receiving decoder events failed");
    }
}

void DecoderControl::eventReceived(const ipc::Transfer& transfer)
{
    if (transfer.getStatus() != ipc::Transfer::Finished || transfer.getLength() != sizeof(m_EventWord)) {
        // The decoder's end went away: nothing more will come.
        trace(6, "decoder event receive ended with status %d, length %u", static_cast<int>(transfer.getStatus()),
              transfer.getLength());
        return;
    }
    handleEvent(m_EventWord);
}

void DecoderControl::handleEvent(uint32_t event)
{
    // The top byte is the event class and the lower 24 bits its value: 0x05000123 splits into
    // class 5 and value 0x123.
    const uint32_t cls = event >> 24;
    const uint32_t value = event & 0xFFFFFFu;
    if (cls == mdec::ds_Stopped) {
        handleStop(static_cast<int32_t>(value));
        return;
    }
    // Outside Playing these events are dropped, so a track being muted or stopped no longer
    // reports times, but the receive is armed all the same; without that the closing ds_Stopped
    // would never be seen.
    if (m_State == Playing) {
        switch (cls) {
        case mdec::ds_PlayTime:
            m_Position = value;
            postMessage(MSG_PLAY_TIME, value);
            break;
        case mdec::ds_TotalTime:
        case mdec::ds_EstimatedTotalTime:
            m_Total = value;
            postMessage(MSG_TOTAL_TIME, value);
            break;
        case mdec::ds_TagsChanged:
        case mdec::ds_BufferState:
            // Queued with its class byte, while handleStop() queues the bare stop flag, so readers
            // of the queue meet both forms beside the ev_ codes.
            queueEvent(static_cast<int32_t>(event));
            break;
        case mdec::ds_Playing:
            queueEvent(static_cast<int32_t>(event));
            // The mute is released after ds_Playing, so the sound is asked back only once the new
            // track really runs.
            queueEvent(ev_MuteRelease);
            break;
        default:
            break;
        }
    }
    armEventReceive();
}

void DecoderControl::handleStop(int32_t flag)
{
    qrn::common::system::Thread::sleep(STOP_SETTLE_MS);
    switch (m_State) {
    case Playing:
        if (flag == mdec::sf_Requested) {
            // Only an answer to our own stop carries this flag.
            trace(6, "ds_Stopped(Playing) with sf_Requested - must not happen");
        }
        trace(3, "ds_Stopped(Playing)");
        // The resume record must be fetched while the semaphore is held; once it is released
        // another client may own the decoder. The receive is not armed again, since startJob()
        // does that for the next track.
        fetchResumeInfo();
        queueEvent(flag);
        releaseSemaphore();
        setState(Idle);
        break;
    case Stopping:
        // The track can end by itself just as the stop command goes out. That end carries another
        // flag and the answer to the command is still to come, so the receive is armed again and
        // the state kept; going idle here would leave the answer to hit the next job.
        if (flag != mdec::sf_Requested) {
            trace(3, "intermediate ds_Stopped(Stopping)");
            armEventReceive();
            break;
        }
        trace(3, "ds_Stopped(Stopping)");
        if (!m_JobReplaced) {
            fetchResumeInfo();
            queueEvent(flag);
        }
        releaseSemaphore();
        setState(Idle);
        break;
    case StoppingWantToPlay:
        if (flag != mdec::sf_Requested) {
            trace(3, "ds_Stopped(StoppingWantToPlay), got stopflag other than requested, waiting for sf_requested");
            armEventReceive();
            break;
        }
        trace(3, "ds_Stopped(StoppingWantToPlay)");
        // The semaphore is kept: the new job goes out at once.
        startJob();
        break;
    case Muting:
        trace(3, "ds_Stopped(Muting) - track ended before MM completed");
        if (!m_JobReplaced) {
            fetchResumeInfo();
            queueEvent(flag);
        }
        // Only the mute is left to wait for. No stop command was sent, so no further answer is due
        // and any flag is accepted as the end.
        setState(MutingStopped);
        releaseSemaphore();
        break;
    case MutingWantToPlay:
        trace(3, "ds_Stopped(MutingWantToPlay) - track ended before MM completed");
        // Neither a resume record nor an event here: m_Job already holds the next job, and reading
        // the old track's record would overwrite its resume position.
        setState(MutingStoppedWantToPlay);
        releaseSemaphore();
        break;
    case Idle:
    case IdleWantToPlay:
        logLevelColour(6, 2, "DecoderControl(%p): Decoder stopped(%s) - must not happen", static_cast<void*>(this),
                       stateName(m_State));
        break;
    default:
        trace(3, "Decoder stopped(%s) - must not happen", stateName(m_State));
        break;
    }
}

void DecoderControl::fetchResumeInfo()
{
    qrn::common::ipc::RpcBuffer request(mdec::RESUME_REQUEST_SIZE);
    request.storeInt(mdec::dc_GetResumeInfo);
    qrn::common::ipc::RpcBuffer reply;
    // Replay is cleared first, so a failed call or a rejected reply leaves the job without a
    // resume point rather than with an outdated one.
    m_Job.m_Flags &= ~mdec::DecoderJob::Replay;
    if (!ipc::call(m_Connection, request, reply)) {
        trace(6, "asking for the resume record failed");
        return;
    }
    if (m_Job.m_ResumeInfo.readReply(reply)) {
        m_Job.m_Flags |= mdec::DecoderJob::Replay;
    }
}

void DecoderControl::queueEvent(int32_t event)
{
    // The counters run freely and only their difference counts; cut to 16 bits, write 2 and read
    // 65534 give a level of 4. When the queue is full, the newest event is lost and the older ones
    // are kept.
    if (static_cast<uint16_t>(m_EventWrite - m_EventRead) >= EVENT_QUEUE_SIZE) {
        trace(4, "event queue full, event 0x%x dropped", static_cast<unsigned>(event));
        return;
    }
    m_Events[m_EventWrite % EVENT_QUEUE_SIZE] = event;
    ++m_EventWrite;
}

bool DecoderControl::getEvent(int32_t& event)
{
    if (m_EventWrite == m_EventRead) {
        return false;
    }
    event = m_Events[m_EventRead % EVENT_QUEUE_SIZE];
    ++m_EventRead;
    return true;
}

void DecoderControl::postMessage(int32_t kind, uint32_t value)
{
    Message message = {kind, m_CurrentPartition, static_cast<int32_t>(value), 0};
    m_MessageSink.post(message);
}

void DecoderControl::muteTimedOut(const ipc::Transfer& transfer)
{
    // A cancelled timer receive, or one that completes after the mute has ended, must not end
    // anything.
    if (transfer.getStatus() != ipc::Transfer::Finished || !isMuting(m_State)) {
        return;
    }
    trace(4, "MMComplete(%s) - no answer within %u ms, going on without it", stateName(m_State), MUTE_TIMEOUT_MS);
    decoderMicroMuteComplete();
}

void DecoderControl::decoderSetSpeed(int16_t speed)
{
    switch (m_State) {
    case Playing: {
        m_Job.m_Speed = speed;
        sendCommand(mdec::dc_SetSpeed, {speed});
        break;
    }
    // No command is sent for a waiting job; the speed goes out with the job in startJob(). In the
    // remaining states it is dropped, as the next decoderPlay() brings its own.
    case IdleWantToPlay:
    case StoppingWantToPlay:
    case MutingStoppedWantToPlay:
    case MutingWantToPlay:
        m_Job.m_Speed = speed;
        break;
    default:
        break;
    }
}

void DecoderControl::decoderSeek(int32_t seconds, int32_t milliseconds)
{
    if (m_State != Playing) {
        return;
    }
    sendCommand(mdec::dc_Seek, {seconds, milliseconds});
}

void DecoderControl::decoderSetLanguage(const std::string& language)
{
    if (m_Connection == nullptr) {
        return;
    }
    qrn::common::ipc::RpcBuffer buffer(mdec::PLAY_REQUEST_SIZE);
    buffer.storeInt(mdec::dc_SetLanguage);
    buffer.storeString(language);
    ipc::send(m_Connection, buffer);
}

void DecoderControl::decoderGetTags(qrn::media::demux::TrackMetadata& tags)
{
    if (m_State != Playing) {
        return;
    }
    qrn::common::ipc::RpcBuffer request(mdec::PLAY_REQUEST_SIZE);
    request.storeInt(mdec::dc_GetTags);
    qrn::common::ipc::RpcBuffer reply;
    if (ipc::call(m_Connection, request, reply) && reply.getSize() > 0) {
        tags.deserialize(reply);
    }
}

void DecoderControl::decoderGetInfo(qrn::common::ipc::RpcBuffer& out)
{
    // out stays as it was unless a long enough reply came, so the caller can tell from it that
    // there is nothing to report.
    if (m_State != Playing) {
        return;
    }
    qrn::common::ipc::RpcBuffer request(mdec::INFO_REQUEST_SIZE);
    request.storeInt(mdec::dc_GetInfo);
    qrn::common::ipc::RpcBuffer reply;
    if (!ipc::call(m_Connection, request, reply) || reply.getSize() < MIN_INFO_REPLY) {
        return;
    }
    for (int i = 0; i < 3; ++i) {
        out.storeInt(reply.getInt());
    }
    if (reply.getRemaining() > 0) {
        out.storeString(reply.getString());
    }
}

bool DecoderControl::getResumeInfo(mdec::ResumeInfo& out)
{
    // With a job waiting, m_Job is already the next one; fetching would overwrite its resume
    // record with that of the old track, so the stored record is returned as it is.
    if (m_State == Playing || m_State == Stopping || m_State == Muting) {
        fetchResumeInfo();
    }
    if (!m_Job.isReplay()) {
        return false;
    }
    out = m_Job.m_ResumeInfo;
    return true;
}

bool DecoderControl::isBusy() const
{
    return m_State != Idle && m_State != Stopping && m_State != Muting;
}

void DecoderControl::reset()
{
    // Forgets only the items and partitions; the state, the job with its resume record and the
    // queued events are kept.
    m_CurrentPartition = -1;
    m_LastPartition = -1;
    m_CurrentItem.reset();
    m_LastItem.reset();
}

}}}}
