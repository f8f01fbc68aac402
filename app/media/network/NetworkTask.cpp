#include "app/media/network/NetworkTask.h"

#include <exception>

#include "common/errors/Assert.h"
#include "common/ipc/Ipc.h"
#include "lib/media/upnp/NetworkAddress.h"
#include "lib/media/upnp/ssdp/ControlPoint.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

namespace ipc = qrn::common::ipc;
using qrn::common::ipc::RpcBuffer;
using qrn::halden2::media::common::Message;

namespace {

// Commands whose effect lies with the objects built here.
const int32_t CMD_FAST_FORWARD = 7;
const int32_t CMD_FAST_REWIND = 8;
const int32_t CMD_DEACTIVATE = 22;
const int32_t CMD_CURRENT_FILE_NAME = 102;
const int32_t CMD_QUERY_MODES = 106;
const int32_t CMD_DECODER_INFO = 111;
const int32_t CMD_INTERFACE_UP = 2000;
const int32_t CMD_INTERFACE_DOWN = 2001;
const int32_t CMD_RENDERER_COUNT = 2100;
const int32_t CMD_RENDERER_ENTRY = 2101;
const int32_t CMD_RENDERER_PAUSE = 2102;
const int32_t CMD_RENDERER_PLAY = 2103;
const int32_t CMD_RENDERER_VOLUME = 2104;
const int32_t CMD_RENDERER_SPEED = 2105;
const int32_t CMD_RENDERER_MODE = 2107;
const int32_t CMD_RENDERER_ADVANCE = 2108;
const int32_t CMD_RENDERER_ENTRY_SET = 2109;
const int32_t CMD_RENDERER_STATUS = 2110;
const int32_t CMD_TABLET_OPEN_PATH = 2200;
const int32_t CMD_TABLET_LIST_SIZE = 2201;
const int32_t CMD_TABLET_GET_ENTRY = 2202;
const int32_t CMD_TABLET_INDEX = 2203;

const int32_t MSG_RENDERER_LIST_CHANGED = 2100;

const int32_t MSG_INSERTED = 2;
const int32_t MSG_EJECTED = 4;
const int32_t MSG_STOPPED_NO_FILES = 40;
// The inserted message's value: a medium of network streams.
const int32_t INSERTED_NETWORK = 5;

const int32_t MSG_TRACK_POSITION = 11;
const int32_t MSG_TRACK_LENGTH = 12;
const int32_t MSG_TAGS_CHANGED = 21;
const int32_t MSG_MICRO_MUTE = 60;

const char* const CURRENT_FILE_NAME = "net:";

}

// Command 10: the language reaches the name order on the task's own turn.
class NetworkTask::SetLanguageTask : public SyncTask {
public:
    SetLanguageTask(NetworkTask& task, const std::string& language) : m_Task(task), m_Language(language) {}
    void run(TaskContext&) override
    {
        try {
            m_Task.m_SortPredicate.setLanguage(m_Language);
        } catch (const std::exception& e) {
            m_Task.logLevel(4, "setLanguage(%s) failed: %s", m_Language.c_str(), e.what());
        }
    }

private:
    NetworkTask& m_Task;
    std::string m_Language;
};

class NetworkTask::UpdateDeviceListsTask : public SyncTask {
public:
    explicit UpdateDeviceListsTask(NetworkTask& task) : m_Task(task) {}
    void run(TaskContext& context) override
    {
        m_Task.m_Plumbing.getControlPoint()->removeLostDevices();
        m_Task.m_RendererList.update(context, m_Task.m_Plumbing, m_Task.m_SortPredicate);
        m_Task.m_ServerList.update(context, m_Task.m_Plumbing, m_Task.m_SortPredicate);
    }

private:
    NetworkTask& m_Task;
};

// Told on whichever UPnP thread changed the control point's device table;
// each notification posts its own update to the task's thread.
class NetworkTask::UpdateDeviceListsListener : public qrn::media::upnp::ssdp::ControlPoint::CPListener {
public:
    explicit UpdateDeviceListsListener(NetworkTask& task) : m_Task(task) {}
    void notify(qrn::media::upnp::ssdp::ControlPoint&) override
    {
        m_Task.postNewTask(new UpdateDeviceListsTask(m_Task));
    }

private:
    NetworkTask& m_Task;
};

NetworkTask::NetworkTask(const std::string& name, ipc::Object* conn)
    : Thread(name), Loggable(name), m_Connection(nullptr), m_Runner(name + ".Worker"), m_Plumbing(name),
      m_RendererList(name + ".RendererList", *this, m_Runner), m_ServerList(name + ".ServerList", *this, m_Runner),
      m_DiscoveryTimer(m_Plumbing.getControlPoint()), m_AcceptAllDevices(false), m_DecoderControl(*this, m_Gate),
      m_StatusSignal(name + ".Stream.StSig", [this] { return m_ServerList.size(); }, *this),
      m_FailureReporter(m_Plumbing.getControlPoint()),
      m_TabletStatus(name, m_RendererList, m_Runner, m_Queue, m_FailureReporter),
      m_TabletPlayer(name, m_RendererList, m_ServerList, m_Runner, m_Queue, m_FailureReporter),
      m_TabletBrowser(name, m_ServerList, m_Runner, m_Queue, m_FailureReporter)
{
    QRN_ASSERT_FATAL(conn != NULL);
    m_Connection = ipc::linkObject(conn);
    m_Receiver.setConnection(m_Connection);
    m_Queue.setConnection(m_Connection);
    m_Plumbing.getControlPoint()->addListener(new UpdateDeviceListsListener(*this));
}

NetworkTask::~NetworkTask()
{
    ipc::unlinkObject(m_Connection);
}

void NetworkTask::setAcceptAllDevices(bool accept)
{
    m_AcceptAllDevices = accept;
    m_RendererList.setAcceptAllDevices(accept);
    m_ServerList.setAcceptAllDevices(accept);
}

void NetworkTask::setDecoder(ipc::Object* connection, ipc::Object* semaphore)
{
    m_DecoderControl.attach(connection, semaphore);
}

int16_t NetworkTask::fastSpeed(int32_t factor, int32_t direction)
{
    const int64_t speed = static_cast<int64_t>(factor) * 256 * direction;
    const uint32_t low = static_cast<uint32_t>(speed) & 0xFFFFu;
    return static_cast<int16_t>(low >= 0x8000u ? static_cast<int32_t>(low) - 0x10000 : static_cast<int32_t>(low));
}

void NetworkTask::run()
{
    TaskContext context;
    m_Plumbing.start();
    m_Runner.start();
    m_DiscoveryTimer.start();
    m_TabletStatus.start();
    m_Receiver.receiveNext();
    for (;;) {
        ipc::Transfer* transfer = ipc::wait(ipc::WAIT_FOREVER);
        if (transfer != nullptr && !dispatch(context, transfer)) {
            break;
        }
    }
    m_TabletStatus.stop();
    m_DiscoveryTimer.stop();
    m_Runner.stop();
    m_Plumbing.stop();
}

// The transfer goes to the first component that claims it, in this order.
bool NetworkTask::dispatch(TaskContext& context, ipc::Transfer* transfer)
{
    if (m_Queue.transmissionDone(transfer) || m_Runner.check(context, transfer) ||
        m_DecoderControl.check(context, transfer) || m_DiscoveryTimer.check(context, transfer) ||
        m_TabletStatus.check(context, transfer)) {
        return true;
    }
    RpcBuffer in;
    RpcBuffer out;
    if (!m_Receiver.getCommand(transfer, in, out)) {
        return true;
    }
    const int32_t id = in.getInt();
    if (!executeCommand(context, id, in, out)) {
        return false;
    }
    m_Receiver.reply(out);
    return true;
}

// Commands of the players, browsers, lists and renderer objects, which this
// task does not hold yet, get the empty reply like every unknown command.
bool NetworkTask::executeCommand(TaskContext& context, int32_t id, RpcBuffer& in, RpcBuffer& out)
{
    switch (id) {
    case CMD_FAST_FORWARD:
    case CMD_FAST_REWIND:
        in.getInt();
        log("speed %d", fastSpeed(in.getInt(), id == CMD_FAST_FORWARD ? 1 : -1));
        break;
    case CMD_SET_LANGUAGE: {
        const std::string language = in.getString();
        if (!in.hasError()) {
            m_Runner.postNewTask(new SetLanguageTask(*this, language));
        }
        break;
    }
    case CMD_MICRO_MUTE_COMPLETE:
    case CMD_DEACTIVATE:
        m_DecoderControl.MMComplete(context);
        break;
    case CMD_CURRENT_FILE_NAME:
        out.storeString(CURRENT_FILE_NAME);
        break;
    case CMD_QUERY_MODES:
        out.storeInt(MODES);
        break;
    case CMD_DECODER_INFO:
        m_DecoderControl.getDecoderInfo(context, out);
        break;
    case CMD_INTERFACE_UP:
    case CMD_INTERFACE_DOWN:
        interfaceCommand(context, id == CMD_INTERFACE_UP, in);
        break;
    case CMD_RENDERER_COUNT:
        m_RendererList.writeCount(context, out);
        break;
    case CMD_RENDERER_ENTRY: {
        const int32_t index = in.getInt();
        if (!in.hasError() && index >= 0)
            m_RendererList.writeEntry(context, static_cast<size_t>(index), out);
        break;
    }
    case CMD_RENDERER_PAUSE:
    case CMD_RENDERER_PLAY:
    case CMD_RENDERER_VOLUME:
    case CMD_RENDERER_SPEED:
    case CMD_RENDERER_MODE:
    case CMD_RENDERER_ADVANCE:
    case CMD_RENDERER_ENTRY_SET:
        tabletPlayerCommand(context, id, in);
        break;
    case CMD_TABLET_OPEN_PATH:
    case CMD_TABLET_LIST_SIZE:
    case CMD_TABLET_GET_ENTRY:
    case CMD_TABLET_INDEX:
        tabletBrowserCommand(context, id, in, out);
        break;
    case CMD_RENDERER_STATUS:
        m_TabletStatus.queryStatus(context, in, out);
        break;
    case CMD_STOP_TASK:
        return false;
    default:
        break;
    }
    return true;
}

// Text that is no dotted IPv4 address, or no text, is ignored silently.
void NetworkTask::interfaceCommand(TaskContext&, bool up, RpcBuffer& in)
{
    const std::string address = in.getString();
    if (in.hasError()) {
        return;
    }
    qrn::media::upnp::NetworkAddress parsed;
    if (!parsed.setAddress(address, 0)) {
        return;
    }
    if (up) {
        m_Gate.addOwnAddress(address);
        m_Plumbing.addInterface(parsed);
        m_DiscoveryTimer.restart();
    } else {
        m_Gate.removeOwnAddress(address);
        m_Plumbing.removeInterface(parsed);
    }
}

bool NetworkTask::tabletPlayerCommand(TaskContext& context, int32_t id, RpcBuffer& in)
{
    switch (id) {
    case CMD_RENDERER_PAUSE: m_TabletPlayer.handlePause(context, in); break;
    case CMD_RENDERER_PLAY: m_TabletPlayer.handlePlay(context, in); break;
    case CMD_RENDERER_VOLUME: m_TabletPlayer.handleSetVolume(context, in); break;
    case CMD_RENDERER_SPEED: m_TabletPlayer.handleSetPlaySpeed(context, in); break;
    case CMD_RENDERER_MODE: m_TabletPlayer.handleSetMode(context, in); break;
    case CMD_RENDERER_ADVANCE: m_TabletPlayer.handleAdvance(context, in); break;
    case CMD_RENDERER_ENTRY_SET: m_TabletPlayer.handleSetEntry(context, in); break;
    default: return false;
    }
    return true;
}

bool NetworkTask::tabletBrowserCommand(TaskContext& context, int32_t id, RpcBuffer& in, RpcBuffer& out)
{
    switch (id) {
    case CMD_TABLET_OPEN_PATH: m_TabletBrowser.handleOpenPath(context, in, out); break;
    case CMD_TABLET_LIST_SIZE: m_TabletBrowser.handleListSize(context, out); break;
    case CMD_TABLET_GET_ENTRY: m_TabletBrowser.handleGetEntry(context, in, out); break;
    case CMD_TABLET_INDEX: m_TabletBrowser.handleIndex(context, in, out); break;
    default: return false;
    }
    return true;
}

void NetworkTask::post(int32_t kind, int32_t index, int32_t value, int32_t value2)
{
    m_Queue.post(Message{kind, index, value, value2});
}

void NetworkTask::decoderStopped(TaskContext&, int32_t stopFlag)
{
    log("decoderStopped(%d)", stopFlag);
}

// The on flag stands where other messages carry the medium index.
void NetworkTask::microMuteRequest(TaskContext&, int32_t on)
{
    post(MSG_MICRO_MUTE, on, 0, 0);
}

void NetworkTask::positionChanged(TaskContext&, uint32_t seconds)
{
    post(MSG_TRACK_POSITION, 0, static_cast<int32_t>(seconds), 0);
}

void NetworkTask::playTimeChanged(TaskContext&, uint32_t seconds)
{
    post(MSG_TRACK_LENGTH, 0, static_cast<int32_t>(seconds), 0);
}

void NetworkTask::tagsAvailable(TaskContext&)
{
    post(MSG_TAGS_CHANGED, 0, 0, 0);
}

void NetworkTask::bufferStateChanged(TaskContext&, int32_t) {}

void NetworkTask::playingStarted(TaskContext&) {}

// The tablet browser and the status signal follow the servers; the stream
// browser and the track changer are not part of this task yet.
void NetworkTask::serverContentChanged(TaskContext& context, ServerInstance& server)
{
    log("server content changed: %s", server.getVersionText().c_str());
    m_TabletBrowser.onServerContentChanged(context, server);
    m_StatusSignal.contentUnstop(context);
}

void NetworkTask::serverRemoved(TaskContext& context, ServerInstance& server)
{
    log("server removed: %s", server.getVersionText().c_str());
    m_TabletBrowser.onServerRemoved(context, server);
}

// The pushed playlist goes with the last server.
void NetworkTask::serverListChanged(TaskContext& context)
{
    log("server list changed: %u", static_cast<unsigned>(m_ServerList.size()));
    m_TabletBrowser.onServerListChanged(context);
    if (m_ServerList.size() == 0) {
        setPlaylist(context, std::unique_ptr<Playlist>(new Playlist), true);
    }
    m_StatusSignal.serverListChanged(context);
}

void NetworkTask::setPlaylist(TaskContext& context, std::unique_ptr<Playlist> newPlaylist, bool seamless)
{
    QRN_ASSERT_FATAL(newPlaylist.get() != NULL);
    const Playlist::MergeResult merged = m_PushedPlaylist.merge(*newPlaylist);
    // Renumbered ids name other entries now: nothing can continue seamlessly.
    if (merged == Playlist::Renumbered) {
        seamless = false;
    }
    log("setPlaylist: %u entries, %s, seamless %d", static_cast<unsigned>(m_PushedPlaylist.size()),
        merged == Playlist::Unchanged ? "unchanged" : "changed", seamless ? 1 : 0);
    if (merged != Playlist::Unchanged) {
        m_StatusSignal.playlistChanged(context);
    }
}

void NetworkTask::statusSignal(TaskContext& context, int32_t signal)
{
    switch (signal) {
    case StreamStatusSignalListener::Stopped:
        post(MSG_STOPPED_NO_FILES, 0, 0, 0);
        break;
    case StreamStatusSignalListener::Ejected:
        m_DecoderControl.MMComplete(context);
        post(MSG_EJECTED, 0, 0, 0);
        break;
    default:
        post(MSG_INSERTED, 0, 0, INSERTED_NETWORK);
        break;
    }
}

void NetworkTask::rendererListChanged(TaskContext&)
{
    post(MSG_RENDERER_LIST_CHANGED, 0, 0, 0);
}

}}}}
