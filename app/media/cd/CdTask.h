// The task of the CD drive (device 1). It follows the drive manager (another
// process: requests on "qrn.media.cdm.app1", events as answers to a call
// kept pending on "qrn.media.cdm.app2") through loading, reading and
// ejecting; plays audio discs through the drive ("Disc.Audio": track table,
// play modes with a shuffle history, position and track events, read errors
// and silent tracks, state save and restore); mounts data discs and hands
// them to its file-system player as the SD task does. Around each phase it
// sends short code sequences to the audio service's control object. Main
// builds it first with "qrn.media.cd" and "qrn.audio.svc.control.user".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/media/cd/CdEventReceiver.h"
#include "app/media/cd/RandomHistory.h"
#include "app/media/cd/TocInfo.h"
#include "app/media/common/FSPlayer.h"
#include "app/media/common/stringdecoder/StringDecoderICU.h"
#include "app/media/common/task/BlobBuffer.h"
#include "app/media/common/task/DeviceTask.h"
#include "app/media/common/task/Timer.h"
#include "app/media/common/task/Worker.h"
#include "common/ipc/Object.h"
#include "common/ipc/RpcBuffer.h"
#include "common/system/Runnable.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace halden2 { namespace media { namespace cd {

class CdTask : public common::DeviceTask, public CdEventReceiver, public qrn::media::common::Loggable {
public:
    static constexpr uint32_t LOADING_TIMEOUT_MS = 5555;
    static constexpr uint32_t CORRUPTION_TIMEOUT_MS = 15000;
    static constexpr uint32_t MAX_HISTORY_BLOB = 4096;
    static constexpr int DEVICE_ID = 1;

    // `audioControl` is linked already; the task keeps it.
    CdTask(const std::string& name, qrn::common::ipc::Object* audioControl,
           const std::string& taskObjectName = "qrn.media.cd.task");
    ~CdTask() override;

    common::FSPlayer& player() { return *m_Player; }

private:
    class CheckMediaOperation : public qrn::common::system::Runnable {
    public:
        explicit CheckMediaOperation(CdTask& task) : m_Task(task) {}
        void run() override;

    private:
        CdTask& m_Task;
    };

    // What one wait of a state brought.
    struct Input {
        enum Kind { None, Cmd, DriveEvent, LocalTimer, CorruptionTimer, WorkerDone } kind = None;
        Command command;
        int32_t event = 0;
        int32_t value = 0;
    };

    // The messages the task posts (kind values).
    enum MessageKind {
        msg_Checking = 1,
        msg_Inserted = 2,
        msg_Ejecting = 3,
        msg_Ejected = 4,
        msg_DiscEvent = 5,
        msg_Track = 10,
        msg_Position = 11,
        msg_Length = 12,
        msg_Scan = 13,
        msg_TrackText = 20,
        msg_DiscText = 21,
        msg_TrackList = 22,
        msg_StoppedError = 41,
        msg_MicroMute = 60,
    };

    void body() override;
    void cleanUp() override;
    void init(const std::string& taskObjectName);

    // The next input; other transfers are dispatched in the frame's order.
    void next(Input& input, common::Timer* local = nullptr, bool ownWorker = false);
    // Serves commands through the task handler until c_Eject (replied:
    // true); other inputs go to `other`, which ends the wait by returning
    // true (false then). `blank`: the disc gives no track (see
    // handleTaskCommand).
    bool serveUntilEject(const std::function<bool(Input&)>& other = nullptr, bool ownWorker = false,
                         bool blank = false);
    // Commands of every state; true when handled. With `blank` a play ends
    // with no playable track (FSPlayer::handleBlankCommand).
    bool handleTaskCommand(Command& command, bool blank = false);
    void enter(const char* name) { logLevel(3, "%s", name); }
    void postMessage(int32_t kind, int32_t index, int32_t value, int32_t value2 = 0);
    void postMessage(int32_t kind, int32_t value) { postMessage(kind, 0, value); }

    // Drive manager and audio service.
    void request(int32_t request, int32_t argument);
    // A call; the answer's bytes (up to `limit`) in `answer`.
    bool callDrive(int32_t request, int32_t argument, uint8_t* answer, uint32_t limit, uint32_t* length = nullptr);
    int32_t callDriveInt(int32_t request, int32_t argument, int which);
    void audioControl(std::initializer_list<int32_t> codes);
    std::string discIdentity();
    std::string cdText(int32_t request, int32_t argument);

    int stateEmpty();
    int stateDisc();
    int stateDiscBogus();
    int stateEject();
    int stateDiscData();
    int stateDiscAudio();

    // Disc.Data children.
    int dataMount();
    int dataWaitLanguage();
    int dataCancelMount();
    int dataBogus();
    int dataCheckMedia();
    int dataWaitBlank();
    int dataPlay();
    int dataPrepareLeave();
    int dataWaitAsync();
    int dataUnmount();
    void checkMedia();

    // Disc.Audio.
    // The play state of one audio disc, alive while "Disc.Audio" runs.
    struct AudioState {
        int8_t current = 0;
        int32_t mode = 0;
        bool playing = false;
        int8_t scan = 0;
        int32_t position = 0;
        int32_t previousPosition = 0;
        int32_t previousStatus = 11;
        int32_t retries = 0;
        bool unmuteDue = true;
        int textState = 0;
        std::string discId;
        RandomHistory history;
        common::BlobBuffer blob;
    };
    bool audioCommand(AudioState& s, Command& command, bool& leave);
    void audioDriveEvent(AudioState& s, int32_t event, int32_t value);
    void audioStatus(AudioState& s, int32_t status);
    void audioPosition(AudioState& s, int32_t frames);
    void audioTrackEvent(AudioState& s, int32_t track);
    void audioCorruption(AudioState& s);
    void changeTrack(AudioState& s);
    void requestChange(AudioState& s, int pending);
    void reportTrack(int track);
    void startCorruptionTimer();
    void stopCorruptionTimer();
    void writeEntry(AudioState& s, int track, qrn::common::ipc::RpcBuffer& out, bool detailed);
    void restoreState(AudioState& s, Command& command);
    void saveState(AudioState& s, Command& command);
    void readError(AudioState& s);

    qrn::common::ipc::Object* m_Drive;
    qrn::common::ipc::Object* m_AudioControl;
    bool m_NewMedium;
    bool m_TrackChangePending;
    std::string m_MountPath;
    common::Worker m_Worker;
    std::unique_ptr<common::FSPlayer> m_Player;
    CheckMediaOperation m_CheckMedia;
    std::string m_CheckPath;
    int32_t m_SkipDirection;
    int8_t m_PendingTrack;
    common::Timer m_CorruptionTimer;
    std::unique_ptr<common::StringDecoderICU> m_TextDecoder;
    TocInfo m_Toc;
};

}}}}
