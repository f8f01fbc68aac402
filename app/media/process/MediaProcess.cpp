#include "app/media/process/MediaProcess.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "app/hmi/i18n/QrnI18nInitialisator.h"
#include "app/media/app/MediaApplication.h"
#include "app/media/twk/TWKNotifier.h"
#include "app/media/app/MediaPlayerImpl.h"
#include "app/media/auxin/AuxTask.h"
#include "app/media/bluetooth/BtTask.h"
#include "app/media/cd/CdTask.h"
#include "app/media/common/database/Database.h"
#include "app/media/decoder/DecoderThread.h"
#include "app/media/network/NetworkTask.h"
#include "app/media/sd/SdTask.h"
#include "app/media/usb/UsbTask.h"
#include "app/picturestore/MediaPictureThread.h"
#include "app/picturestore/PictureManager.h"
#include "app/picturestore/PictureStoreImpl.h"
#include "common/dispatch/TransmissionController.h"
#include "common/ipc/Ipc.h"
#include "common/utils/Paths.h"
#include "communication/CommunicationClient.h"
#include "lib/media/database/Manager.h"
#include "platform/logging/common/LogConfigHelper.h"
#include "platform/system/mcp/client/ServiceControl.h"

namespace qrn { namespace halden2 { namespace media { namespace process {

namespace ipc = qrn::common::ipc;
using qrn::common::utils::Paths;

namespace {

const char* const CLIENT_NAME = "MEDIA";
const char* const STEREO_NAME = "qrn.audio.svc.stereo.user";
const char* const CONTROL_NAME = "qrn.audio.svc.control.user";
const char* const DECODER_MUTEX = "qrn.media.decoder.mutex";
const char* const DECODER_END = "qrn.media.decoder.decoder";
const char* const DECODER_PLAYER = "qrn.media.decoder.player";
const int32_t APPLICATION_STARTED = 0;
const int32_t APPLICATION_ENDS = 1;
const int LOG_NOTABLE = 3;
// Every device task runs on a stack of this size.
const size_t TASK_STACK_SIZE = 32768;

// The connection pairs in the order they are registered: (task end,
// application end).
const char* const PAIRS[][2] = {
    {"qrn.media.cd.task", "qrn.media.cd.app"},     {"qrn.media.aux.task", "qrn.media.aux.app"},
    {"qrn.media.sd1.task", "qrn.media.sd1.app"},   {"qrn.media.sd2.task", "qrn.media.sd2.app"},
    {"qrn.media.usb1.task", "qrn.media.usb1.app"}, {"qrn.media.usb2.task", "qrn.media.usb2.app"},
    {"qrn.media.bt.task", "qrn.media.bt.app"},     {"qrn.media.net.task", "qrn.media.net.app"},
    {DECODER_END, DECODER_PLAYER},
};

void registerOrThrow(const char* name, ipc::Object* object)
{
    if (!ipc::registerNamedObject(name, object, 0)) {
        throw std::runtime_error(std::string("Cannot register ") + name);
    }
}

}

ipc::Object* getNamedObjectOrThrow(const std::string& name)
{
    ipc::Object* object = ipc::getNamedObject(name.c_str());
    if (!object) {
        throw std::runtime_error("Not found: " + name);
    }
    return object;
}

void sendApplicationState(ipc::Object* audioControl, int32_t state)
{
    ipc::RpcBuffer message(8);
    message.storeInt(16);
    message.storeInt(state);
    ipc::send(audioControl, message);
}

void MediaProcess::OutputFlusher::timerFired(int)
{
    std::fflush(stdout);
}

MediaProcess::MediaProcess(const RuntimeOptions& options) : m_Options(options) {}

void MediaProcess::registerConnectionPairs()
{
    for (const auto& pair : PAIRS) {
        ipc::Object* taskEnd = nullptr;
        ipc::Object* appEnd = nullptr;
        if (!ipc::createConnectionPair(taskEnd, appEnd)) {
            throw std::runtime_error(std::string("No connection pair for ") + pair[0]);
        }
        registerOrThrow(pair[0], taskEnd);
        registerOrThrow(pair[1], appEnd);
        // The registry keeps both ends; their users open them by name.
        ipc::unlinkObject(taskEnd);
        ipc::unlinkObject(appEnd);
    }
    ipc::Object* mutex = ipc::createNestableSemaphore();
    registerOrThrow(DECODER_MUTEX, mutex);
    ipc::unlinkObject(mutex);
}

void MediaProcess::startTask(std::unique_ptr<qrn::common::system::Thread> task)
{
    task->startWithStackSize(TASK_STACK_SIZE);
    m_Tasks.push_back(std::move(task));
}

// A card slot's task; its player keeps the card's media database in the
// process's database manager.
void MediaProcess::startCardTask(const char* device)
{
    const std::string taskName = std::string("qrn.media.") + device;
    auto task = std::make_unique<sd::SdTask>(taskName, taskName + ".task");
    task->player().setDatabaseManager(m_DatabaseManager.get());
    startTask(std::move(task));
}

// A USB port's task; its player keeps the stick's media database in the
// process's database manager.
void MediaProcess::startUsbTask(const char* device)
{
    const std::string taskName = std::string("qrn.media.") + device;
    startTask(std::make_unique<usb::UsbTask>(taskName, taskName + ".task", m_DatabaseManager.get()));
}

void MediaProcess::startNetworkTask()
{
    auto task = std::make_unique<network::NetworkTask>("qrn.media.net", getNamedObjectOrThrow("qrn.media.net.task"));
    if (m_Options.bits & RuntimeOptions::ALL_APPS) {
        task->setAcceptAllDevices(true);
    }
    task->setDecoder(getNamedObjectOrThrow(DECODER_PLAYER), getNamedObjectOrThrow(DECODER_MUTEX));
    startTask(std::move(task));
}

void MediaProcess::startUp()
{
    qrn::hmi::i18n::initICUData();
    communication::CommunicationClient::getInstance()->connect(CLIENT_NAME, nullptr, true);
    m_Logger = std::make_unique<qrn::media::common::Loggable>("qrn.media.main", 0);
    m_Logger->log("Starting media with runtimeOpts=%u", m_Options.bits);
    registerConnectionPairs();

    m_Decoder = std::make_unique<decoder::DecoderThread>(
        getNamedObjectOrThrow(DECODER_END), getNamedObjectOrThrow(STEREO_NAME),
        (m_Options.bits & RuntimeOptions::NO_PLAY_ERRORS) != 0);
    m_AudioControl = getNamedObjectOrThrow(CONTROL_NAME);
    // The disc task's own handle on the audio control object.
    m_LinkedAudioControl = ipc::linkObject(m_AudioControl);
    startTask(std::make_unique<cd::CdTask>("qrn.media.cd", m_LinkedAudioControl));
    startTask(std::make_unique<auxin::AuxTask>());

    // 0755: the databases and the last state are nobody else's to write.
    Paths::makeDirectories(Paths::resolve(Paths::VAR));
    Paths::makeDirectories(Paths::resolve(Paths::MEDIA));
    m_DatabaseManager = std::make_unique<qrn::media::database::Manager>(
        Paths::resolve(Paths::MEDIA), common::database::Database::Settings, MAX_OPEN_DATABASES);
    startCardTask("sd1");
    startCardTask("sd2");
    startUsbTask("usb1");
    startUsbTask("usb2");
    startTask(std::make_unique<bluetooth::BtTask>());
    startNetworkTask();
    // The decoder's stack is its own measured size (it carries every codec).
    m_Decoder->startWithStackSize(decoder::DecoderThread::STACK_SIZE);

    Paths::makeDirectories(Paths::resolve(Paths::PICTURE_STORE));
    m_PictureSlots = std::make_unique<picturestore::PictureManager>(Paths::resolve(Paths::PICTURE_STORE),
                                                                    picturestore::PictureManager::STORE_SLOTS);
    if (m_Options.hasControl) {
        m_ServiceControl = std::make_unique<qrn::system::mcp::client::ServiceControl>(
            getNamedObjectOrThrow(m_Options.controlName));
        m_ServiceControl->start();
    }
    startPictureSide();
    m_LogConfig = std::make_unique<qrn::halden2::logging::common::LogConfigHelper>();
    m_FlushTimer = std::make_unique<qrn::common::dispatch::TimerEvent>(&m_Flusher, 0);
    m_FlushTimer->setTimer(FLUSH_PERIOD_MS, true);

    m_Application = std::make_unique<app::MediaApplication>(m_AudioControl, m_Decoder.get(), m_Options.bits);
    m_Application->getPlayer().setAudioOutputSwitch(
        [this](bool on) { on ? m_Decoder->enableAudioOutput() : m_Decoder->disableAudioOutput(); });
    m_Application->start();
    m_Logger->log("\033[51mMedia application started, pid=%i\033[0m", static_cast<int>(::getpid()));
    m_Notifier = std::make_unique<twk::TWKNotifier>(getNamedObjectOrThrow(DECODER_PLAYER), m_Application.get());
    sendApplicationState(m_AudioControl, APPLICATION_STARTED);
}

// The HMI's picture-store service (its finished actions are released on
// this thread's dispatch loop), then the thread that serves covers and
// pictures to the HMI's picture server, reading network pictures through
// the decoder's HTTP client.
void MediaProcess::startPictureSide()
{
    m_PictureStore = std::make_unique<picturestore::PictureStoreImpl>(m_PictureSlots.get());
    m_PictureStore->start();
    m_PictureThread = std::make_unique<MediaPictureThread>(MediaPictureThread::PICTURE_SERVER_NAME,
                                                           m_DatabaseManager.get(), &m_Decoder->getHttpClient());
    m_PictureThread->startWithStackSize(MediaPictureThread::STACK_SIZE);
}

// The picture thread ends within one receive time-out; the store service
// leaves the interface and drops the requests that wait, and its worker
// finishes only the action it runs, so an import in progress leaves a
// complete slot and index and no backlog holds up the end.
void MediaProcess::stopPictureSide()
{
    m_PictureThread.reset();
    m_PictureStore.reset();
}

void MediaProcess::runLoop()
{
    while (!m_ServiceControl || !m_ServiceControl->isStopRequested()) {
        qrn::common::dispatch::TransmissionController::waitForTransmission(ipc::WAIT_FOREVER);
    }
}

void MediaProcess::shutDown()
{
    stopPictureSide();
    sendApplicationState(m_AudioControl, APPLICATION_ENDS);
    m_Logger->logLevel(LOG_NOTABLE, "Media application terminates.");
    m_FlushTimer.reset();
    m_LogConfig.reset();
}

}}}}
