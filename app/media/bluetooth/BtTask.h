// The device task of the Bluetooth source (device 5): a phone reached only
// through the Bluetooth service process. Its thread executes the
// application's commands and three timers (play item 6000 ms, seek 4000 ms,
// and the end of the browser instances' waits for the phone's answers) and
// turns commands into request events for the service; the service's
// events arrive on the communication client's delivery thread, update the
// medium record and post status messages through the multithreaded queue.
// Queries are answered from what the service last reported; browsing is
// delegated to the browser instances, which the application polls. The
// phone's texts are kept as UTF-8 of bounded length, and its times, which
// it gives in milliseconds, go to the application in seconds.
//
// One task lock guards the medium record, the four flags and the browser
// instances on both threads; under it only the message queue's own mutex is
// taken, and it is never held across a send or a registration: requests
// are collected under the lock and sent after it. Start-up builds the task
// on the main thread and starts it; tools and tests may stop it (shutdown
// from any thread, or the destructor).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "app/media/bluetooth/BtBrowserInstances.h"
#include "app/media/bluetooth/BtMediaProtocol.h"
#include "app/media/bluetooth/BtMediumData.h"
#include "app/media/bluetooth/BtPendingSend.h"
#include "app/media/common/stringdecoder/StringDecoderICU.h"
#include "app/media/common/task/CommandReceiver.h"
#include "app/media/common/task/Message.h"
#include "app/media/common/task/MultithreadedMessageQueue.h"
#include "app/media/common/task/Timer.h"
#include "common/ipc/Object.h"
#include "common/ipc/RpcBuffer.h"
#include "common/ipc/Transfer.h"
#include "common/system/Mutex.h"
#include "common/system/Thread.h"
#include "communication/IComReceive.h"
#include "communication/IEventSerializer.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace halden2 { namespace media { namespace bluetooth {

class BtTask : public qrn::common::system::Thread,
               public qrn::communication::IEventSerializer,
               public qrn::communication::IComReceive,
               private common::MultithreadedMessageQueue,
               private common::CommandReceiver {
public:
    static const char* const JOGGER_TITLE;
    static const char* const JOGGER_FILENAME;
    static constexpr uint32_t PLAY_ITEM_TIMEOUT_MS = 6000;
    static constexpr uint32_t SEEK_TIMEOUT_MS = 4000;
    // Commands create browser instances for these ids only.
    static constexpr int32_t MAX_BROWSER_INSTANCE = 15;
    // The longest text of the phone that the task keeps, in bytes: a longer
    // one is cut at a character boundary, so that the current entry's four
    // texts with its other fields fit one reply in the command buffer.
    static constexpr uint32_t MAX_TEXT_BYTES = 1000;

    // Binds to "qrn.media.bt.task" (another name for tests and tools) and
    // registers for the service's events.
    explicit BtTask(const std::string& taskObjectName = "qrn.media.bt.task");
    ~BtTask() override;

    void run() override;
    // Any thread: ends the loop at its next wait.
    void shutdown();

    qrn::communication::event::QrnEventPtr deserialize(qrn::common::ipc::RpcBuffer& buffer) override;
    void receiveEvent(qrn::communication::event::QrnEventPtr& event) override;

    // The now-playing folder that a root-only playing path shows.
    static const MediaElement& nowPlayingElement();

private:
    typedef void (BtTask::*Handler)(int32_t second, qrn::common::ipc::RpcBuffer& in, qrn::common::ipc::RpcBuffer& out,
                                    BtSendList& sends);
    typedef qrn::common::ipc::RpcBuffer Buffer;

    void fillHandlers();
    void handleCommand(Buffer& in, Buffer& out);
    void sendAll(BtSendList& sends);
    bool sendEvent(const qrn::communication::event::QrnEventPtr& event);
    void post(int32_t kind, int32_t index, int32_t value, int32_t value2);
    void logHandle(int32_t command, int32_t argument);
    // The instance for a command's id, made on first use; null (logged) for
    // an id outside 0..MAX_BROWSER_INSTANCE.
    BtBrowserInstance* commandInstance(int32_t id);

    void handlePlay(int32_t, Buffer& in, Buffer& out, BtSendList& sends);
    void handleStop(int32_t, Buffer& in, Buffer& out, BtSendList& sends);
    void handleAdvanceTrack(int32_t, Buffer& in, Buffer& out, BtSendList& sends);
    void handleSetMode(int32_t, Buffer& in, Buffer& out, BtSendList& sends);
    void handleSetRange(int32_t, Buffer& in, Buffer& out, BtSendList& sends);
    void handleFastForward(int32_t, Buffer& in, Buffer& out, BtSendList& sends);
    void handleFastRewind(int32_t, Buffer& in, Buffer& out, BtSendList& sends);
    void handlePlayLeftmost(int32_t, Buffer& in, Buffer& out, BtSendList& sends);
    void handleInitializeNewMedia(int32_t, Buffer& in, Buffer& out, BtSendList& sends);
    void handleQueryCurrentEntry(int32_t, Buffer& in, Buffer& out, BtSendList& sends);
    void handleQueryCurrentPath(int32_t, Buffer& in, Buffer& out, BtSendList& sends);
    void handleQueryMediumId(int32_t, Buffer& in, Buffer& out, BtSendList& sends);
    void handleQueryMediumName(int32_t, Buffer& in, Buffer& out, BtSendList& sends);
    void handleQueryPosition(int32_t, Buffer& in, Buffer& out, BtSendList& sends);
    void handleQueryModes(int32_t, Buffer& in, Buffer& out, BtSendList& sends);
    void handleQueryMediumType(int32_t, Buffer& in, Buffer& out, BtSendList& sends);
    void handleQueryCurrentMode(int32_t, Buffer& in, Buffer& out, BtSendList& sends);
    void handleEnumListPath(int32_t, Buffer& in, Buffer& out, BtSendList& sends);
    void handleEnumGetPosition(int32_t, Buffer& in, Buffer& out, BtSendList& sends);
    void handleEnumIdToIndex(int32_t, Buffer& in, Buffer& out, BtSendList& sends);
    void handleEnumGetEntry(int32_t, Buffer& in, Buffer& out, BtSendList& sends);
    void handleEnumPlayEntry(int32_t, Buffer& in, Buffer& out, BtSendList& sends);
    void handleEnumCheckEntry(int32_t, Buffer& in, Buffer& out, BtSendList& sends);
    void handleEnumQueryCurrentPath(int32_t, Buffer& in, Buffer& out, BtSendList& sends);

    // Play request for command c (2, 3, 4, 7, 8) unless the phone is A2DP only.
    void playRequest(int32_t command, int32_t argument, BtSendList& sends);
    void skip(int32_t count, BtSendList& sends);
    void setMode(int32_t mode, BtSendList& sends);
    void requestRepeat(uint32_t mode, BtSendList& sends);
    void requestShuffle(uint32_t mode, BtSendList& sends);
    void startSeekTimer();
    void startPlayItemTimer();
    void onSeekTimeout();
    void onPlayItemTimeout();
    // Armed while a browser instance awaits an answer, for the first wait's end.
    void armAnswerTimer();
    // Ends the waits that ran out and announces each as done (30 or 32):
    // the application's poll then gets the failure.
    void onAnswerTimeout();

    // The phone's texts in an event as the task keeps them: UTF-8 (other
    // bytes through the tag-text decoder's charset detection) of at most
    // MAX_TEXT_BYTES.
    void cleanTexts(qrn::communication::event::QrnEvent& event);
    void cleanText(std::string& text);

    // The service's events, under the task lock.
    void onPosition(uint32_t positionMs);
    void onMediaState(uint32_t state, const std::string& name);
    void onPlayState(uint32_t playStatus);
    void onMetadata(const BtMetadataEvent& event);
    void onRepeatOrShuffle(uint32_t repeat, uint32_t shuffle);
    void onSupportedModes(uint32_t repeatBits, uint32_t shuffleBits);
    void onAvrcpVersion(uint32_t version);
    void onTrackChanged(uint64_t uid, BtSendList& sends);
    void onCapabilities(uint32_t bits);
    void onInstanceEvent(uint32_t eventId, qrn::communication::event::QrnEvent& event);
    void onPlayingPath(const MediaElementList& path);
    void resetMedium();

    qrn::media::common::Loggable m_Log;
    std::unique_ptr<common::StringDecoderICU> m_TextDecoder;
    BtMediumData m_Data;
    BtBrowserInstances m_Instances;
    std::map<int32_t, Handler> m_Handlers;
    bool m_PlayItemPending;
    bool m_PlayItemTimerArmed;
    std::shared_ptr<common::Timer> m_PlayItemTimer;
    std::shared_ptr<common::Timer> m_SeekTimer;
    std::shared_ptr<common::Timer> m_AnswerTimer;
    bool m_SeekActive;
    bool m_FfActive;
    qrn::common::system::Mutex m_Lock;

    qrn::common::ipc::Object* m_TaskEnd;
    qrn::common::ipc::Object* m_StopSignal;
    qrn::common::ipc::Transfer m_StopTransfer;
};

}}}}
