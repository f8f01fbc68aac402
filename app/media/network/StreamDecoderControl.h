// The network source's client of the shared audio decoder: a state machine
// of 13 states that takes the decoder mutex "qrn.media.decoder.mutex" before
// it sends a play command on "qrn.media.decoder.player", turns the decoder's
// status events into listener calls, asks the application for a micro-mute
// before it stops a playing stream (unless the caller suppresses it), and
// holds the mutex until the decoder has reported the stop of its job.
//
// It never blocks on the decoder's progress: the mutex wait, the event
// receive and a 75 ms settle timer are asynchronous transfers whose
// completions come back through the network task's wait loop (check).
// Every location passes the StreamUrlGate before it reaches the decoder; a
// refused one ends like a track the decoder could not play (stop flag 2).
// So does a job whose audio has not started NO_AUDIO_MS after it was sent
// or after the decoder last said that its reads were answered
// (ds_ReadProgress): a server that answers but sends nothing playable, or
// drips its bytes, is stopped without a micro-mute, as nothing sounds, and
// the requested stop reaches the listener as stop flag 2; a server that
// answers every read, however slowly, is waited for. The bound is kept here
// rather than in the decoder because it is the network source's: a local
// file opens at once or fails, and a paused job (speed 0) has no bound.
// Once the audio started, the decoder's word that it ran dry waiting for
// data (ds_Starved) goes to the listener.
//
// Used by the network task (attach, check, MMComplete, queries), the stream
// player (play, stop, seek, speed) and the AVTransport logic (tags), all on
// the network task's thread; there is no lock.
#pragma once

#include <cstdint>
#include <string>

#include "app/media/common/task/Timer.h"
#include "app/media/network/StreamDecoderControlListener.h"
#include "app/media/network/StreamUrlGate.h"
#include "app/media/network/TaskContext.h"
#include "common/ipc/Object.h"
#include "common/ipc/RpcBuffer.h"
#include "common/ipc/Transfer.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/decoder/DecoderJob.h"
#include "lib/media/decoder/ResumeInfo.h"

namespace qrn { namespace media { namespace demux {
class TrackMetadata;
}}}

namespace qrn { namespace halden2 { namespace media { namespace network {

class StreamDecoderControl : public qrn::media::common::Loggable {
public:
    enum State {
        Idle = 0,
        IdleWantToPlay = 1,
        Playing = 2,
        Stopping = 3,
        StoppingWantToPlay = 4,
        StoppingOther = 5,
        MutingStopped = 6,
        MutingStoppedWantToPlay = 7,
        MutingStoppedOther = 8,
        Muting = 9,
        MutingWantToPlay = 10,
        MutingOther = 11,
        Waiting = 12,
    };

    // The pause between a track's own end and the listener's decoderStopped.
    static constexpr uint32_t SETTLE_MS = 75;
    // Limit of the calls to the decoder (resume record, tags, information).
    static constexpr uint32_t CALL_TIMEOUT_MS = 5000;
    // How long a job that is not paused may go without starting its audio
    // and without an answer to its reads.
    static constexpr uint32_t NO_AUDIO_MS = 10000;

    StreamDecoderControl(StreamDecoderControlListener& listener, const StreamUrlGate& gate);
    ~StreamDecoderControl() override;

    StreamDecoderControl(const StreamDecoderControl&) = delete;
    StreamDecoderControl& operator=(const StreamDecoderControl&) = delete;

    // The decoder's player end and mutex (neither owned). Only in Idle.
    void attach(qrn::common::ipc::Object* connection, qrn::common::ipc::Object* semaphore);

    void play(TaskContext& context, const std::string& url, int32_t fileType, int32_t flags,
              const qrn::media::decoder::ResumeInfo& resumeInfo, int16_t speed);
    void stop(TaskContext& context, bool suppressMute);
    // The application's confirmation that the micro-mute is in place.
    void MMComplete(TaskContext& context);
    // True when the transfer was the mutex grant, a decoder event, the
    // settle timer or the no-audio bound; it is then handled.
    bool check(TaskContext& context, const qrn::common::ipc::Transfer* transfer);

    void getPosition(TaskContext& context, uint32_t& position, uint32_t& playTime) const;
    bool getResumeInfo(TaskContext& context, qrn::media::decoder::ResumeInfo& out);
    bool getTags(TaskContext& context, qrn::media::demux::TrackMetadata& tags);
    void getDecoderInfo(TaskContext& context, qrn::common::ipc::RpcBuffer& out);
    bool seek(TaskContext& context, int32_t position, int32_t secondWord);
    void setSpeed(TaskContext& context, int16_t speed);
    void setLanguage(TaskContext& context, const std::string& language);

    State getState() const { return m_State; }
    // The no-audio bound (NO_AUDIO_MS; tests shorten it). For the next job.
    void setNoAudioBound(uint32_t milliseconds) { m_NoAudioMs = milliseconds; }
    // The stop flag of the last end the control did not ask for.
    int32_t getStopFlag() const { return m_StopFlag; }
    const qrn::media::decoder::DecoderJob& getJob() const { return m_Job; }
    static const char* stateName(State state);

private:
    const char* name() const { return stateName(m_State); }
    void mutexGranted(TaskContext& context);
    void settled(TaskContext& context);
    void eventReceived(TaskContext& context);
    void handleStopped(TaskContext& context, int32_t flag);
    // The job went out: the no-audio bound starts unless it is paused.
    void jobSent();
    void audioBoundExpired();
    void readProgress();
    [[noreturn]] void mustNotHappen();

    // Sends the job when the gate lets its location through, else ends it
    // as refused. Returns whether it was sent.
    bool sendJobOrRefuse();
    void refuse();
    void armMutexWait();
    void withdrawMutexWait();
    void releaseMutex();
    void armEventWait();
    void startSettleTimer(int32_t stopFlag);
    void cancelSettleTimer();
    void sendCommand(int32_t command, int32_t first, int32_t second, int argumentCount);
    void queryResumeInfo();

    qrn::common::ipc::Object* m_Connection;
    qrn::common::ipc::Transfer m_EventTransfer;
    uint32_t m_EventWord;
    qrn::common::ipc::Object* m_Semaphore;
    qrn::common::ipc::Transfer m_SemaphoreTransfer;
    qrn::common::ipc::Object* m_Timer;
    qrn::common::ipc::Transfer m_TimerTransfer;
    // The no-audio bound of the sent job.
    qrn::halden2::media::common::Timer m_AudioBound;
    StreamDecoderControlListener& m_Listener;
    const StreamUrlGate& m_Gate;
    State m_State;
    qrn::media::decoder::DecoderJob m_Job;
    int32_t m_StopFlag;
    // The sent job's audio has started (ds_Playing).
    bool m_AudioStarted;
    // The stop under way is the no-audio bound's: its answer ends the
    // track as unplayable.
    bool m_NoAudio;
    uint32_t m_NoAudioMs = NO_AUDIO_MS;
    uint32_t m_Position;
    uint32_t m_PlayTime;
};

}}}}
