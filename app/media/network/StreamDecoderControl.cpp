/*
 * Plays one track at a time on a decoder reached over an IPC connection and guarded by a semaphore
 * used as a mutex. A play waits for the mutex, sends the job and then follows the decoder's event
 * words. A stop first asks the listener for a micro-mute, unless suppressed, and sends the stop
 * command when the mute is complete. The owner's calls and the finished transfers passed to check
 * drive one state machine in m_State, while m_Job holds the current or the next job. attach must
 * come before play or stop.
 */
#include "app/media/network/StreamDecoderControl.h"

#include "common/errors/Assert.h"
#include "common/ipc/Ipc.h"
#include "lib/media/decoder/DecoderInfo.h"
#include "lib/media/decoder/DecoderProtocol.h"
#include "lib/media/demux/TrackMetadata.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

namespace ipc = qrn::common::ipc;
namespace mdec = qrn::media::decoder;
using qrn::common::ipc::RpcBuffer;

StreamDecoderControl::StreamDecoderControl(StreamDecoderControlListener& listener, const StreamUrlGate& gate)
    : Loggable("qrn.media.StreamDecoderControl", 0), m_Connection(nullptr), m_EventWord(0), m_Semaphore(nullptr),
      m_Timer(ipc::createTimer()), m_Listener(listener), m_Gate(gate),
      m_State(Idle), m_StopFlag(0), m_AudioStarted(false), m_NoAudio(false), m_Position(0), m_PlayTime(0)
{
    m_Job.m_Speed = mdec::SPEED_NORMAL;
    // Each event is one 32-bit word received straight into m_EventWord, so the word has to be read
    // out before the next wait is armed. The mutex and timer transfers carry no data; only their
    // completion counts.
    m_EventTransfer.init(&m_EventWord, sizeof m_EventWord);
    m_SemaphoreTransfer.init(nullptr, 0);
    m_TimerTransfer.init(nullptr, 0);
}

// Neither stops the decoder nor gives back the mutex: the task has ended.
StreamDecoderControl::~StreamDecoderControl()
{
    // Only in Waiting is a settle timer wait pending, and it has to be withdrawn before the timer
    // object is unlinked.
    if (m_State == Waiting) {
        cancelSettleTimer();
    }
    m_AudioBound.stop();
    ipc::unlinkObject(m_Timer);
}

const char* StreamDecoderControl::stateName(State state)
{
    static const char* const names[] = {"Idle",
                                        "IdleWantToPlay",
                                        "Playing",
                                        "Stopping",
                                        "StoppingWantToPlay",
                                        "StoppingOther",
                                        "MutingStopped",
                                        "MutingStoppedWantToPlay",
                                        "MutingStoppedOther",
                                        "Muting",
                                        "MutingWantToPlay",
                                        "MutingOther",
                                        "Waiting"};
    // The value indexes the table, so the names must stay in the order of the State enumerators.
    // The unsigned cast turns a negative value into a huge one, so it ends as "?" just like 13 and
    // above.
    return static_cast<unsigned>(state) < sizeof names / sizeof names[0] ? names[state] : "?";
}

void StreamDecoderControl::attach(ipc::Object* conn, ipc::Object* sem)
{
    QRN_ASSERT_FATAL(conn != NULL);
    QRN_ASSERT_FATAL(sem != NULL);
    // The two objects may only be set while nothing runs on them. They are borrowed: the
    // destructor unlinks the timer alone.
    QRN_ASSERT_FATAL(m_State == Idle);
    m_Connection = conn;
    m_Semaphore = sem;
}

// In Idle the stored job goes on to wait for the mutex; while an older track is still being muted
// or stopped it stays in m_Job, and the state name records that it is due. No failure is reported
// from inside this call: a refused location also comes back later, through the settle timer and
// decoderStopped.
void StreamDecoderControl::play(TaskContext&, const std::string& url, int32_t fileType, int32_t flags,
                                const mdec::ResumeInfo& resumeInfo, int16_t speed)
{
    QRN_ASSERT_FATAL(m_Connection != 0);
    QRN_ASSERT_FATAL(m_Semaphore != 0);
    m_Job.m_Flags = flags | mdec::DecoderJob::ReadTag;
    m_Job.m_FileType = fileType;
    m_Job.m_Speed = speed;
    m_Job.m_FileName = url;
    m_Job.m_Reserved = 0;
    // With Replay set, the reported position starts where the record left off, so 12500 ms gives
    // 12, until the first play-time event replaces it. Without Replay it starts at 0.
    m_Job.m_ResumeInfo = resumeInfo;
    // Word 1 of the resume record is the resume position in milliseconds.
    m_Position = (flags & mdec::DecoderJob::Replay) != 0 ? static_cast<uint32_t>(resumeInfo.getWord(1)) / 1000 : 0;
    m_PlayTime = 0;

    if (m_State == Playing) {
        logLevel(6, "%p->play(Playing) - invalid", static_cast<void*>(this));
        return;
    }
    logLevel(3, "%p->play(%s)", static_cast<void*>(this), name());
    switch (m_State) {
    case Waiting:
        // The pending decoderStopped of the last track is dropped.
        cancelSettleTimer();
        [[fallthrough]];
    case Idle:
        // Checked here so that a refused location does not wait for the mutex first. Jobs queued
        // behind a stop or a mute skip this check and are caught by the one in sendJobOrRefuse.
        if (!m_Gate.accepts(url)) {
            refuse();
            break;
        }
        armMutexWait();
        m_State = IdleWantToPlay;
        break;
    case Stopping:
    case StoppingOther:
        // The new job follows the stop: a failure of the old one is moot.
        m_NoAudio = false;
        m_State = StoppingWantToPlay;
        break;
    case MutingStopped:
    case MutingStoppedOther:
        // The old track ended during its mute and the mutex was given back then, so the new job
        // waits for MMComplete, which asks for the mutex again.
        m_State = MutingStoppedWantToPlay;
        break;
    case Muting:
    case MutingOther:
        m_State = MutingWantToPlay;
        break;
    default:
        // A waiting job is replaced by the new one.
        break;
    }
}

// Stopping a sounding track takes several steps: Playing, then Muting until MMComplete, then
// Stopping until the decoder answers with sf_Requested, then Idle. With suppressMute the Muting
// step is left out, also when a mute is already under way. A stop that ends this way is not
// reported through decoderStopped.
void StreamDecoderControl::stop(TaskContext& context, bool suppressMute)
{
    QRN_ASSERT_FATAL(m_Connection != NULL);
    QRN_ASSERT_FATAL(m_Semaphore != NULL);
    void* self = static_cast<void*>(this);
    const int suppressed = suppressMute ? 1 : 0;
    switch (m_State) {
    case Playing:
        m_AudioBound.stop();
        if (suppressMute) {
            logLevel(3, "%p->stop(Playing) - suppressing mute", self);
            sendCommand(mdec::dc_Stop, 0, 0, 0);
            m_State = Stopping;
        } else {
            logLevel(3, "%p->stop(Playing) - requesting mute", self);
            // Set before the listener is called, so that an MMComplete arriving from within the
            // request already finds Muting.
            m_State = Muting;
            m_Listener.microMuteRequest(context, 1);
        }
        break;
    case IdleWantToPlay:
        logLevel(3, "%p->stop(IdleWantToPlay)", self);
        withdrawMutexWait();
        m_State = Idle;
        break;
    case Stopping:
        logLevel(3, "%p->stop(Stopping) - suppressed=%i, already stopping, so no change there", self, suppressed);
        // Asked for now: the stop ends as requested, not as unplayable.
        m_NoAudio = false;
        break;
    case StoppingWantToPlay:
        logLevel(3, "%p->stop(StoppingWantToPlay) - suppressed=%i", self, suppressed);
        // The waiting job is dropped, but m_Job has already been overwritten with it. The Other
        // states remember this: the stop must still be awaited, yet no resume record may be
        // fetched for m_Job.
        m_State = StoppingOther;
        break;
    case StoppingOther:
        logLevel(3, "%p->stop(StoppingOther) - suppressed=%i", self, suppressed);
        break;
    case MutingStopped:
    case MutingStoppedOther:
        if (suppressMute) {
            logLevel(3, "%p->stop(%s) without MM - going to idle", self, name());
            // Track and mutex are already gone, so there is nothing left to wait for. The mute
            // completion that may still come finds Idle and does nothing.
            m_State = Idle;
        } else {
            logLevel(3, "%p->stop(%s) - already stopped, so no change here", self, name());
        }
        break;
    case MutingStoppedWantToPlay:
        logLevel(3, "%p->stop(MutingStoppedWantToPlay) - suppressed=%i", self, suppressed);
        m_State = suppressMute ? Idle : MutingStoppedOther;
        break;
    case Muting:
    case MutingOther:
        if (suppressMute) {
            logLevel(3, "%p->stop(%s) - MicroMute suppressed, sending StopCommand to player", self, name());
            sendCommand(mdec::dc_Stop, 0, 0, 0);
            m_State = m_State == Muting ? Stopping : StoppingOther;
        } else {
            logLevel(3, "%p->stop(%s) - MicroMute requested but already ongoing, so no change there", self, name());
        }
        break;
    case MutingWantToPlay:
        if (suppressMute) {
            logLevel(3, "%p->stop(MutingWantToPlay) - MicroMute suppressed, sending StopCommand to player", self);
            sendCommand(mdec::dc_Stop, 0, 0, 0);
            m_State = StoppingOther;
        } else {
            logLevel(3, "%p->stop(MutingWantToPlay)", self);
            m_State = MutingOther;
        }
        break;
    case Idle:
    // In Waiting the settle timer keeps running, so decoderStopped is still delivered after this
    // stop.
    case Waiting:
        logLevel(3, "%p->stop(%s)", self, name());
        break;
    }
}

// Continues what stop began once the micro-mute is done: if the track still runs the stop command
// goes out now, and if it ended meanwhile the control goes idle or starts the queued job. A
// completion in the remaining states is only logged, because a suppressed stop may have moved on
// without waiting for it.
void StreamDecoderControl::MMComplete(TaskContext&)
{
    void* self = static_cast<void*>(this);
    switch (m_State) {
    case Muting:
        logLevel(3, "%p->MMComplete(Muting) - stopping now", self);
        sendCommand(mdec::dc_Stop, 0, 0, 0);
        m_State = Stopping;
        break;
    case MutingWantToPlay:
    case MutingOther:
        logLevel(3, "%p->MMComplete(%s)", self, name());
        sendCommand(mdec::dc_Stop, 0, 0, 0);
        m_State = m_State == MutingWantToPlay ? StoppingWantToPlay : StoppingOther;
        break;
    case MutingStopped:
        logLevel(3, "%p->MMComplete(MutingStopped) - back to idle", self);
        m_State = Idle;
        break;
    case MutingStoppedOther:
        logLevel(3, "%p->MMComplete(MutingStoppedOther)", self);
        m_State = Idle;
        break;
    case MutingStoppedWantToPlay:
        logLevel(3, "%p->MMComplete(MutingStoppedWantToPlay) - start playing new stuff", self);
        // handleStopped released the mutex when the track ended during the mute, so it has to be
        // acquired anew before the queued job can go out.
        armMutexWait();
        m_State = IdleWantToPlay;
        break;
    case IdleWantToPlay:
    case Playing:
        logLevel(3, "%p->MMComplete(%s) - and nothing happens!", self, name());
        break;
    case Idle:
    case Stopping:
    case StoppingWantToPlay:
    case StoppingOther:
    case Waiting:
        logLevel(3, "%p->MMComplete(%s) - and nothing happens", self, name());
        break;
    }
}

// Finds the owner of a finished transfer by its address. True means it belonged to this control,
// even if the current state then ignored it; false leaves it for the caller to place elsewhere.
bool StreamDecoderControl::check(TaskContext& context, const ipc::Transfer* transfer)
{
    if (transfer == &m_SemaphoreTransfer) {
        mutexGranted(context);
        return true;
    }
    if (transfer == &m_TimerTransfer) {
        settled(context);
        return true;
    }
    if (transfer == &m_EventTransfer) {
        eventReceived(context);
        return true;
    }
    if (m_AudioBound.expired(transfer)) {
        audioBoundExpired();
        return true;
    }
    return false;
}

void StreamDecoderControl::mutexGranted(TaskContext&)
{
    // After a stop the state is no longer IdleWantToPlay, and withdrawMutexWait has already dealt
    // with giving back the grant, so a late completion must not release it again.
    if (m_State != IdleWantToPlay) {
        return;
    }
    logLevel(3, "%p->mutex(IdleWantToPlay)", static_cast<void*>(this));
    if (m_SemaphoreTransfer.getStatus() != ipc::Transfer::Finished) {
        // Without the mutex the job cannot go out: it ends as unplayable.
        logLevel(5, "%p->mutex(IdleWantToPlay) - waiting for the decoder mutex failed (status %d)",
                 static_cast<void*>(this), static_cast<int>(m_SemaphoreTransfer.getStatus()));
        startSettleTimer(mdec::sf_Error);
        m_State = Waiting;
        return;
    }
    // On false the mutex is already released and the state is Waiting, so nothing more may be done
    // here.
    if (sendJobOrRefuse()) {
        // One event wait is kept pending from here on: eventReceived renews it after each event
        // except ds_Stopped, where handleStopped decides whether more is to come.
        armEventWait();
        m_State = Playing;
        jobSent();
    }
}

void StreamDecoderControl::settled(TaskContext& context)
{
    if (m_State != Waiting) {
        return;
    }
    logLevel(3, "%p->timer(Waiting)", static_cast<void*>(this));
    // Set before the callback, so that a listener which starts the next track from within
    // decoderStopped finds Idle and its new state is not overwritten afterwards.
    m_State = Idle;
    m_Listener.decoderStopped(context, m_StopFlag);
}

void StreamDecoderControl::eventReceived(TaskContext& context)
{
    if (m_EventTransfer.getStatus() != ipc::Transfer::Finished || m_EventTransfer.getLength() != sizeof m_EventWord) {
        // The decoder's end went away or sent something that is no event:
        // nothing more can come.
        logLevel(6, "%p->event(%s) - receive ended with status %d, %u bytes", static_cast<void*>(this), name(),
                 static_cast<int>(m_EventTransfer.getStatus()), m_EventTransfer.getLength());
        return;
    }
    // The top byte is the event class, the lower 24 bits its value: 0x0500012C is class 5 with
    // value 300. Both are copied out before armEventWait lets the next event overwrite the word.
    const uint32_t cls = m_EventWord >> 24;
    const uint32_t value = m_EventWord & 0xFFFFFFu;
    if (cls == mdec::ds_Stopped) {
        handleStopped(context, static_cast<int32_t>(value));
        return;
    }
    // Renewed before the state is tested, because while muting or stopping the decoder's stop
    // event must still get through, although other events are then no longer passed on.
    armEventWait();
    if (m_State != Playing) {
        return;
    }
    switch (cls) {
    case mdec::ds_PlayTime:
        m_Position = value;
        m_Listener.positionChanged(context, value);
        break;
    case mdec::ds_TotalTime:
    case mdec::ds_EstimatedTotalTime:
        m_PlayTime = value;
        m_Listener.playTimeChanged(context, value);
        break;
    case mdec::ds_TagsChanged:
        m_Listener.tagsAvailable(context);
        break;
    case mdec::ds_Playing:
        m_AudioStarted = true;
        m_AudioBound.stop();
        m_Listener.playingStarted(context);
        // The listener may have stopped the track from within playingStarted; lifting the mute
        // then would work against the mute that stop has just requested.
        if (m_State == Playing) {
            m_Listener.microMuteRequest(context, 0);
        }
        break;
    case mdec::ds_BufferState:
        m_Listener.bufferStateChanged(context, value != 0 ? 1 : 0);
        break;
    case mdec::ds_ReadProgress:
        readProgress();
        break;
    case mdec::ds_Starved:
        m_Listener.audioStarved(context, value != 0);
        break;
    default:
        break;
    }
}

void StreamDecoderControl::handleStopped(TaskContext&, int32_t flag)
{
    void* self = static_cast<void*>(this);
    // sf_Requested marks the answer to our own dc_Stop. Each place that sends dc_Stop moves on to
    // one of the Stopping states, so this flag in Playing or in a Muting state means the
    // bookkeeping is broken.
    const bool requested = flag == mdec::sf_Requested;
    switch (m_State) {
    case Playing:
        logLevel(3, "%p->Stopped(Playing)", self);
        m_AudioBound.stop();
        if (requested) {
            qrn::common::errors::assertFatal("arg != mdec::sf_Requested", "check", __FILE__, __LINE__);
        }
        // Asked while the mutex is still held, since after the release another holder may put the
        // decoder to work on its own job.
        queryResumeInfo();
        releaseMutex();
        startSettleTimer(flag);
        m_State = Waiting;
        break;
    case Stopping:
    case StoppingWantToPlay:
    case StoppingOther:
        if (!requested) {
            // The track ended before the stop took effect; its answer follows.
            logLevel(3, "%p->Stopped(%s) - intermediate", self, name());
            armEventWait();
            break;
        }
        logLevel(3, "%p->Stopped(%s)", self, name());
        if (m_State == StoppingWantToPlay) {
            // The mutex stays held: the new job goes out at once.
            if (sendJobOrRefuse()) {
                armEventWait();
                m_State = Playing;
                jobSent();
            }
            break;
        }
        if (m_State == Stopping && m_NoAudio) {
            // Ends like a track the decoder could not play.
            logLevel(3, "%p->Stopped(Stopping) - no audio, the track is unplayable", self);
            m_NoAudio = false;
            // getResumeInfo may have set Replay while the stop was pending. A track that never
            // sounded must not be offered for resuming.
            m_Job.m_Flags &= ~mdec::DecoderJob::Replay;
            releaseMutex();
            startSettleTimer(mdec::sf_Error);
            m_State = Waiting;
            break;
        }
        // Only in Stopping does m_Job still describe the track that just ended. In StoppingOther a
        // later play has replaced it, and the record would be attached to the wrong job.
        if (m_State == Stopping) {
            queryResumeInfo();
        }
        releaseMutex();
        m_State = Idle;
        break;
    case Muting:
    case MutingWantToPlay:
    case MutingOther:
        logLevel(3, "%p->Stopped(%s) - track ended before MM completed", self, name());
        if (requested) {
            qrn::common::errors::assertFatal("arg != mdec::sf_Requested", "check", __FILE__, __LINE__);
        }
        // Only plain Muting still has the ended track in m_Job; in the other two a newer play has
        // overwritten it.
        if (m_State == Muting) {
            queryResumeInfo();
        }
        m_State = m_State == Muting ? MutingStopped : m_State == MutingWantToPlay ? MutingStoppedWantToPlay
                                                                                   : MutingStoppedOther;
        releaseMutex();
        break;
    case Idle:
    case IdleWantToPlay:
        logLevelColour(6, 2, "%p->Stopped(%s) - must not happen", self, name());
        mustNotHappen();
    case MutingStopped:
    case MutingStoppedWantToPlay:
    case MutingStoppedOther:
    case Waiting:
        logLevel(3, "%p->Stopped(%s) - must not happen", self, name());
        mustNotHappen();
    }
}

void StreamDecoderControl::jobSent()
{
    m_AudioStarted = false;
    m_NoAudio = false;
    // A job sent with speed 0 is paused and may stay silent for any time, so its bound starts only
    // when setSpeed sets it going.
    if (m_Job.m_Speed != 0) {
        m_AudioBound.start(m_NoAudioMs);
    }
}

// The server answered the opening's reads: the job is no dripping stream
// yet, and gets the whole bound again from here.
void StreamDecoderControl::readProgress()
{
    if (m_AudioStarted || m_Job.m_Speed == 0)
        return;
    logLevel(2, "%p->reads answered - the no-audio bound starts again", static_cast<void*>(this));
    m_AudioBound.start(m_NoAudioMs);
}

// Nothing sounds yet, so the stop goes out without a micro-mute.
void StreamDecoderControl::audioBoundExpired()
{
    if (m_State != Playing || m_AudioStarted) {
        return;
    }
    logLevel(5, "%p->no audio within %u ms of '%s' - stopping it as unplayable", static_cast<void*>(this),
             m_NoAudioMs, m_Job.m_FileName.c_str());
    sendCommand(mdec::dc_Stop, 0, 0, 0);
    // Makes handleStopped treat the answer to this stop as an unplayable track, which reaches the
    // listener as decoderStopped with sf_Error. A stop or play arriving before that answer clears
    // the mark, and the track then ends as an ordinary requested stop.
    m_NoAudio = true;
    m_State = Stopping;
}

// No event wait is armed in these states, so a stop event there means the
// control's bookkeeping is broken.
void StreamDecoderControl::mustNotHappen()
{
    qrn::common::errors::assertFatal("0", "check", __FILE__, __LINE__);
}

// Must be called with the mutex held. On true the mutex stays held, and the caller arms the event
// wait, enters Playing and calls jobSent; on false the mutex has been given back and the settle
// timer runs.
bool StreamDecoderControl::sendJobOrRefuse()
{
    if (!m_Gate.accepts(m_Job.m_FileName)) {
        releaseMutex();
        refuse();
        return false;
    }
    RpcBuffer command(mdec::PLAY_REQUEST_SIZE);
    command.storeInt(mdec::dc_Play);
    m_Job.serialize(command);
    if (!ipc::send(m_Connection, command)) {
        logLevel(6, "%p->play command could not be sent", static_cast<void*>(this));
    }
    return true;
}

// A location the decoder must not open ends like one it could not play.
void StreamDecoderControl::refuse()
{
    logLevel(5, "%p->refused '%s': only http://A.B.C.D:PORT/ locations of other hosts are played",
             static_cast<void*>(this), m_Job.m_FileName.c_str());
    startSettleTimer(mdec::sf_Error);
    m_State = Waiting;
}

// The grant arrives later through check as m_SemaphoreTransfer and is acted on in mutexGranted.
void StreamDecoderControl::armMutexWait()
{
    if (!m_Semaphore->asynchronousReceive(m_SemaphoreTransfer)) {
        logLevel(6, "%p->waiting for the decoder mutex failed", static_cast<void*>(this));
    }
}

// A grant that had completed but was not yet returned by the wait is given
// back by the cancel itself (the nestable semaphore undoes it); only a grant
// that the wait already returned is ours to release.
void StreamDecoderControl::withdrawMutexWait()
{
    if (!m_Semaphore->cancel(m_SemaphoreTransfer) && m_SemaphoreTransfer.getStatus() == ipc::Transfer::Finished) {
        releaseMutex();
    }
}

void StreamDecoderControl::releaseMutex()
{
    if (!ipc::releaseSemaphore(m_Semaphore)) {
        logLevel(6, "%p->releasing the decoder mutex was refused", static_cast<void*>(this));
    }
}

void StreamDecoderControl::armEventWait()
{
    if (!m_Connection->asynchronousReceive(m_EventTransfer)) {
        logLevel(6, "%p->receiving decoder events failed", static_cast<void*>(this));
    }
}

// The flag is kept for decoderStopped, which settled calls when the timer runs out. The caller
// must enter Waiting afterwards, since settled ignores the timer in any other state.
void StreamDecoderControl::startSettleTimer(int32_t stopFlag)
{
    m_StopFlag = stopFlag;
    // The same transfer is used for each wait, so one that is still pending is withdrawn before it
    // is queued again.
    m_Timer->cancel(m_TimerTransfer);
    ipc::setTimer(m_Timer, SETTLE_MS, false);
    m_Timer->asynchronousReceive(m_TimerTransfer);
}

void StreamDecoderControl::cancelSettleTimer()
{
    ipc::stopTimer(m_Timer);
    m_Timer->cancel(m_TimerTransfer);
}

// Only as many arguments as argumentCount says are written: a stop with 0 is the command word
// alone, a seek with 2 is three words. It does not wait for an answer; what follows from the
// command arrives as events.
void StreamDecoderControl::sendCommand(int32_t command, int32_t first, int32_t second, int argumentCount)
{
    RpcBuffer buffer(mdec::SMALL_REQUEST_SIZE);
    buffer.storeInt(command);
    if (argumentCount > 0) {
        buffer.storeInt(first);
    }
    if (argumentCount > 1) {
        buffer.storeInt(second);
    }
    if (!ipc::send(m_Connection, buffer)) {
        logLevel(6, "%p->command %d could not be sent", static_cast<void*>(this), command);
    }
}

// After a stop the job carries where its track was left, so that playing
// the same job again with Replay resumes there.
void StreamDecoderControl::queryResumeInfo()
{
    RpcBuffer request(mdec::RESUME_REQUEST_SIZE);
    request.storeInt(mdec::dc_GetResumeInfo);
    RpcBuffer reply;
    // Cleared before asking, so that after a failed call or an unreadable reply the job does not
    // claim a resume position it has not got.
    m_Job.m_Flags &= ~mdec::DecoderJob::Replay;
    if (!ipc::call(m_Connection, request, reply, CALL_TIMEOUT_MS)) {
        logLevel(6, "%p->asking for the resume record failed", static_cast<void*>(this));
        return;
    }
    if (reply.getSize() > 0 && m_Job.m_ResumeInfo.readReply(reply)) {
        m_Job.m_Flags |= mdec::DecoderJob::Replay;
    }
}

void StreamDecoderControl::getPosition(TaskContext&, uint32_t& position, uint32_t& playTime) const
{
    position = m_Position;
    playTime = m_PlayTime;
}

// In these three states m_Job is the track the decoder still holds, so a fresh record is fetched
// with a blocking call. Otherwise the stored one is used: the record from the last stop or, for a
// queued job, the one passed to play with Replay. Without Replay, out is left untouched.
bool StreamDecoderControl::getResumeInfo(TaskContext&, mdec::ResumeInfo& out)
{
    if (m_State == Playing || m_State == Stopping || m_State == Muting) {
        queryResumeInfo();
    }
    if ((m_Job.m_Flags & mdec::DecoderJob::Replay) == 0) {
        return false;
    }
    out = m_Job.m_ResumeInfo;
    return true;
}

// True only says that a track is playing. If the decoder does not answer or answers with nothing,
// tags keeps what the caller had in it.
bool StreamDecoderControl::getTags(TaskContext&, qrn::media::demux::TrackMetadata& tags)
{
    if (m_State != Playing) {
        return false;
    }
    RpcBuffer request(mdec::PLAY_REQUEST_SIZE);
    request.storeInt(mdec::dc_GetTags);
    RpcBuffer reply;
    if (ipc::call(m_Connection, request, reply, CALL_TIMEOUT_MS) && reply.getSize() > 0) {
        tags.deserialize(reply);
    }
    return true;
}

// Copies three integers and, if the reply goes on, a string. In any state but Playing, and after a
// failed call or a reply that is too short, out gets nothing at all, so the caller never passes on
// half a record.
void StreamDecoderControl::getDecoderInfo(TaskContext&, RpcBuffer& out)
{
    if (m_State != Playing) {
        return;
    }
    RpcBuffer request(mdec::INFO_REQUEST_SIZE);
    request.storeInt(mdec::dc_GetInfo);
    RpcBuffer reply;
    if (!ipc::call(m_Connection, request, reply, CALL_TIMEOUT_MS) ||
        reply.getSize() < mdec::DecoderInfo::MIN_REPLY_SIZE) {
        return;
    }
    for (int i = 0; i < 3; ++i) {
        out.storeInt(reply.getInt());
    }
    if (reply.getRemaining() > 0) {
        out.storeString(reply.getString());
    }
}

bool StreamDecoderControl::seek(TaskContext&, int32_t position, int32_t secondWord)
{
    if (m_State != Playing) {
        return false;
    }
    // m_Position is not changed here; it follows with the decoder's next play-time event.
    sendCommand(mdec::dc_Seek, position, secondWord, 2);
    return true;
}

void StreamDecoderControl::setSpeed(TaskContext&, int16_t speed)
{
    switch (m_State) {
    case Playing:
        // Kept in the job as well as sent, because readProgress looks at the job's speed to tell
        // whether the no-audio bound applies.
        m_Job.m_Speed = speed;
        sendCommand(mdec::dc_SetSpeed, speed, 0, 1);
        if (!m_AudioStarted) {
            // A paused job has no bound; one that goes on gets it afresh.
            if (speed == 0) {
                m_AudioBound.stop();
            } else {
                m_AudioBound.start(m_NoAudioMs);
            }
        }
        break;
    case IdleWantToPlay:
    case StoppingWantToPlay:
    case MutingStoppedWantToPlay:
    case MutingWantToPlay:
        // The job has not gone out yet, so the new speed simply travels with it when
        // sendJobOrRefuse serializes it.
        m_Job.m_Speed = speed;
        break;
    default:
        break;
    }
}

// Sent whatever the state and without holding the mutex, unlike seek and setSpeed, which address a
// playing track.
void StreamDecoderControl::setLanguage(TaskContext&, const std::string& language)
{
    RpcBuffer buffer(mdec::PLAY_REQUEST_SIZE);
    buffer.storeInt(mdec::dc_SetLanguage);
    buffer.storeString(language);
    if (!ipc::send(m_Connection, buffer)) {
        logLevel(6, "%p->command %d could not be sent", static_cast<void*>(this), mdec::dc_SetLanguage);
    }
}

}}}}
