/*
 * Runs one job after another: idle() waits for a job, open() has the worker create the player,
 * play() stays inside the player until it ends. Each phase installs its own command processor, a
 * local object that is uninstalled before it goes out of scope. Commands arrive while the decoder
 * thread waits for transmissions, so they interleave with the phase without locks. Only
 * OpenState::run executes on the worker; during it the decoder thread leaves the job and the
 * player alone and records changes in the state object, which finish() applies afterwards.
 */
#include "lib/media/decoder/Decoder.h"

#include <exception>

#include "common/dispatch/TransmissionController.h"
#include "common/ipc/Ipc.h"

namespace qrn { namespace media { namespace decoder {

using qrn::common::dispatch::TransmissionController;
using qrn::common::ipc::RpcBuffer;
using qrn::common::ipc::WAIT_FOREVER;

namespace {

const int PROTOCOL_COLOUR = 2;

}

// Commands while no job runs.
class Decoder::IdleState : public qrn::common::ipc::CommandProcessor {
public:
    explicit IdleState(Decoder& decoder) : m_Decoder(decoder) {}

    bool processCommand(RpcBuffer& command, RpcBuffer& reply) override
    {
        Decoder& d = m_Decoder;
        switch (command.getInt()) {
        case dc_Play:
            d.m_Job.deserialize(command);
            // Ends the loop in idle() once this command has been dispatched.
            d.m_JobPending = true;
            return true;
        case dc_Stop:
            d.log("stop while already stopped");
            // Even without a job the client gets a ds_Stopped, so one that waits for it does not
            // hang.
            d.stopped(sf_Requested);
            return true;
        case dc_SetSpeed:
            // The next job brings its own speed.
            return true;
        case dc_GetResumeInfo:
            return d.replyResume(reply);
        case dc_GetTags:
            return d.replyTags(reply);
        case dc_GetInfo:
            d.m_Info.serialize(reply);
            return true;
        case dc_SetLanguage:
            d.m_Language = command.getString();
            return true;
        default:
            // dc_Seek has no job to act on; 4 and unknown ids are refused.
            return false;
        }
    }

private:
    Decoder& m_Decoder;
};

// Commands while the worker opens the job's file. The worker runs this
// object's run(); meanwhile the decoder thread only records what arrives, and
// reads the worker's results after the job has come back from the worker.
class Decoder::OpenState : public qrn::common::ipc::CommandProcessor,
                           public qrn::common::system::Runnable {
public:
    // Takes copies of the speed and the language: dc_SetLanguage may change the engine's string
    // while the worker reads m_OpenLanguage.
    OpenState(Decoder& decoder, const std::string& language)
        : m_Decoder(decoder), m_Speed(decoder.m_Job.m_Speed), m_OpenLanguage(language)
    {
    }

    bool processCommand(RpcBuffer& command, RpcBuffer& reply) override
    {
        Decoder& d = m_Decoder;
        switch (command.getInt()) {
        case dc_Play:
            // The job being opened goes on; only the new one is refused.
            d.logLevelColour(4, PROTOCOL_COLOUR, "protocol error: Play during state Open");
            return false;
        case dc_Stop:
            // A read the worker waits in (a stream that drips) ends at once.
            m_StopRequested = true;
            d.m_Factory->abortReads();
            return true;
        case dc_SetSpeed:
            // Kept out of m_Job, which the worker is reading; finish() carries it over.
            m_Speed = speedFromWire(command.getInt());
            return true;
        case dc_GetResumeInfo:
            // There is no opened player to ask yet, so only the record that a replay job brought
            // along can be returned.
            if (!d.m_Job.isReplay())
                return false;
            d.m_Job.m_ResumeInfo.serialize(reply);
            return true;
        case dc_Seek:
            // A later seek overwrites an earlier one; the player gets just the last.
            m_SeekSeconds = command.getInt();
            m_SeekMilliseconds = command.getInt();
            m_SeekPending = true;
            return true;
        case dc_SetLanguage: {
            std::string language = command.getString();
            // A string that could not be read changes neither the pending language nor the
            // engine's.
            if (!command.hasError()) {
                m_LanguagePending = true;
                m_Language = language;
                d.m_Language = language;
            }
            return true;
        }
        default:
            // Tags and info of the new job are not known yet.
            return false;
        }
    }

    // On the worker thread.
    void run() override
    {
        Decoder& d = m_Decoder;
        d.logJob();
        // Failures of creation and opening end up in m_ErrorFlag, so that the job comes back to
        // the decoder thread and finish() reports them as a normal stop.
        try {
            std::unique_ptr<FilePlayerContainer> container = d.m_Factory->createFilePlayer(d.m_Job);
            d.m_Player = std::move(container);
            if (d.m_Player) {
                d.player()->setLanguage(m_OpenLanguage);
                m_ErrorFlag = d.player()->open();
            } else {
                m_ErrorFlag = sf_Error;
            }
        } catch (const std::exception& e) {
            d.logLevel(4, "open state: exception caught, could not init player: %s", e.what());
            m_ErrorFlag = sf_Error;
        } catch (...) {
            d.logLevel(4, "open state: exception caught, could not init player: %s", "unknown");
            m_ErrorFlag = sf_Error;
        }
    }

    // On the decoder thread once the worker is done: what arrived meanwhile
    // reaches the opened player before it plays.
    bool finish()
    {
        Decoder& d = m_Decoder;
        // Tested before the error flag, because aborted reads can make the opening fail: a stop
        // asked for by the client is then still reported as sf_Requested.
        if (m_StopRequested) {
            d.stopped(sf_Requested);
            return false;
        }
        if (m_ErrorFlag != 0) {
            d.stopped(m_ErrorFlag);
            return false;
        }
        if (!d.m_Player) {
            d.stopped(sf_Error);
            return false;
        }
        if (m_SeekPending)
            d.player()->seek(m_SeekSeconds, m_SeekMilliseconds);
        if (m_LanguagePending)
            d.player()->setLanguage(m_Language);
        // Compared with the job's own speed, so a change that was taken back costs no call. m_Job
        // is updated first, so that getSpeed() already gives the new value inside setSpeed().
        if (m_Speed != d.m_Job.m_Speed) {
            d.m_Job.m_Speed = m_Speed;
            d.player()->setSpeed(m_Speed);
        }
        return true;
    }

private:
    Decoder& m_Decoder;
    int32_t m_ErrorFlag = 0;
    bool m_StopRequested = false;
    int16_t m_Speed;
    bool m_SeekPending = false;
    int32_t m_SeekSeconds = 0;
    int32_t m_SeekMilliseconds = 0;
    bool m_LanguagePending = false;
    std::string m_Language = "none";
    // The engine's language when the opening began, for the worker.
    std::string m_OpenLanguage;
};

// Commands while the player plays; they run inside the player's own waits
// for transmissions, on the decoder thread.
class Decoder::PlayState : public qrn::common::ipc::CommandProcessor {
public:
    explicit PlayState(Decoder& decoder) : m_Decoder(decoder) {}

    // Lets play() tell a requested end from one the player came to by itself.
    bool isStopRequested() const { return m_StopRequested; }

    // A player gets stop once; after it only getResumeInfo.
    void stopPlayer()
    {
        Decoder& d = m_Decoder;
        if (!m_StopRequested) {
            m_StopRequested = true;
            // Read while the player still plays, and kept in the engine so that a query after the
            // job can be answered too.
            d.m_ResumeValid = d.player()->getResumeInfo(&d.m_Resume);
            d.player()->stop();
            // A background read the player waits for ends at once.
            d.m_Factory->abortReads();
        }
    }

    bool processCommand(RpcBuffer& command, RpcBuffer& reply) override
    {
        Decoder& d = m_Decoder;
        switch (command.getInt()) {
        case dc_Play:
            // Accepted without effect: the running job continues and the new one is not kept.
            d.logLevel(4, "duplicate dc_Play!");
            return true;
        case dc_Stop:
            stopPlayer();
            return true;
        case dc_SetSpeed:
            return setSpeed(command);
        case dc_GetResumeInfo:
            // Also asked after a stop. If the player has no record, the reply stays empty and the
            // command returns false.
            d.m_ResumeValid = d.player()->getResumeInfo(&d.m_Resume);
            return d.replyResume(reply);
        case dc_GetTags:
            return d.replyTags(reply);
        case dc_Seek:
            return seek(command);
        case dc_GetInfo:
            // After a stop the values of the last query are sent again.
            if (!m_StopRequested)
                d.player()->getInfo(&d.m_Info);
            d.m_Info.serialize(reply);
            return true;
        case dc_SetLanguage:
            return setLanguage(command);
        default:
            return false;
        }
    }

private:
    bool setSpeed(RpcBuffer& command)
    {
        Decoder& d = m_Decoder;
        if (m_StopRequested)
            return true;
        int16_t speed = speedFromWire(command.getInt());
        if (speed != d.m_Job.m_Speed) {
            d.m_Job.m_Speed = speed;
            d.player()->setSpeed(speed);
        }
        return true;
    }

    bool seek(RpcBuffer& command)
    {
        Decoder& d = m_Decoder;
        if (m_StopRequested)
            return true;
        int32_t seconds = command.getInt();
        int32_t milliseconds = command.getInt();
        d.player()->seek(seconds, milliseconds);
        // A seek ends pause and trick play: from here isPaused() and isTrickPlay() are false. The
        // player gets no setSpeed() call for it.
        d.m_Job.m_Speed = SPEED_NORMAL;
        return true;
    }

    bool setLanguage(RpcBuffer& command)
    {
        Decoder& d = m_Decoder;
        std::string language = command.getString();
        if (command.hasError())
            return true;
        // The player hears only of a real change before a stop; the engine keeps the language in
        // either case, for the next job.
        if (!m_StopRequested && language != d.m_Language)
            d.player()->setLanguage(language);
        d.m_Language = language;
        return true;
    }

    Decoder& m_Decoder;
    bool m_StopRequested = false;
};

// The semaphore starts at 0, so the receive that arm() posts stays pending until release().
Decoder::ShutdownSignal::ShutdownSignal(Decoder& decoder)
    : m_Decoder(decoder), m_Semaphore(qrn::common::ipc::createCountingSemaphore(0)), m_Transmission(this)
{
}

bool Decoder::ShutdownSignal::transmissionSignaled(qrn::common::ipc::Transfer&)
{
    // While idle or opening there is no play to stop; the wake-up alone lets the waiting loop look
    // at its condition again.
    if (m_Decoder.m_PlayState != nullptr)
        m_Decoder.m_PlayState->stopPlayer();
    return true;
}

void Decoder::ShutdownSignal::arm()
{
    m_Transfer.init(nullptr, 0, 0);
    m_Semaphore.asynchronousReceive(m_Transmission, m_Transfer);
}

// Neither audioOut nor factory may be null: the initializer of m_DataFlow dereferences both. It
// can do so because they are declared, and so initialized, before it.
Decoder::Decoder(const char* loggerName, AudioOut* audioOut, FilePlayerFactory* factory,
                 qrn::common::ipc::Object* commandEnd, qrn::common::ipc::Object* eventTarget)
    : Loggable(loggerName, 0),
      m_AudioOut(audioOut),
      m_Factory(factory),
      m_Receiver(commandEnd, m_CommandBuffer, sizeof(m_CommandBuffer)),
      m_Worker("Media_Worker"),
      m_Events(eventTarget)
{
    m_Job.m_Speed = SPEED_NORMAL;
}

Decoder::~Decoder() = default;

void Decoder::requestShutdown()
{
    // Set before the release, otherwise the woken idle loop could still see false and wait on.
    // Aborting the reads frees a worker or player that waits for data.
    m_Shutdown = true;
    m_Factory->abortReads();
    m_ShutdownSignal.release();
}

void Decoder::run()
{
    m_Receiver.start();
    m_ShutdownSignal.arm();
    while (idle()) {
        if (open())
            play();
        // Also needed when open() returned false, since a player may exist although its opening
        // failed or was stopped.
        m_Player.reset();
    }
    m_Receiver.stop();
}

bool Decoder::idle()
{
    IdleState state(*this);
    m_Receiver.setCommandProcessor(&state);
    m_JobPending = false;
    // One wait can return for something else than a job, so the condition is tested after each.
    while (!m_JobPending && !m_Shutdown)
        TransmissionController::waitForTransmission(WAIT_FOREVER);
    m_Receiver.setCommandProcessor(nullptr);
    // A job that came together with a shutdown still counts; play() then ends it with its
    // ds_Stopped.
    return m_JobPending;
}

bool Decoder::open()
{
    OpenState state(*this, m_Language);
    m_Receiver.setCommandProcessor(&state);
    m_Player.reset();
    // The record of a replay job is valid from the start, so it can be queried even if the opening
    // fails. Other jobs drop the record of the previous play.
    m_ResumeValid = m_Job.isReplay();
    if (m_ResumeValid)
        m_Resume = m_Job.m_ResumeInfo;
    m_Tags.clear();

    // Lifts the abort of an earlier stop. It has to come before the post, since the worker may
    // read at once.
    m_Factory->allowReads();
    m_DataFlow.openingStarted();
    m_Worker.workerPost(&state);
    // Must not be left early, not even for a stop: the worker uses `state`, which lives on this
    // stack. The waits dispatch the commands that can cut the opening short.
    while (m_Worker.workerCheck() != &state)
        TransmissionController::waitForTransmission(WAIT_FOREVER);
    // Ends the reports before finish() may send ds_Stopped.
    m_DataFlow.ended();
    m_Receiver.setCommandProcessor(nullptr);
    return state.finish();
}

void Decoder::play()
{
    if (m_Shutdown) {
        // The shutdown came while the file was being opened.
        stopped(sf_Requested);
        return;
    }
    PlayState state(*this);
    m_Receiver.setCommandProcessor(&state);
    // Set for the duration of the play only, so that ShutdownSignal never reaches a state that no
    // longer exists.
    m_PlayState = &state;
    m_Info.clear();
    m_DataFlow.playStarted();
    int32_t flag = player()->play(m_AudioOut, this);
    m_DataFlow.ended();
    m_PlayState = nullptr;
    m_Receiver.setCommandProcessor(nullptr);
    // A requested stop overrides the player's own result, which may be an error caused by the
    // aborted reads.
    stopped(state.isStopRequested() ? sf_Requested : flag);
}

void Decoder::setTags(const qrn::media::demux::TrackMetadata& tags)
{
    // Stored before the event goes out, so a client that reacts with dc_GetTags gets the new tags.
    m_Tags = tags;
    sendEvent(makeDecoderEvent(ds_TagsChanged, 0));
}

// Called by the worker at the start of an opening. The last line names the set flags: Replay and
// ReadTag together give " Replay ReadTag".
void Decoder::logJob()
{
    logLevel(3, "new job:");
    logLevel(3, "  File name: '%s'", m_Job.m_FileName.c_str());
    logLevel(3, "  File type: %d", static_cast<int>(m_Job.m_FileType));
    logLevel(3, "  Flags: 0x%04X", static_cast<unsigned>(m_Job.m_Flags));
    std::string words;
    if (m_Job.m_Flags & DecoderJob::Replay)
        words += " Replay";
    if (m_Job.m_Flags & DecoderJob::ReadTag)
        words += " ReadTag";
    if (m_Job.m_Flags & DecoderJob::KnownVBR)
        words += " KnownVBR";
    if (m_Job.m_Flags & DecoderJob::StartAtEnd)
        words += " StartAtEnd";
    logLevel(3, "%s", words.c_str());
}

}}}
