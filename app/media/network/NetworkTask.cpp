/*
 * Runs the network source on one thread that waits for IPC transfers and handles them one at a
 * time. dispatch() offers a transfer to the components first and otherwise reads a command from
 * it, which executeCommand() passes to the player, track changer, lists, browsers or plumbing
 * before the reply goes out. The components report back through the methods from decoderStopped()
 * on, which turn events into queued messages and keep the renderer's AVTransport, the browsers and
 * the status signal in step. Changes of the play state only set a flag, and dispatch() has them
 * reported once the transfer is handled.
 */
#include "app/media/network/NetworkTask.h"

#include <exception>
#include <set>
#include <string>

#include "app/media/network/EntryIds.h"
#include "common/errors/Assert.h"
#include "lib/media/demux/TrackMetadata.h"
#include "common/ipc/Ipc.h"
#include "lib/media/upnp/NetworkAddress.h"
#include "lib/media/upnp/ssdp/ControlPoint.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

namespace ipc = qrn::common::ipc;
using qrn::common::ipc::RpcBuffer;
using qrn::halden2::media::common::Message;

namespace {

// Commands whose effect lies with the objects built here.
const int32_t CMD_PLAY = 2;
const int32_t CMD_STOP = 3;
const int32_t CMD_ADVANCE = 4;
const int32_t CMD_SET_MODE = 5;
const int32_t CMD_SET_RANGE = 6;
const int32_t CMD_SEEK = 11;
const int32_t CMD_PLAY_LEFTMOST = 15;
const int32_t CMD_INITIALIZE = 21;
const int32_t CMD_CURRENT_ENTRY = 100;
const int32_t CMD_CURRENT_PATH = 101;
const int32_t CMD_POSITION = 105;
const int32_t CMD_FAST_FORWARD = 7;
const int32_t CMD_FAST_REWIND = 8;
const int32_t CMD_DEACTIVATE = 22;
const int32_t CMD_CURRENT_FILE_NAME = 102;
const int32_t CMD_QUERY_MODES = 106;
const int32_t CMD_DECODER_INFO = 111;
const int32_t CMD_INTERFACE_UP = 2000;
const int32_t CMD_INTERFACE_DOWN = 2001;
const int32_t CMD_RENDERER_DEVICE = 2003;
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
const int32_t CMD_ENUM_LIST_PATH = 200;
const int32_t CMD_ENUM_GET_POSITION = 250;
const int32_t CMD_ENUM_ID_TO_INDEX = 251;
const int32_t CMD_ENUM_GET_ENTRY = 252;
const int32_t CMD_ENUM_PLAY_ENTRY = 253;
const int32_t CMD_ENUM_QUERY_CURRENT_PATH = 255;

// The same number as CMD_RENDERER_COUNT, but without a clash: this one is posted as a message, the
// other is read from a request.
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

const int32_t MSG_ENTRY_CHANGED = 10;
// c_Stop's flags: pause instead of stop; stop without the micro-mute.
const int32_t STOP_PAUSE = 1;
const int32_t STOP_NO_MUTE = 16;
// The current entry record's leading word and its fixed bit rate and rate.
const int32_t CURRENT_ENTRY_MARK = 0x801;
const int32_t DEFAULT_BIT_RATE = 128000;
const int32_t DEFAULT_SAMPLE_RATE = 44100;

// Prefers the server's text and falls back to the decoder's when that is empty. The result refers
// to one of the arguments, so that string must live as long as the result is used.
const std::string& either(const std::string& server, const std::string& decoder)
{
    return server.empty() ? decoder : server;
}

}

// Command 10: the language reaches the name order on the task's own turn,
// and the server and renderer lists are sorted again in it, each telling
// its listeners that the list changed.
class NetworkTask::SetLanguageTask : public SyncTask {
public:
    SetLanguageTask(NetworkTask& task, const std::string& language) : m_Task(task), m_Language(language) {}
    void run(TaskContext& context) override
    {
        try {
            m_Task.m_SortPredicate.setLanguage(m_Language);
        } catch (const std::exception& e) {
            // A failed change is only logged; both lists are still sorted again, with the
            // predicate as it stands.
            m_Task.logLevel(4, "setLanguage(%s) failed: %s", m_Language.c_str(), e.what());
        }
        m_Task.m_ServerList.resort(context, m_Task.m_SortPredicate);
        m_Task.m_RendererList.resort(context, m_Task.m_SortPredicate);
    }

private:
    NetworkTask& m_Task;
    std::string m_Language;
};

// Brings both device lists in line with the control point's table. Lost devices are removed from
// the table first, so that both updates read it without them.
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

// Members are built in the order of their declaration in the class, not of this list, and many
// take pointers or references to one another. A member's constructor may store such a reference
// but must not use the other object before that one is built; m_Renderer, for example, is given
// m_Player, which itself needs m_DecoderControl and m_TrackChanger.
NetworkTask::NetworkTask(const std::string& name, ipc::Object* conn)
    : Thread(name), Loggable(name), m_Connection(nullptr), m_Runner(name + ".Worker"),
      m_Renderer(&m_Runner, &m_Player, &m_TrackChanger, &m_DecoderControl, &m_ServerList, this),
      m_RendererCreated(false), m_Plumbing(name),
      m_RendererList(name + ".RendererList", *this, m_Runner), m_ServerList(name + ".ServerList", *this, m_Runner),
      m_DiscoveryTimer(m_Plumbing.getControlPoint()), m_AcceptAllDevices(false), m_DecoderControl(*this, m_Gate),
      m_StatusSignal(name + ".Stream.StSig", [this] { return m_ServerList.size(); }, *this),
      m_FailureReporter(m_Plumbing.getControlPoint(), m_Plumbing.getWorkClient()),
      m_TabletStatus(name, m_RendererList, m_Runner, m_Queue, m_FailureReporter),
      m_TabletPlayer(name, m_RendererList, m_ServerList, m_Runner, m_Queue, m_FailureReporter),
      m_TabletBrowser(name, m_ServerList, m_Runner, m_Queue, m_FailureReporter),
      m_TrackChanger(name + ".Stream.TC", m_ServerList, m_PushedPlaylist, m_Runner, *this, m_FailureReporter, m_Gate),
      m_Player(m_DecoderControl, m_TrackChanger, *this), m_PlayerStateChanged(false)
{
    QRN_ASSERT_FATAL(conn != NULL);
    // The linked handle is the one kept and given to the receiver and the queue; the destructor
    // unlinks it again.
    m_Connection = ipc::linkObject(conn);
    m_Receiver.setConnection(m_Connection);
    m_Queue.setConnection(m_Connection);
    m_Runner.setBounds(m_Plumbing.getWorkClient());
    m_Plumbing.getControlPoint()->addListener(new UpdateDeviceListsListener(*this));
    // Browsers are added in order of their number, so the place in the vector equals the instance,
    // which getStreamBrowser() relies on.
    for (int32_t instance = 0; instance < StreamBrowser::INSTANCES; ++instance) {
        m_StreamBrowsers.emplace_back(new StreamBrowser(name, instance, m_ServerList, m_Runner, m_PushedPlaylist,
                                                        m_Queue, m_FailureReporter));
    }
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

void NetworkTask::setWorkTimeLimitMs(uint32_t ms)
{
    m_Plumbing.getWorkClient()->setTimeLimitMs(ms);
}

void NetworkTask::setDecoder(ipc::Object* connection, ipc::Object* semaphore)
{
    m_DecoderControl.attach(connection, semaphore);
}

// Gives 256 units per step of the factor, with the sign of the direction, cut to 16 bits. Factor 4
// backward is -1024; its low half is 0xFC00 or 64512, at least 0x8000, so 65536 is taken off and
// -1024 comes out. The 64-bit product cannot overflow, but large factors wrap in the cut: 128
// forward is 32768 and becomes -32768.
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
    // The first command is asked for only after the components have started, so none is executed
    // before they run.
    m_Receiver.receiveNext();
    for (;;) {
        ipc::Transfer* transfer = ipc::wait(ipc::WAIT_FOREVER);
        if (transfer != nullptr && !dispatch(context, transfer)) {
            break;
        }
    }
    // The exact reverse of the start order. The plumbing goes last because the runner's work uses
    // its HTTP client.
    m_TabletStatus.stop();
    m_DiscoveryTimer.stop();
    m_Runner.stop();
    m_Plumbing.stop();
}

// The transfer goes to the first component that claims it, in this order.
bool NetworkTask::dispatch(TaskContext& context, ipc::Transfer* transfer)
{
    // The chain stops at the first component that answers true, so later ones do not see the
    // transfer. Such a check may itself have changed the play state, hence the report.
    if (m_Queue.transmissionDone(transfer) || m_Runner.check(context, transfer) ||
        m_DecoderControl.check(context, transfer) || m_DiscoveryTimer.check(context, transfer) ||
        m_TabletStatus.check(context, transfer)) {
        reportPlayState();
        return true;
    }
    RpcBuffer in;
    RpcBuffer out;
    if (!m_Receiver.getCommand(transfer, in, out)) {
        reportPlayState();
        return true;
    }
    const int32_t id = in.getInt();
    // False comes only from CMD_STOP_TASK, which ends run() without passing the reply below.
    if (!executeCommand(context, id, in, out)) {
        return false;
    }
    m_Receiver.reply(out);
    reportPlayState();
    return true;
}

void NetworkTask::reportPlayState()
{
    // Runs at the end of a transfer, so several changes in one command, such as the stop and play
    // of CMD_ADVANCE, are reported from the state they end in. report() may fill at most the two
    // messages provided here.
    if (!m_PlayerStateChanged)
        return;
    m_PlayerStateChanged = false;
    Message messages[2];
    const size_t count = m_PlayState.report(m_Player.isPlaying(), m_Player.getSpeed(), messages);
    for (size_t n = 0; n < count; ++n)
        m_Queue.post(messages[n]);
}

// Unknown commands get the empty reply. A request that ends before its
// command's integer fields reads the missing ones as 0 (the buffer's reads
// past its end give 0), as the application's short requests expect.
bool NetworkTask::executeCommand(TaskContext& context, int32_t id, RpcBuffer& in, RpcBuffer& out)
{
    // Playback commands are tried first. On false nothing has been read from the request, so the
    // switch below starts at the command's first field.
    if (streamCommand(context, id, in, out))
        return true;
    switch (id) {
    case CMD_SET_LANGUAGE: {
        const std::string language = in.getString();
        if (!in.hasError()) {
            // Text that cannot be read posts nothing, and the old order stays.
            m_Runner.postNewTask(new SetLanguageTask(*this, language));
        }
        break;
    }
    case CMD_MICRO_MUTE_COMPLETE:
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
    case CMD_RENDERER_DEVICE:
        rendererDeviceCommand(context, in);
        break;
    case CMD_RENDERER_COUNT:
        m_RendererList.writeCount(context, out);
        break;
    case CMD_RENDERER_ENTRY: {
        const int32_t index = in.getInt();
        // Checked before the cast, since -1 as size_t would be a huge index; a negative index gets
        // the empty reply.
        if (index >= 0)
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
    case CMD_ENUM_LIST_PATH:
    case CMD_ENUM_GET_POSITION:
    case CMD_ENUM_ID_TO_INDEX:
    case CMD_ENUM_GET_ENTRY:
    case CMD_ENUM_QUERY_CURRENT_PATH:
        streamBrowserCommand(context, id, in, out);
        break;
    case CMD_STOP_TASK:
        return false;
    default:
        break;
    }
    return true;
}

// Handles the playback commands and returns false for ids it does not know. Several requests begin
// with a field that is read and dropped; without that read the later fields would be taken from
// the wrong place.
bool NetworkTask::streamCommand(TaskContext& context, int32_t id, RpcBuffer& in, RpcBuffer& out)
{
    switch (id) {
    case CMD_PLAY:
        m_Player.play(context, StreamPlayer::NORMAL_SPEED);
        break;
    case CMD_STOP: {
        in.getInt();
        const int32_t flags = in.getInt();
        // The pause bit is tested first and wins. Flags 0 stop with the micro-mute, 16 stop
        // without it, and both 1 and 17 set speed 0 and leave the no-mute bit unused.
        if (flags & STOP_PAUSE)
            m_Player.setSpeed(context, 0);
        else
            m_Player.stop(context, (flags & STOP_NO_MUTE) != 0);
        break;
    }
    case CMD_ADVANCE: {
        in.getInt();
        const int32_t count = in.getInt();
        // The player is stopped before the track changes and started only afterwards, so play()
        // works on the new choice.
        m_Player.stop(context, false);
        m_TrackChanger.advance(context, TrackRequest::Relative, count);
        m_Player.play(context, StreamPlayer::NORMAL_SPEED);
        break;
    }
    case CMD_SET_MODE: {
        in.getInt();
        const int32_t mode = in.getInt();
        m_TrackChanger.setMode(context, mode);
        break;
    }
    case CMD_SET_RANGE:
        setRangeCommand(context, in);
        break;
    case CMD_ENUM_PLAY_ENTRY:
        playEntryCommand(context, in);
        break;
    case CMD_FAST_FORWARD:
    case CMD_FAST_REWIND: {
        in.getInt();
        const int32_t factor = in.getInt();
        m_Player.setSpeed(context, fastSpeed(factor, id == CMD_FAST_FORWARD ? 1 : -1));
        break;
    }
    case CMD_SEEK: {
        in.getInt();
        const int32_t position = in.getInt();
        const uint64_t entry = static_cast<uint64_t>(in.getInt64());
        const int32_t second = in.getInt();
        uint64_t current = 0;
        // The request names the entry it means. If the track has changed since, the ids differ and
        // the player is not asked to seek, so the new track does not jump. The reply holds 1 only
        // after a successful seek and is empty otherwise.
        if (m_TrackChanger.getCurrentEntryId(context, current) && current == entry &&
            m_Player.seek(context, position, second))
            out.storeInt(1);
        break;
    }
    case CMD_PLAY_LEFTMOST:
        m_Player.stop(context, false);
        m_TrackChanger.requestLeftmost(context);
        m_Player.play(context, StreamPlayer::NORMAL_SPEED);
        break;
    case CMD_INITIALIZE:
        m_Player.activate(context);
        // Speed 0 is what CMD_STOP uses to pause, so the source comes up paused.
        m_Player.play(context, 0);
        break;
    case CMD_DEACTIVATE:
        m_Player.deactivate(context);
        // The same call as for CMD_MICRO_MUTE_COMPLETE, made here without waiting for that
        // command.
        m_DecoderControl.MMComplete(context);
        break;
    case CMD_CURRENT_ENTRY: {
        in.getInt();
        const int32_t detail = in.getInt();
        writeCurrentEntry(context, detail != 0, out);
        break;
    }
    case CMD_CURRENT_PATH:
        m_TrackChanger.writeCurrentPath(context, out);
        break;
    case CMD_POSITION:
        writePosition(context, out);
        break;
    default:
        return false;
    }
    return true;
}

// The root is named by its id in any browser; a folder or the pushed
// playlist only by the browser that has it open.
void NetworkTask::setRangeCommand(TaskContext& context, RpcBuffer& in)
{
    // The fields are an unused integer, the 64-bit entry id and the instance. CMD_ENUM_PLAY_ENTRY
    // has the last two the other way round, so the reads cannot be shared.
    in.getInt();
    const uint64_t entry = static_cast<uint64_t>(in.getInt64());
    const int32_t instance = in.getInt();
    if (entry == ROOT_ENTRY_ID) {
        log("setRange: root");
        m_TrackChanger.setRange(context, std::vector<uint64_t>());
        return;
    }
    StreamBrowser* browser = getStreamBrowser(context, instance);
    if (browser == nullptr) {
        logLevel(4, "setRange: fails, browser %d does not exist", instance);
        return;
    }
    StreamBrowser::Location where;
    // Like the missing browser above, a refusal returns before setRange() is called, so the range
    // in force stays.
    if (!browser->checkRange(context, entry, where)) {
        logLevel(4, "setRange: fails, browser %d does not accept", instance);
        return;
    }
    std::vector<uint64_t> ids;
    if (where.isPlaylist) {
        ids.push_back(QUEUE_ENTRY_ID);
        log("setRange: playlist");
    } else {
        // The ids describe the way down: the server first, then one id per folder level made of
        // its depth and its index there. A folder reached through indexes 3 and 7 gives three ids:
        // the server, level 0 with index 3 and level 1 with index 7.
        ids.push_back(makeEntryId(TagServer, where.serverKey));
        for (size_t i = 0; i < where.path.size(); ++i)
            ids.push_back(makeEntryId(TagItem, static_cast<uint32_t>(i), where.path[i].index));
        log("setRange: server (%d)", static_cast<int32_t>(ids.size()));
    }
    m_TrackChanger.setRange(context, ids);
}

// The browser the request names decides alone; an instance that does not
// exist lets every browser answer in turn.
void NetworkTask::playEntryCommand(TaskContext& context, RpcBuffer& in)
{
    in.getInt();
    const int32_t instance = in.getInt();
    const uint64_t entry = static_cast<uint64_t>(in.getInt64());
    StreamBrowser::Location where;
    bool found = false;
    if (StreamBrowser* browser = getStreamBrowser(context, instance)) {
        found = browser->checkPlayEntry(context, entry, where);
    } else {
        // These numbers are in range, so getStreamBrowser() gives no null here. The loop ends at
        // the first browser that accepts the entry.
        for (int32_t i = 0; i < StreamBrowser::INSTANCES && !found; ++i)
            found = getStreamBrowser(context, i)->checkPlayEntry(context, entry, where);
    }
    const unsigned long long shown = entry;
    if (!found) {
        logLevel(4, "setEntry: instance=%d, entryID=$%llx: fails, not found\n", instance, shown);
        return;
    }
    // Playback is touched only after the entry has been found, so an unknown id does not interrupt
    // the current track.
    m_Player.stop(context, false);
    if (where.isPlaylist) {
        log("setEntry: instance=%d, entryID=$%llx: ok, playlist\n", instance, shown);
        // A playlist entry is chosen by the value inside the entry id, a server entry by the index
        // inside it together with the server and folder path in `where`.
        m_TrackChanger.setPlaylistIndex(context, static_cast<int32_t>(entryIdValue(entry)));
    } else {
        log("setEntry: instance=%d, entryID=$%llx: ok, server\n", instance, shown);
        m_TrackChanger.setServerLocation(context, where.serverKey, where.path, entryIdIndex(entry));
    }
    m_Player.play(context, StreamPlayer::NORMAL_SPEED);
}

void NetworkTask::writeCurrentEntry(TaskContext& context, bool detail, RpcBuffer& out)
{
    uint64_t id = 0;
    std::string url;
    int32_t fileType = 0;
    qrn::media::demux::TrackMetadata server;
    qrn::media::demux::TrackMetadata decoder;
    // All three sources are asked before anything is stored, so the reply is either empty or
    // complete. Below, each text is chosen on its own: a server title can stand beside a decoder
    // album.
    if (!m_TrackChanger.getCurrentEntryId(context, id) || !m_TrackChanger.getTrack(context, url, fileType, server) ||
        !m_DecoderControl.getTags(context, decoder))
        return;
    const std::string& title = either(server.getTitle(), decoder.getTitle());
    out.storeInt(CURRENT_ENTRY_MARK);
    out.storeInt64(static_cast<int64_t>(id));
    out.storeString(title);
    out.storeString(title);
    out.storeInt(100);
    out.storeString(either(server.getAlbum(), decoder.getAlbum()));
    out.storeInt(0);
    out.storeString(either(server.getArtist(), decoder.getArtist()));
    out.storeInt(0);
    out.storeString(coverIdFromLocator(either(server.getCoverLocator(), decoder.getCoverLocator()), url));
    // The short form ends here. The reader gets the fields by position alone, so none may be moved
    // or left out, not even the constant ones.
    if (!detail)
        return;
    out.storeInt(0);
    out.storeInt(0);
    out.storeString(either(server.getGenre(), decoder.getGenre()));
    out.storeInt(0);
    out.storeString(either(server.getYear(), decoder.getYear()));
    out.storeString(either(server.getComment(), decoder.getComment()));
    out.storeInt(0);
    // A variable bit rate gives -1, anything else the fixed 128000, whatever rate the track really
    // has.
    out.storeInt(decoder.isVbr() ? -1 : DEFAULT_BIT_RATE);
    out.storeInt(DEFAULT_SAMPLE_RATE);
}

void NetworkTask::writePosition(TaskContext& context, RpcBuffer& out)
{
    uint64_t id = 0;
    if (!m_TrackChanger.getCurrentEntryId(context, id))
        return;
    // Both start at 0 because the result of getPosition() is not checked. Without a current entry
    // the reply is already left empty above.
    uint32_t position = 0;
    uint32_t playTime = 0;
    m_DecoderControl.getPosition(context, position, playTime);
    out.storeInt64(static_cast<int64_t>(id));
    out.storeInt(static_cast<int32_t>(position));
    out.storeInt(static_cast<int32_t>(playTime));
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
        // The gate gets the address as text, the plumbing in parsed form with port 0, since it
        // sets its own ports. The gate knows the address before the stack is bound to it. Only an
        // added interface restarts the discovery timer.
        m_Gate.addOwnAddress(address);
        m_Plumbing.addInterface(parsed);
        m_DiscoveryTimer.restart();
    } else {
        m_Gate.removeOwnAddress(address);
        m_Plumbing.removeInterface(parsed);
    }
}

// The device is built once; its UDN never changes while the task runs.
void NetworkTask::rendererDeviceCommand(TaskContext&, RpcBuffer& in)
{
    // A repeat must end here, because setNewDeviceHandler() asserts that no handler is set yet.
    if (m_RendererCreated)
        return;
    const uint64_t address = static_cast<uint64_t>(in.getInt64());
    // m_RendererCreated is still false here, so a later complete request can create the device.
    if (in.hasError()) {
        logLevel(4, "renderer device: no hardware address");
        return;
    }
    m_Plumbing.setNewDeviceHandler(m_Renderer.createDevice(address, m_Plumbing));
    m_RendererCreated = true;
}

// The handlers get no reply buffer, so these commands are answered with the empty reply whether
// they succeed or not.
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

// Gives null for a number outside the range, which callers must check unless they know it is
// valid. The browser stays owned by m_StreamBrowsers.
StreamBrowser* NetworkTask::getStreamBrowser(TaskContext&, int32_t instance)
{
    if (instance < 0 || instance >= StreamBrowser::INSTANCES) {
        return nullptr;
    }
    return m_StreamBrowsers[static_cast<size_t>(instance)].get();
}

// The list-path request carries an unused field before the instance; an
// instance outside 0..6 gets the empty reply.
void NetworkTask::streamBrowserCommand(TaskContext& context, int32_t id, RpcBuffer& in, RpcBuffer& out)
{
    if (id == CMD_ENUM_LIST_PATH) {
        in.getInt();
    }
    const int32_t instance = in.getInt();
    StreamBrowser* browser = getStreamBrowser(context, instance);
    if (browser == nullptr) {
        return;
    }
    switch (id) {
    case CMD_ENUM_LIST_PATH: browser->handleListPath(context, in, out); break;
    case CMD_ENUM_GET_POSITION: browser->handleGetListSize(context, out); break;
    case CMD_ENUM_ID_TO_INDEX: browser->handleIdToIndex(context, in, out); break;
    case CMD_ENUM_GET_ENTRY: browser->handleGetEntry(context, in, out); break;
    // Only CMD_ENUM_QUERY_CURRENT_PATH arrives here, as executeCommand() forwards just five ids.
    // Another id added there needs its own case, or it would be answered as a path query.
    default: browser->handleQueryCurrentPath(context, out); break;
    }
}

void NetworkTask::post(int32_t kind, int32_t index, int32_t value, int32_t value2)
{
    m_Queue.post(Message{kind, index, value, value2});
}

void NetworkTask::decoderStopped(TaskContext& context, int32_t stopFlag)
{
    log("decoderStopped(%d)", stopFlag);
    m_Player.decoderStopped(context, stopFlag);
    m_Renderer.getAVTransport().updateTransportStatus(context, stopFlag);
}

// Tells the AVTransport at once but only marks the change for the application; reportPlayState()
// posts those messages when the transfer has been handled.
void NetworkTask::playerStateChanged(TaskContext& context, int32_t previousState)
{
    m_Renderer.getAVTransport().updateTransportState(context, previousState);
    m_PlayerStateChanged = true;
}

void NetworkTask::playerSpeedChanged(TaskContext& context, int16_t speed)
{
    m_PlayerStateChanged = true;
    m_Renderer.getAVTransport().setPlaySpeed(context, speed);
}

// The player learns of the track first. With a current entry the application then gets its id,
// position, length and a tag notice, so it holds no values of the previous track. Without one
// these messages are left out, but the status signal and the AVTransport are still told.
void NetworkTask::trackChanged(TaskContext& context, bool trackChosen)
{
    m_Player.onNewTrack(context, trackChosen);
    uint64_t id = 0;
    if (m_TrackChanger.getCurrentEntryId(context, id)) {
        // The message fields have 32 bits, so the 64-bit id is split, low half first:
        // 0x0000000500000007 goes out as 7 and 5.
        post(MSG_ENTRY_CHANGED, 0, static_cast<int32_t>(id & 0xFFFFFFFFu), static_cast<int32_t>(id >> 32));
        uint32_t position = 0;
        uint32_t playTime = 0;
        m_DecoderControl.getPosition(context, position, playTime);
        post(MSG_TRACK_POSITION, 0, static_cast<int32_t>(position), 0);
        post(MSG_TRACK_LENGTH, 0, static_cast<int32_t>(playTime), 0);
        tagsAvailable(context);
    }
    // NoTrack is the one state that counts as stopped for the status signal; any other ends the
    // stop.
    if (m_TrackChanger.getTrackState() != StreamTrackChanger::NoTrack)
        m_StatusSignal.trackChangeUnstop(context);
    else
        m_StatusSignal.trackChangeStop(context);
    m_Renderer.getAVTransport().onNewTrack(context, trackChosen);
}

// The on flag stands where other messages carry the medium index.
void NetworkTask::microMuteRequest(TaskContext&, int32_t on)
{
    post(MSG_MICRO_MUTE, on, 0, 0);
}

void NetworkTask::positionChanged(TaskContext& context, uint32_t seconds)
{
    post(MSG_TRACK_POSITION, 0, static_cast<int32_t>(seconds), 0);
    m_Renderer.getAVTransport().setPosition(context, seconds);
}

void NetworkTask::playTimeChanged(TaskContext& context, uint32_t seconds)
{
    post(MSG_TRACK_LENGTH, 0, static_cast<int32_t>(seconds), 0);
    m_Renderer.getAVTransport().setTrackDuration(context, seconds);
}

// The message carries no text. It only says that tags have changed; the tags themselves are read
// with CMD_CURRENT_ENTRY.
void NetworkTask::tagsAvailable(TaskContext& context)
{
    post(MSG_TAGS_CHANGED, 0, 0, 0);
    m_Renderer.getAVTransport().onTagRead(context);
}

void NetworkTask::bufferStateChanged(TaskContext&, int32_t) {}

void NetworkTask::playingStarted(TaskContext& context)
{
    // The player takes the event first, so getState() gives the state after it. audioStarved()
    // keeps the same order.
    m_Player.playingStarted(context);
    m_Renderer.getAVTransport().updateTransportState(context, m_Player.getState());
}

void NetworkTask::audioStarved(TaskContext& context, bool starved)
{
    m_Player.audioStarved(context, starved);
    m_Renderer.getAVTransport().updateTransportState(context, m_Player.getState());
}

// The browsers, the track changer and the status signal follow the
// servers.
void NetworkTask::serverContentChanged(TaskContext& context, ServerInstance& server)
{
    log("server content changed: %s", server.getVersionText().c_str());
    m_TabletBrowser.onServerContentChanged(context, server);
    for (auto& browser : m_StreamBrowsers) {
        browser->onServerContentChanged(context, server);
    }
    m_TrackChanger.serverContentChanged(context, server);
    m_StatusSignal.contentUnstop(context);
}

void NetworkTask::serverRemoved(TaskContext& context, ServerInstance& server)
{
    log("server removed: %s", server.getVersionText().c_str());
    m_TabletBrowser.onServerRemoved(context, server);
    for (auto& browser : m_StreamBrowsers) {
        browser->onServerRemoved(context, server);
    }
    m_TrackChanger.serverRemoved(context, server);
}

// The pushed playlist goes with the last server.
void NetworkTask::serverListChanged(TaskContext& context)
{
    log("server list changed: %u", static_cast<unsigned>(m_ServerList.size()));
    if (m_ServerList.size() == 0) {
        // An empty playlist has no first entry to jump to, so setPlaylist() calls at most
        // playlistChanged() on the track changer, whatever `seamless` becomes.
        setPlaylist(context, std::unique_ptr<Playlist>(new Playlist), true);
    }
    m_TabletBrowser.onServerListChanged(context);
    for (auto& browser : m_StreamBrowsers) {
        browser->onServerListChanged(context);
    }
    m_StatusSignal.serverListChanged(context);
}

// Merges a new playlist into the one kept and decides whether the current track goes on. Without
// `seamless`, or after renumbering, the first entry is chosen, even if the list is otherwise
// unchanged. A seamless change only tells the track changer and the AVTransport, and a seamless
// call without a change does nothing more. The browsers and the status signal hear of changes
// before the track changer acts.
void NetworkTask::setPlaylist(TaskContext& context, std::unique_ptr<Playlist> newPlaylist, bool seamless)
{
    QRN_ASSERT_FATAL(newPlaylist.get() != NULL);
    const Playlist::MergeResult merged = m_PushedPlaylist.merge(std::move(*newPlaylist));
    // Renumbered ids name other entries now: nothing can continue seamlessly.
    if (merged == Playlist::Renumbered) {
        seamless = false;
    }
    log("setPlaylist: %u entries, %s, seamless %d", static_cast<unsigned>(m_PushedPlaylist.size()),
        merged == Playlist::Unchanged ? "unchanged" : "changed", seamless ? 1 : 0);
    const PlaylistEntry* first = m_PushedPlaylist.entryAt(0);
    if (merged != Playlist::Unchanged) {
        m_StatusSignal.playlistChanged(context);
        for (auto& browser : m_StreamBrowsers) {
            browser->onPlaylistChanged(context);
        }
    }
    if (!seamless && first != nullptr) {
        // The entry's id is passed, not its place 0. The player is not started here.
        m_TrackChanger.setPlaylistIndex(context, first->getId());
    } else if (merged != Playlist::Unchanged) {
        m_TrackChanger.playlistChanged(context);
        // A track that goes on may stand at another place of a longer or
        // shorter list.
        m_Renderer.getAVTransport().playlistChanged(context);
    }
}

void NetworkTask::statusSignal(TaskContext& context, int32_t signal)
{
    switch (signal) {
    case StreamStatusSignalListener::Stopped:
        post(MSG_STOPPED_NO_FILES, 0, 0, 0);
        break;
    case StreamStatusSignalListener::Ejected:
        // The same two calls as for CMD_DEACTIVATE, made before the application is told that the
        // medium is gone.
        m_Player.deactivate(context);
        m_DecoderControl.MMComplete(context);
        post(MSG_EJECTED, 0, 0, 0);
        break;
    default:
        // A signal other than Stopped and Ejected counts as an insertion. The 5 travels in value2,
        // the last field of the message.
        post(MSG_INSERTED, 0, 0, INSERTED_NETWORK);
        break;
    }
}

// The renderer's device status answers from the renderers' UDNs.
void NetworkTask::rendererListChanged(TaskContext& context)
{
    // The set is built anew from the whole list at each change, so removed renderers drop out and
    // equal UDNs count once. It is handed over before the message is posted, so the device status
    // is already up to date when the application reacts.
    std::set<std::string> udns;
    for (size_t n = 0; n < m_RendererList.size(); ++n)
        udns.insert(m_RendererList.get(context, n)->getUdn());
    m_Renderer.getDeviceStatus().setDeviceList(udns);
    post(MSG_RENDERER_LIST_CHANGED, 0, 0, 0);
}

}}}}
