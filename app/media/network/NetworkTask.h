// The network media source (device 8): the thread "qrn.media.net" that owns
// every object of the network side and is the only thread on which their
// state changes. The application sends it commands on "qrn.media.net.task"
// and reads the Messages it posts back on the same connection; besides the
// commands it wakes for completions of its task runner and for the events
// and timer of its stream decoder control. Other threads reach it only by
// posting SyncTasks (postNewTask).
//
// The application builds it with the task end of the connection, calls
// setAcceptAllDevices (option "-allapps") and setDecoder before it starts
// the thread with STACK_SIZE; command 2002 ends the run loop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/media/common/FSSortPredicate.h"
#include "app/media/common/task/CommandReceiver.h"
#include "app/media/common/task/Message.h"
#include "app/media/common/task/MessageQueue.h"
#include "app/media/network/DiscoveryTimer.h"
#include "app/media/network/FailureReporter.h"
#include "app/media/network/MediaRendererDevice.h"
#include "app/media/network/NetworkPlumbing.h"
#include "app/media/network/PlayStateReport.h"
#include "app/media/network/Playlist.h"
#include "app/media/network/RendererList.h"
#include "app/media/network/ServerList.h"
#include "app/media/network/StreamDecoderControl.h"
#include "app/media/network/StreamDecoderControlListener.h"
#include "app/media/network/StreamBrowser.h"
#include "app/media/network/StreamPlayer.h"
#include "app/media/network/StreamPlayerListener.h"
#include "app/media/network/StreamStatusSignal.h"
#include "app/media/network/StreamStatusSignalListener.h"
#include "app/media/network/StreamTrackChanger.h"
#include "app/media/network/StreamTrackChangerListener.h"
#include "app/media/network/StreamUrlGate.h"
#include "app/media/network/TabletBrowser.h"
#include "app/media/network/TabletPlayer.h"
#include "app/media/network/TabletStatusHandler.h"
#include "app/media/network/TaskContext.h"
#include "app/media/network/TaskRunner.h"
#include "common/ipc/Object.h"
#include "common/ipc/RpcBuffer.h"
#include "common/system/Thread.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

class NetworkTask : public qrn::common::system::Thread,
                    private StreamDecoderControlListener,
                    private StreamPlayerListener,
                    private ServerListListener,
                    private RendererListListener,
                    private StreamTrackChangerListener,
                    private StreamStatusSignalListener,
                    private qrn::media::common::Loggable {
public:
    static constexpr size_t STACK_SIZE = 32 * 1024;

    // Commands the task itself answers (the others are in the .cpp).
    static constexpr int32_t CMD_SET_LANGUAGE = 10;
    static constexpr int32_t CMD_MICRO_MUTE_COMPLETE = 16;
    static constexpr int32_t CMD_STOP_TASK = 2002;
    // The reply of command 106: the play modes the network source offers.
    static constexpr int32_t MODES = 0x4001F;

    // `connection` is the task end ("qrn.media.net.task"); linked here.
    NetworkTask(const std::string& name, qrn::common::ipc::Object* connection);
    ~NetworkTask() override;

    // Before the thread starts.
    void setAcceptAllDevices(bool accept);
    // What one piece of the worker's blocking work (a walk through a
    // server, a remote renderer's actions) may take in all; before start.
    void setWorkTimeLimitMs(uint32_t ms);
    void setDecoder(qrn::common::ipc::Object* connection, qrn::common::ipc::Object* semaphore);

    void run() override;

    // Any thread; the task runner takes ownership.
    void postNewTask(SyncTask* task) { m_Runner.postNewTask(task); }
    void postNewTask(Task* task) { m_Runner.postNewTask(task); }

    // On the task thread only (from a SyncTask).
    MediaRendererDevice& getRenderer(TaskContext&) { return m_Renderer; }
    StreamDecoderControl& getDecoderControl(TaskContext&) { return m_DecoderControl; }
    qrn::halden2::media::common::FSSortPredicate& getSortPredicate(TaskContext&) { return m_SortPredicate; }
    ServerList& getServerList(TaskContext&) { return m_ServerList; }
    TabletBrowser& getTabletBrowser(TaskContext&) { return m_TabletBrowser; }
    RendererList& getRendererList(TaskContext&) { return m_RendererList; }
    NetworkPlumbing& getPlumbing(TaskContext&) { return m_Plumbing; }
    const Playlist& getPlaylist(TaskContext&) const { return m_PushedPlaylist; }
    // Messages posted and not yet taken by the application.
    uint16_t getUnsentMessageCount(TaskContext&) const { return m_Queue.getCount(); }
    // Null for an instance outside 0..6.
    StreamBrowser* getStreamBrowser(TaskContext& context, int32_t instance);
    StreamTrackChanger& getTrackChanger(TaskContext&) { return m_TrackChanger; }
    StreamPlayer& getPlayer(TaskContext&) { return m_Player; }

    // Merges a pushed playlist into the one the task keeps; without
    // `seamless` playback restarts at its first entry.
    void setPlaylist(TaskContext& context, std::unique_ptr<Playlist> newPlaylist, bool seamless);

    // The speed of fast forward (direction 1) or rewind (-1) by factor n:
    // the low 16 bits, signed, of n x 256 x direction, so a factor of 128 or
    // more wraps.
    static int16_t fastSpeed(int32_t factor, int32_t direction);

private:
    class SetLanguageTask;
    class UpdateDeviceListsListener;
    class UpdateDeviceListsTask;

    // Handles one wake-up; false when the loop is to end.
    bool dispatch(TaskContext& context, qrn::common::ipc::Transfer* transfer);
    // Executes a command; false for 2002 (no reply, the loop ends).
    bool executeCommand(TaskContext& context, int32_t id, qrn::common::ipc::RpcBuffer& in,
                        qrn::common::ipc::RpcBuffer& out);
    void interfaceCommand(TaskContext& context, bool up, qrn::common::ipc::RpcBuffer& in);
    void rendererDeviceCommand(TaskContext& context, qrn::common::ipc::RpcBuffer& in);
    // Commands 2102 to 2109; false for any other id.
    bool tabletPlayerCommand(TaskContext& context, int32_t id, qrn::common::ipc::RpcBuffer& in);
    // Commands 2200 to 2203; false for any other id.
    bool tabletBrowserCommand(TaskContext& context, int32_t id, qrn::common::ipc::RpcBuffer& in,
                              qrn::common::ipc::RpcBuffer& out);
    // Commands 200, 250, 251, 252 and 255.
    void streamBrowserCommand(TaskContext& context, int32_t id, qrn::common::ipc::RpcBuffer& in,
                              qrn::common::ipc::RpcBuffer& out);
    // Commands of the stream player and track changer; false for any other id.
    bool streamCommand(TaskContext& context, int32_t id, qrn::common::ipc::RpcBuffer& in,
                       qrn::common::ipc::RpcBuffer& out);
    void setRangeCommand(TaskContext& context, qrn::common::ipc::RpcBuffer& in);
    void playEntryCommand(TaskContext& context, qrn::common::ipc::RpcBuffer& in);
    void writeCurrentEntry(TaskContext& context, bool detail, qrn::common::ipc::RpcBuffer& out);
    void writePosition(TaskContext& context, qrn::common::ipc::RpcBuffer& out);
    void reportPlayState();
    void post(int32_t kind, int32_t index, int32_t value, int32_t value2);

    // StreamDecoderControlListener
    void decoderStopped(TaskContext& context, int32_t stopFlag) override;
    void microMuteRequest(TaskContext& context, int32_t on) override;
    void positionChanged(TaskContext& context, uint32_t seconds) override;
    void playTimeChanged(TaskContext& context, uint32_t seconds) override;
    void tagsAvailable(TaskContext& context) override;
    void bufferStateChanged(TaskContext& context, int32_t high) override;
    void playingStarted(TaskContext& context) override;
    void audioStarved(TaskContext& context, bool starved) override;

    // StreamPlayerListener
    void playerStateChanged(TaskContext& context, int32_t previousState) override;
    void playerSpeedChanged(TaskContext& context, int16_t speed) override;

    // StreamTrackChangerListener
    void trackChanged(TaskContext& context, bool trackChosen) override;

    // ServerListListener, RendererListListener
    void serverContentChanged(TaskContext& context, ServerInstance& server) override;
    void serverRemoved(TaskContext& context, ServerInstance& server) override;
    void serverListChanged(TaskContext& context) override;
    void rendererListChanged(TaskContext& context) override;

    // StreamStatusSignalListener: the medium events as messages.
    void statusSignal(TaskContext& context, int32_t signal) override;

    qrn::common::ipc::Object* m_Connection;
    qrn::halden2::media::common::CommandReceiver m_Receiver;
    qrn::halden2::media::common::MessageQueue m_Queue;
    TaskRunner m_Runner;
    // The unit's renderer. It outlives the plumbing, whose notifier holds
    // the observer of its transport's variables until it is destroyed.
    MediaRendererDevice m_Renderer;
    // Set once the renderer's device exists (the first command 2003).
    bool m_RendererCreated;
    NetworkPlumbing m_Plumbing;
    // The own interface addresses that the decoder must not be sent to;
    // kept from the interface commands.
    StreamUrlGate m_Gate;
    qrn::halden2::media::common::FSSortPredicate m_SortPredicate;
    RendererList m_RendererList;
    ServerList m_ServerList;
    DiscoveryTimer m_DiscoveryTimer;
    bool m_AcceptAllDevices;
    StreamDecoderControl m_DecoderControl;
    PlayStateReport m_PlayState;
    Playlist m_PushedPlaylist;
    StreamStatusSignal m_StatusSignal;
    // How browsing and remote control tell the control point whether a
    // device answered.
    FailureReporter m_FailureReporter;
    TabletStatusHandler m_TabletStatus;
    TabletPlayer m_TabletPlayer;
    TabletBrowser m_TabletBrowser;
    // One per browser instance, 0 to 6.
    std::vector<std::unique_ptr<StreamBrowser>> m_StreamBrowsers;
    StreamTrackChanger m_TrackChanger;
    StreamPlayer m_Player;
    // Set by the player's callbacks; the play state is reported after the
    // wake-up.
    bool m_PlayerStateChanged;
};

}}}}
