// The media process on its main thread: start-up in the fixed order (the
// communication client, the IPC names through which the application and the
// device tasks talk, the decoder, the tasks, the media database manager, the
// picture store, the lifecycle client, the picture-store service and the
// picture thread that serves covers to the HMI's picture server, the log
// configuration, the application object), the dispatch loop that runs every
// device message, timer and last-state job of the application until the
// lifecycle manager asks for the stop, and the shutdown, which stops the
// picture side (an import in progress completes). main makes one and never
// destroys it: the tasks, the decoder and the communication client's threads
// keep running until the process ends, and they use what it holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/media/process/RuntimeOptions.h"
#include "common/dispatch/ITimerListener.h"
#include "common/dispatch/TimerEvent.h"
#include "common/ipc/Object.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace system { namespace mcp { namespace client {
class ServiceControl;
}}}}

namespace qrn { namespace halden2 { namespace logging { namespace common {
class LogConfigHelper;
}}}}

namespace qrn { namespace media { namespace database {
class Manager;
}}}

namespace qrn { namespace halden2 { namespace media { namespace decoder {
class DecoderThread;
}}}}

namespace qrn { namespace halden2 { namespace media { namespace twk {
class TWKNotifier;
}}}}

namespace qrn { namespace halden2 { namespace media { namespace app {
class MediaApplication;
}}}}

namespace qrn { namespace halden2 { namespace media {
class MediaPictureThread;
}}}

namespace qrn { namespace halden2 { namespace picturestore {
class PictureManager;
class PictureStoreImpl;
}}}

namespace qrn { namespace common { namespace system {
class Thread;
}}}

namespace qrn { namespace halden2 { namespace media { namespace process {

// A named object of this or another process; throws std::runtime_error
// "Not found: NAME" when nobody registered it.
qrn::common::ipc::Object* getNamedObjectOrThrow(const std::string& name);

// {16, state} to the audio service's control object, one-way without
// time-out: 0 when the application has started, 1 when it ends.
void sendApplicationState(qrn::common::ipc::Object* audioControl, int32_t state);

class MediaProcess {
public:
    static constexpr uint8_t MAX_OPEN_DATABASES = 6;
    static constexpr uint32_t FLUSH_PERIOD_MS = 2000;

    explicit MediaProcess(const RuntimeOptions& options);
    MediaProcess(const MediaProcess&) = delete;
    MediaProcess& operator=(const MediaProcess&) = delete;

    // Everything up to the loop; throws std::exception on a failure.
    void startUp();
    // Returns on the lifecycle manager's soft terminate; without a control
    // name it never returns.
    void runLoop();
    // Stops the picture-store service and the picture thread, tells the
    // audio service and logs the end; what other threads still use stays.
    void shutDown();

private:
    // Flushes standard output on every expiry of the periodic timer.
    class OutputFlusher : public qrn::common::dispatch::ITimerListener {
    public:
        void timerFired(int timerId) override;
    };

    void registerConnectionPairs();
    // Starts `task` with a device task's stack; it runs until the process ends.
    void startTask(std::unique_ptr<qrn::common::system::Thread> task);
    void startCardTask(const char* device);
    void startUsbTask(const char* device);
    void startNetworkTask();
    void startPictureSide();
    void stopPictureSide();

    RuntimeOptions m_Options;
    std::unique_ptr<qrn::media::common::Loggable> m_Logger;
    qrn::common::ipc::Object* m_AudioControl = nullptr;
    qrn::common::ipc::Object* m_LinkedAudioControl = nullptr;
    std::unique_ptr<decoder::DecoderThread> m_Decoder;
    std::vector<std::unique_ptr<qrn::common::system::Thread>> m_Tasks;
    std::unique_ptr<qrn::media::database::Manager> m_DatabaseManager;
    std::unique_ptr<qrn::halden2::picturestore::PictureManager> m_PictureSlots;
    std::unique_ptr<qrn::system::mcp::client::ServiceControl> m_ServiceControl;
    std::unique_ptr<qrn::halden2::picturestore::PictureStoreImpl> m_PictureStore;
    std::unique_ptr<MediaPictureThread> m_PictureThread;
    std::unique_ptr<qrn::halden2::logging::common::LogConfigHelper> m_LogConfig;
    OutputFlusher m_Flusher;
    std::unique_ptr<qrn::common::dispatch::TimerEvent> m_FlushTimer;
    std::unique_ptr<app::MediaApplication> m_Application;
    std::unique_ptr<twk::TWKNotifier> m_Notifier;
};

}}}}
