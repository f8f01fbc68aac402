// The file-system player's client of the shared decoder thread. Several
// clients (the disc, card and USB players and the network task) share the
// one decoder; a client may use it only while it holds the nestable
// semaphore "qrn.media.decoder.mutex", which it takes when it wants to play
// and gives back when the decoder reports the end of its job. After it sent
// a stop it keeps the semaphore until the decoder's answering stop
// (sf_Requested) arrived, so that no stop of its job reaches the next client.
//
// It keeps the current job with its resume record, asks the application for
// a short micro-mute before it stops a playing file (and stops anyway when
// the answer does not come within MUTE_TIMEOUT_MS), turns the decoder's
// events into a small queue of events for the player and into the position
// and length messages (11, 12) for the application.
//
// Everything runs on the device task's thread; the completions of the
// semaphore wait, the event receive and the mute timer reach decoderCheck
// from the task's wait loop.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "app/media/common/task/MessageQueue.h"
#include "common/ipc/Object.h"
#include "common/ipc/RpcBuffer.h"
#include "common/ipc/Transfer.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/decoder/DecoderJob.h"
#include "lib/media/decoder/DecoderProtocol.h"
#include "lib/media/decoder/ResumeInfo.h"
#include "lib/media/playlist/ItemRef.h"

namespace qrn { namespace media { namespace demux {
class TrackMetadata;
}}}

namespace qrn { namespace halden2 { namespace media { namespace common {

class DecoderControl : public qrn::media::common::Loggable {
public:
    enum State {
        Idle = 0,
        IdleWantToPlay = 1,
        Playing = 2,
        Stopping = 3,
        StoppingWantToPlay = 4,
        MutingStopped = 5,
        MutingStoppedWantToPlay = 6,
        Muting = 7,
        MutingWantToPlay = 8,
    };

    // Events for the player besides the decoder's own.
    static constexpr int32_t ev_PlayCancelled = 4;
    static constexpr int32_t ev_MuteRequest = 0x7000000;
    static constexpr int32_t ev_MuteRelease = 0x7000001;

    static constexpr uint16_t EVENT_QUEUE_SIZE = 16;
    // A stop event is acted on only after this pause.
    static constexpr uint32_t STOP_SETTLE_MS = 75;
    // How long a micro-mute may take before the stop goes out regardless.
    static constexpr uint32_t MUTE_TIMEOUT_MS = 500;
    // Application messages.
    static constexpr int32_t MSG_PLAY_TIME = 11;
    static constexpr int32_t MSG_TOTAL_TIME = 12;

    DecoderControl(const std::string& taskName, MessageQueue& messageSink);
    ~DecoderControl() override;

    DecoderControl(const DecoderControl&) = delete;
    DecoderControl& operator=(const DecoderControl&) = delete;

    // Takes over both handles (unlinked on destruction). Only in Idle.
    void decoderAttach(qrn::common::ipc::Object* connection, qrn::common::ipc::Object* semaphore);

    void decoderPlay(qrn::media::playlist::Item* item, int partition, int32_t flags,
                     const qrn::media::decoder::ResumeInfo& resume, int16_t speed);
    // Suppressed: no micro-mute is asked for.
    void decoderStop(bool suppressed);
    // The application's micro-mute is in place.
    void decoderMicroMuteComplete();
    // True when the transfer was this client's semaphore grant, event or
    // mute timer; it is then handled.
    bool decoderCheck(const qrn::common::ipc::Transfer* transfer);

    void decoderSetSpeed(int16_t speed);
    void decoderSeek(int32_t seconds, int32_t milliseconds);
    void decoderSetLanguage(const std::string& language);
    void decoderGetTags(qrn::media::demux::TrackMetadata& tags);
    // Appends the decoder's three ints and, when present, its string.
    void decoderGetInfo(qrn::common::ipc::RpcBuffer& reply);

    // The job's resume record when it has one (fetched first while a job
    // runs).
    bool getResumeInfo(qrn::media::decoder::ResumeInfo& out);
    void getPosition(uint32_t& position, uint32_t& total) const
    {
        position = m_Position;
        total = m_Total;
    }
    // The oldest queued event; false when none.
    bool getEvent(int32_t& event);
    bool isBusy() const;
    // Forgets the current and last item and partition (end of an eject).
    void reset();

    State getState() const { return m_State; }
    // The play request waits for the decoder (another client's job still
    // holds it): its job has not been sent yet.
    bool waitsForDecoder() const
    {
        return m_State == IdleWantToPlay || m_State == StoppingWantToPlay || m_State == MutingStoppedWantToPlay ||
               m_State == MutingWantToPlay;
    }
    // Jobs sent to the decoder so far: the player sees by its change that
    // the job of its play request went out.
    uint32_t getJobsSent() const { return m_JobsSent; }
    int getCurrentPartition() const { return m_CurrentPartition; }
    qrn::media::playlist::Item* getCurrentItem() const { return m_CurrentItem.get(); }
    qrn::media::playlist::Item* getLastItem() const { return m_LastItem.get(); }
    int getLastPartition() const { return m_LastPartition; }
    const qrn::media::decoder::DecoderJob& getJob() const { return m_Job; }

    static const char* stateName(State state);

private:
    void setState(State state);
    static bool isMuting(State state);
    void trace(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    void waitForSemaphore();
    void cancelSemaphoreWait();
    void releaseSemaphore();
    void semaphoreGranted(const qrn::common::ipc::Transfer& transfer);
    void startJob();
    void sendCommand(int32_t command, std::initializer_list<int32_t> args = {});
    void sendStop() { sendCommand(qrn::media::decoder::dc_Stop); }
    void armEventReceive();
    void eventReceived(const qrn::common::ipc::Transfer& transfer);
    void handleEvent(uint32_t event);
    void handleStop(int32_t flag);
    void fetchResumeInfo();
    void queueEvent(int32_t event);
    void postMessage(int32_t kind, uint32_t value);
    void muteTimedOut(const qrn::common::ipc::Transfer& transfer);

    qrn::common::ipc::Object* m_Connection;
    qrn::common::ipc::Transfer m_EventTransfer;
    uint32_t m_EventWord;
    qrn::common::ipc::Object* m_Semaphore;
    qrn::common::ipc::Transfer m_SemaphoreTransfer;
    bool m_SemaphoreHeld;
    // A grant released while its completion had not been handed to
    // decoderCheck yet.
    bool m_StaleGrant;
    qrn::common::ipc::Object* m_MuteTimer;
    qrn::common::ipc::Transfer m_MuteTransfer;
    MessageQueue& m_MessageSink;
    State m_State;
    bool m_JobReplaced;
    qrn::media::decoder::DecoderJob m_Job;
    qrn::media::playlist::ItemRef m_CurrentItem;
    int m_CurrentPartition;
    qrn::media::playlist::ItemRef m_LastItem;
    int m_LastPartition;
    int32_t m_Events[EVENT_QUEUE_SIZE];
    uint16_t m_EventWrite;
    uint16_t m_EventRead;
    uint32_t m_Position;
    uint32_t m_Total;
    uint32_t m_JobsSent;
};

}}}}
