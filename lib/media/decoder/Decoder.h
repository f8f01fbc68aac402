// The decoder engine: runs on the decoder thread, receives the clients'
// commands on the decoder's end of the connection, keeps the current job, lets
// its worker "Media_Worker" create and open the player, hands the opened
// player the audio output and itself, and ends every job with exactly one
// ds_Stopped event. Commands are executed by one of three processors, one per
// state: idle, opening a file, playing it. Players call back into the engine
// for the speed, to send events, to store tags and to use the worker. The
// engine itself reports how the job's data flows (DataFlowReporter).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/dispatch/BaseAsyncTransmission.h"
#include "common/dispatch/CommandReceiver.h"
#include "common/dispatch/ITransmissionCallback.h"
#include "common/dispatch/OSObject.h"
#include "common/ipc/CommandProcessor.h"
#include "common/ipc/Object.h"
#include "common/ipc/Transfer.h"
#include "common/system/Runnable.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/decoder/AudioOut.h"
#include "lib/media/decoder/DataFlowReporter.h"
#include "lib/media/decoder/DecoderEventTransmitter.h"
#include "lib/media/decoder/DecoderInfo.h"
#include "lib/media/decoder/DecoderJob.h"
#include "lib/media/decoder/DecoderProtocol.h"
#include "lib/media/decoder/FilePlayerContainer.h"
#include "lib/media/decoder/FilePlayerFactory.h"
#include "lib/media/decoder/ResumeInfo.h"
#include "lib/media/decoder/Worker.h"
#include "lib/media/demux/TrackMetadata.h"

namespace qrn { namespace media { namespace decoder {

class Decoder : public qrn::common::system::Runnable, public qrn::media::common::Loggable {
public:
    // `commandEnd` is "qrn.media.decoder.decoder"; `eventTarget` a linked
    // handle of the same end, which the engine takes over.
    Decoder(const char* loggerName, AudioOut* audioOut, FilePlayerFactory* factory,
            qrn::common::ipc::Object* commandEnd, qrn::common::ipc::Object* eventTarget);
    ~Decoder() override;

    // The engine's loop: idle, open, play, for the life of the process.
    void run() override;

    // Makes run return (for an orderly shutdown and for tests; the process
    // itself never stops the decoder). A job that is playing is stopped as
    // by dc_Stop, one that is being opened is not played. Any thread.
    void requestShutdown();

    // For the players, on the decoder thread.
    int16_t getSpeed() const { return m_Job.m_Speed; }
    bool isTrickPlay() const { return m_Job.m_Speed != SPEED_NORMAL && m_Job.m_Speed != SPEED_PAUSE; }
    bool isPaused() const { return m_Job.m_Speed == SPEED_PAUSE; }
    void sendEvent(int32_t event) { m_Events.sendEvent(event); }
    // Stores the tags of the play and tells the client (ds_TagsChanged).
    void setTags(const qrn::media::demux::TrackMetadata& tags);
    void workerPost(qrn::common::system::Runnable* job) { m_Worker.workerPost(job); }
    qrn::common::system::Runnable* workerCheck() { return m_Worker.workerCheck(); }

    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

private:
    class IdleState;
    class OpenState;
    class PlayState;

    // Wakes the idle loop for requestShutdown.
    class ShutdownSignal : public qrn::common::dispatch::ITransmissionCallback {
    public:
        explicit ShutdownSignal(Decoder& decoder);
        void arm();
        void release() { m_Semaphore.release(); }
        // On the decoder thread: stops the play in progress.
        bool transmissionSignaled(qrn::common::ipc::Transfer&) override;

    private:
        Decoder& m_Decoder;
        qrn::common::dispatch::OSObject m_Semaphore;
        qrn::common::dispatch::BaseAsyncTransmission m_Transmission;
        qrn::common::ipc::Transfer m_Transfer;
    };

    // Returns false when a shutdown was requested instead of a job.
    bool idle();
    // True when the opened player is to play.
    bool open();
    void play();
    FilePlayer* player() const { return m_Player->getPlayer(); }
    void stopped(int32_t flag) { sendEvent(makeDecoderEvent(ds_Stopped, static_cast<uint32_t>(flag))); }
    // Replies the resume record when one is held; false leaves the reply empty.
    bool replyResume(qrn::common::ipc::RpcBuffer& reply) const
    {
        if (m_ResumeValid)
            m_Resume.serialize(reply);
        return m_ResumeValid;
    }
    bool replyTags(qrn::common::ipc::RpcBuffer& reply) const
    {
        m_Tags.serialize(reply);
        return true;
    }
    void logJob();

    AudioOut* m_AudioOut;
    FilePlayerFactory* m_Factory;
    std::string m_Language;
    uint8_t m_CommandBuffer[DECODER_COMMAND_BUFFER_SIZE];
    qrn::common::dispatch::CommandReceiver m_Receiver;
    Worker m_Worker;
    DecoderEventTransmitter m_Events;
    bool m_JobPending = false;
    DecoderJob m_Job;
    std::unique_ptr<FilePlayerContainer> m_Player;
    bool m_ResumeValid = false;
    ResumeInfo m_Resume;
    qrn::media::demux::TrackMetadata m_Tags;
    DecoderInfo m_Info;
    // The command processor of the play in progress, else null.
    PlayState* m_PlayState = nullptr;
    std::atomic<bool> m_Shutdown{false};
    ShutdownSignal m_ShutdownSignal{*this};
    DataFlowReporter m_DataFlow{*this, *m_Factory, *m_AudioOut};
};

}}}
