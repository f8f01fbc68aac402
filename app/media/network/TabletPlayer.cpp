/*
 * Reads each remote-control command out of its buffer, refuses what can be judged without the
 * network, and posts a task for the rest. The base task runs the steps in a fixed order: start
 * looks up the endpoints and copies their data, work fetches the connection ids, calls the derived
 * class's execute and reports the outcome per device, and finish does nothing. Derived tasks
 * supply only execute, which may rely on the renderer being found and its connection prepared. The
 * arithmetic for volume, track jumps and URIs sits in static functions that touch no player state.
 */
#include "app/media/network/TabletPlayer.h"

#include <exception>
#include <vector>

#include "app/media/network/FailureReporter.h"
#include "app/media/network/NetworkBrowser.h"
#include "app/media/network/RendererInstance.h"
#include "app/media/network/RendererList.h"
#include "app/media/network/ServerInstance.h"
#include "app/media/network/ServerList.h"
#include "app/media/network/Task.h"
#include "app/media/network/TaskRunner.h"
#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/mediaserver/AVTransport3.h"
#include "lib/media/upnp/mediaserver/RenderingControl3.h"
#include "lib/media/upnp/soap/Fault.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

using qrn::common::ipc::RpcBuffer;
using qrn::media::upnp::mediaserver::AVTransport3;
using qrn::media::upnp::mediaserver::ContentDirectory4;
using qrn::media::upnp::mediaserver::RenderingControl3;
using qrn::media::upnp::soap::Fault;

namespace {

// Bounds the thousandths a volume command may carry. It also keeps the product in volumeTarget
// small: 1000 * 65535 is 65535000, well inside int32_t.
const int32_t VOLUME_LIMIT = 1000;
const char* const MASTER = "Master";

struct ModeRow {
    int32_t code;
    const char* text;
};

// Several codes share one text, so the mapping can't be reversed. playModeText scans it in order,
// and a code without a row is refused, for example 6.
const ModeRow PLAY_MODES[] = {
    {0, "REPEAT_ALL"},  {1, "REPEAT_ALL"},  {2, "REPEAT_ALL"}, {3, "REPEAT_ALL"}, {4, "REPEAT_ONE"},
    {20, "REPEAT_ONE"}, {5, "NORMAL"},      {21, "NORMAL"},    {16, "SHUFFLE"},   {17, "SHUFFLE"},
    {18, "SHUFFLE"},    {19, "SHUFFLE"},
};

}

// Finds the endpoints on the task thread and copies what the work step
// reads, so that nothing the network task changes meanwhile (a 2110 clears
// the kept status's changed bits) is read on the worker. The instances
// themselves stay alive until the work ends: the lists change only in
// SyncTasks, which never run while a Task is between start and finish.
class TabletPlayer::BaseFireAndForgetTask : public Task {
public:
    // Only the id is kept here, not a renderer pointer: SyncTasks may still change the list
    // between posting and start.
    BaseFireAndForgetTask(TabletPlayer& owner, const std::string& rendererId)
        : m_Owner(owner), m_RendererId(rendererId)
    {
    }

    // Leaves the pointers null when a lookup fails; work tests them and does the logging.
    void start(TaskContext& context) override
    {
        m_Renderer = m_Owner.m_Renderers.findByVersionText(context, m_RendererId);
        if (m_Renderer != nullptr) {
            // Key and generation are copied so that the reports from the worker name the device as
            // it was found here.
            m_RendererKey = m_Renderer->getKey();
            m_RendererGeneration = m_Renderer->getGeneration();
            m_AVTransport = &m_Renderer->getAVTransport();
            m_RenderingControl = &m_Renderer->getRenderingControl();
            const RendererStatus& kept = m_Renderer->getKeptStatus();
            // The item id means something only together with this flag, so both are copied from
            // the same status.
            m_TrackKnown = kept.isValid(RendererStatus::TrackDetails);
            m_TrackItemId = kept.getTrackDetails().itemId;
        }
        // Tasks that never called needServer keep m_Server null, and so no success or fault is
        // reported against a server for them.
        if (!m_NeedsServer)
            return;
        ServerInstance* server = m_Owner.m_Servers.findByVersionText(context, m_ServerId);
        if (server != nullptr) {
            m_Server = server;
            m_ServerKey = server->getKey();
            m_ServerGeneration = server->getGeneration();
            m_ContentDirectory = server->getContentDirectory();
            m_ServerUdn = server->getUdn();
            m_ServiceId = server->getContentDirectoryId();
        }
    }

    void work(TaskContext& context) override
    {
        // A task that asked for a server sends nothing at all when the server is missing, even if
        // the renderer was found.
        if (m_Renderer == nullptr || (m_NeedsServer && m_Server == nullptr)) {
            m_Owner.logLevel(3, "Couldn't find endpoints: \"%s\", \"%s\"", m_RendererId.c_str(), m_ServerId.c_str());
            return;
        }
        try {
            m_Connection = m_Renderer->getConnectionIds(m_Owner.m_Reporter);
            // Without a prepared connection the ids must not be used, so execute is skipped and no
            // success is reported.
            if (m_Connection.state != RendererInstance::Prepared)
                return;
            execute(context);
            // Reached only when execute returned normally; a throw from any of its actions skips
            // both success reports.
            m_Owner.m_Reporter.reportSuccess(m_RendererKey);
            if (m_Server != nullptr)
                m_Owner.m_Reporter.reportSuccess(m_ServerKey);
        } catch (const Fault& fault) {
            m_Owner.logLevel(5, "fault(%d): %s", fault.getErrorCode(), fault.what());
            // The renderer is charged whichever endpoint threw, and so is the server if the task
            // resolved one, because execute may talk to both.
            m_Owner.m_Reporter.reportFault(m_RendererKey, m_RendererGeneration, fault);
            if (m_Server != nullptr)
                m_Owner.m_Reporter.reportFault(m_ServerKey, m_ServerGeneration, fault);
        } catch (...) {
            // Anything that isn't a soap::Fault is only logged and counts against no device.
            m_Owner.logLevel(5, "caught ... in the BaseFireAndForgetTask");
        }
    }

    void finish(TaskContext&) override {}

protected:
    // Sends the task's actions; throws the stubs' soap::Fault.
    virtual void execute(TaskContext& context) = 0;

    // Must be called before the task is posted, in practice from the derived constructor, because
    // start reads the flag to decide on the server lookup.
    void needServer(const std::string& serverId)
    {
        m_ServerId = serverId;
        m_NeedsServer = true;
    }
    // The connection ids are signed while the stubs take unsigned instance ids. Both accessors are
    // meaningful only inside execute, after work has filled m_Connection.
    uint32_t avtInstance() const { return static_cast<uint32_t>(m_Connection.avTransportId); }
    uint32_t rcsInstance() const { return static_cast<uint32_t>(m_Connection.rcsId); }
    const char* id() const { return m_RendererId.c_str(); }

    TabletPlayer& m_Owner;
    std::string m_RendererId;
    std::string m_ServerId;
    RendererInstance* m_Renderer = nullptr;
    ServerInstance* m_Server = nullptr;
    RendererInstance::ConnectionIds m_Connection{0, 0, 0, 0};
    bool m_NeedsServer = false;
    // Copied in start.
    uint32_t m_RendererKey = 0, m_RendererGeneration = 0, m_ServerKey = 0, m_ServerGeneration = 0;
    // The service pointers are borrowed from the instances found in start and are valid only until
    // the task has finished.
    AVTransport3* m_AVTransport = nullptr;
    RenderingControl3* m_RenderingControl = nullptr;
    bool m_TrackKnown = false;
    std::string m_TrackItemId;
    ContentDirectory4* m_ContentDirectory = nullptr;
    std::string m_ServerUdn;
    std::string m_ServiceId;
};

class TabletPlayer::PauseTask : public BaseFireAndForgetTask {
public:
    using BaseFireAndForgetTask::BaseFireAndForgetTask;

private:
    void execute(TaskContext&) override
    {
        m_Owner.log("%s::doPause(%d)", id(), m_Connection.avTransportId);
        m_AVTransport->Pause(avtInstance());
    }
};

class TabletPlayer::PlayTask : public BaseFireAndForgetTask {
public:
    PlayTask(TabletPlayer& owner, const std::string& rendererId, int32_t speed)
        : BaseFireAndForgetTask(owner, rendererId), m_Speed(speed)
    {
    }

private:
    // The speed goes out as decimal text, so 1 is sent as "1" and -2 as "-2".
    void execute(TaskContext&) override
    {
        m_Owner.log("%s::doPlay(%d, %d)", id(), m_Connection.avTransportId, m_Speed);
        m_AVTransport->Play(avtInstance(), std::to_string(m_Speed));
    }

    int32_t m_Speed;
};

// Carries the already limited value and the maximum known when the command arrived; the final
// volume is worked out on the worker.
class TabletPlayer::SetVolumeTask : public BaseFireAndForgetTask {
public:
    SetVolumeTask(TabletPlayer& owner, const std::string& rendererId, bool relative, int32_t value, uint16_t maximum)
        : BaseFireAndForgetTask(owner, rendererId), m_Relative(relative), m_Value(value), m_Maximum(maximum)
    {
    }

private:
    void execute(TaskContext&) override
    {
        uint16_t current = 0;
        // A relative change reads the volume just before setting it. Since tasks run one after
        // another, two queued steps add up instead of both starting from the same old value. An
        // absolute change saves this request.
        if (m_Relative)
            current = m_RenderingControl->GetVolume(rcsInstance(), MASTER);
        int32_t unclamped = 0;
        const uint16_t volume = volumeTarget(m_Value, m_Maximum, m_Relative, current, &unclamped);
        m_Owner.log("%s::doSetVolume(%d, %hu) [%d, %d]", id(), m_Connection.rcsId, volume, m_Value, unclamped);
        m_RenderingControl->SetVolume(rcsInstance(), MASTER, volume);
    }

    bool m_Relative;
    int32_t m_Value;
    uint16_t m_Maximum;
};

class TabletPlayer::SetModeTask : public BaseFireAndForgetTask {
public:
    SetModeTask(TabletPlayer& owner, const std::string& rendererId, const char* mode)
        : BaseFireAndForgetTask(owner, rendererId), m_Mode(mode)
    {
    }

private:
    void execute(TaskContext&) override
    {
        m_Owner.log("%s::doSetPlayMode(%d, %s)", id(), m_Connection.avTransportId, m_Mode.c_str());
        m_AVTransport->SetPlayMode(avtInstance(), m_Mode);
    }

    std::string m_Mode;
};

// Steps by one are left to the renderer's own Next and Previous. Other counts, 0 included, become
// a seek to an absolute track number.
class TabletPlayer::AdvanceTrackTask : public BaseFireAndForgetTask {
public:
    AdvanceTrackTask(TabletPlayer& owner, const std::string& rendererId, int32_t count)
        : BaseFireAndForgetTask(owner, rendererId), m_Count(count)
    {
    }

private:
    void execute(TaskContext&) override
    {
        const int32_t instance = m_Connection.avTransportId;
        if (m_Count == 1) {
            m_Owner.log("%s::doNext(%d)", id(), instance);
            m_AVTransport->Next(avtInstance());
            return;
        }
        if (m_Count == -1) {
            m_Owner.log("%s::doPrevious(%d)", id(), instance);
            m_AVTransport->Previous(avtInstance());
            return;
        }
        uint32_t track = 0, tracks = 0, absCount = 0;
        int32_t relCount = 0;
        // The stubs fill every out-argument, but only track and tracks are used afterwards; the
        // second call simply overwrites the strings of the first.
        std::string a, b, c, d, e, f, g, h;
        m_AVTransport->GetPositionInfo(avtInstance(), track, a, b, c, d, e, relCount, absCount);
        m_AVTransport->GetMediaInfo(avtInstance(), tracks, a, b, c, d, e, f, g, h);
        // A count of 0 gives the current track again: with track 3 of 10 the target is 3, so the
        // seek goes to that same track.
        const uint32_t target = advanceTarget(m_Count, track, tracks);
        m_Owner.log("%s::doSeek(%d, TRACK_NR, %u) [count: %u]", id(), instance, target, tracks);
        m_AVTransport->Seek(avtInstance(), "TRACK_NR", std::to_string(target));
    }

    int32_t m_Count;
};

// Either seeks within the current track or points the renderer at a container on a media server.
// Start's copy of the track details decides which, so a track change after start isn't noticed.
class TabletPlayer::SetEntryTask : public BaseFireAndForgetTask {
public:
    SetEntryTask(TabletPlayer& owner, const std::string& rendererId, const std::vector<std::string>& path,
                 const std::string& itemId, int32_t seconds)
        : BaseFireAndForgetTask(owner, rendererId), m_ItemId(itemId), m_Seconds(seconds)
    {
        // The first path element names the server and the last one the container; a path of one
        // element serves as both. With an empty path no server is looked up, and only the seek in
        // execute remains possible.
        if (!path.empty()) {
            needServer(path.front());
            m_ContainerId = path.back();
        }
    }

private:
    void execute(TaskContext& context) override
    {
        const int32_t instance = m_Connection.avTransportId;
        // The wanted item is already the current track, so a seek is enough and no browsing is
        // needed. The test for negative seconds must stay in front of the unsigned cast; a
        // negative value takes the route through the container.
        if (m_TrackKnown && m_TrackItemId == m_ItemId && m_Seconds >= 0) {
            m_Owner.log("%s::doSeek(%d, REL_TIME, %d)", id(), instance, m_Seconds);
            m_AVTransport->Seek(avtInstance(), "REL_TIME",
                                qrn::media::upnp::formatTime(static_cast<uint32_t>(m_Seconds)));
            return;
        }
        // Null here means that the path was empty: had a server been asked for and not found, work
        // would have returned earlier.
        if (m_ContentDirectory == nullptr)
            return;
        NetworkBrowser browser(true);
        browser.getBudget().restart();
        // The container must be set before findIndex, which looks for the item in it. The index
        // becomes the last field of the URI.
        browser.setContainer(context, m_ContentDirectory, m_ContainerId);
        const uint32_t index = browser.findIndex(context, m_ItemId, 0);
        const std::string uri = playContainerUri(m_ServerUdn, m_ServiceId, m_ContainerId, m_ItemId, index);
        m_Owner.log("%s::doSetAVTransportURI(%d, %s)", id(), instance, uri.c_str());
        m_AVTransport->SetAVTransportURI(avtInstance(), uri, "");
    }

    std::string m_ContainerId;
    std::string m_ItemId;
    int32_t m_Seconds;
};

// Keeps references only, so the lists, runner, queue and reporter must outlive the player. Posted
// tasks refer back to the player, which therefore has to outlive them too.
TabletPlayer::TabletPlayer(const std::string& name, RendererList& renderers, ServerList& servers, TaskRunner& runner,
                           qrn::halden2::media::common::MessageQueue& queue, const FailureReporter& reporter)
    : Loggable(name + ".Tablet.Player"), m_Renderers(renderers), m_Servers(servers), m_Runner(runner), m_Queue(queue),
      m_Reporter(reporter)
{
}

void TabletPlayer::handlePause(TaskContext&, RpcBuffer& in)
{
    // The runner takes ownership of the task. postNewCommand also cuts short an interruptible work
    // step, so the command needn't wait behind a long walk through servers.
    m_Runner.postNewCommand(new PauseTask(*this, in.getString()));
}

void TabletPlayer::handlePlay(TaskContext&, RpcBuffer& in)
{
    // Plain play is the speed command with speed 1.
    m_Runner.postNewCommand(new PlayTask(*this, in.getString(), 1));
}

void TabletPlayer::handleSetVolume(TaskContext& context, RpcBuffer& in)
{
    const std::string rendererId = in.getString();
    const bool relative = in.getInt() != 0;
    int32_t value = in.getInt();
    // The renderer is needed here only for its maximum volume. Its pointer isn't passed on: the
    // task looks the renderer up again in start.
    RendererInstance* renderer = m_Renderers.findByVersionText(context, rendererId);
    if (renderer == nullptr)
        return;
    const RendererStatus& kept = renderer->getKeptStatus();
    // Thousandths can't be turned into a device volume without the maximum, so the command is
    // dropped instead of guessing one.
    if (!kept.isValid(RendererStatus::MaxVolume)) {
        logLevel(3, "nc_SetRendererVolume ignored, max volume unknown");
        return;
    }
    const int32_t low = relative ? -VOLUME_LIMIT : 0;
    // Relative values are held to -1000..1000 and absolute ones to 0..1000. For example, -1500
    // becomes -1000 when relative and 0 when absolute.
    value = value > VOLUME_LIMIT ? VOLUME_LIMIT : value < low ? low : value;
    m_Runner.postNewCommand(new SetVolumeTask(*this, rendererId, relative, value, kept.getMaxVolume()));
}

void TabletPlayer::handleSetPlaySpeed(TaskContext&, RpcBuffer& in)
{
    const std::string rendererId = in.getString();
    const int32_t speed = in.getInt();
    // Only 0 is refused; negative speeds pass through to the renderer as they are.
    if (speed == 0) {
        logLevel(3, "nc_SetRendererPlaySpeed: couldn't' handle speed %d", speed);
        return;
    }
    m_Runner.postNewCommand(new PlayTask(*this, rendererId, speed));
}

void TabletPlayer::handleSetMode(TaskContext&, RpcBuffer& in)
{
    const std::string rendererId = in.getString();
    const int32_t code = in.getInt();
    const char* mode = playModeText(code);
    if (mode == nullptr) {
        logLevel(3, "nc_SetRendererMode: couldn't' handle mode %u", static_cast<unsigned>(code));
        return;
    }
    m_Runner.postNewCommand(new SetModeTask(*this, rendererId, mode));
}

void TabletPlayer::handleAdvance(TaskContext&, RpcBuffer& in)
{
    const std::string rendererId = in.getString();
    const int32_t count = in.getInt();
    m_Runner.postNewCommand(new AdvanceTrackTask(*this, rendererId, count));
}

void TabletPlayer::handleSetEntry(TaskContext&, RpcBuffer& in)
{
    const std::string rendererId = in.getString();
    const std::string itemId = in.getString();
    const int32_t seconds = in.getInt();
    // A negative length turns into a huge unsigned one, -1 into 4294967295. The loop then ends at
    // the first read error, and the command is refused as too short.
    const uint32_t length = static_cast<uint32_t>(in.getInt());
    std::vector<std::string> path;
    while (path.size() < length) {
        std::string element = in.getString();
        // An element whose read failed isn't added, so the size of the path shows how much really
        // arrived.
        if (in.hasError())
            break;
        path.push_back(element);
    }
    // A shortened path would end in the wrong container, so nothing is posted unless all elements
    // were read.
    if (path.size() < length) {
        logLevel(3, "nc_SetRendererEntry: path too short: %u instead of %u", static_cast<unsigned>(path.size()),
                 static_cast<unsigned>(length));
        return;
    }
    m_Runner.postNewCommand(new SetEntryTask(*this, rendererId, path, itemId, seconds));
}

const char* TabletPlayer::playModeText(int32_t code)
{
    for (const ModeRow& row : PLAY_MODES) {
        if (row.code == code)
            return row.text;
    }
    return nullptr;
}

uint32_t TabletPlayer::advanceTarget(int32_t count, uint32_t track, uint32_t tracks)
{
    if (track == 0 || tracks == 0)
        return 1;
    const int64_t n = tracks;
    // The sum is formed in 64 bits, since a large count plus a large track number would overflow
    // 32. Subtracting 1 makes the track zero-based for the modulo.
    int64_t sum = static_cast<int64_t>(count) + track - 1;
    int64_t rest = sum % n;
    // The remainder takes the sign of the dividend in C++. Going back 3 from track 2 of 10 gives
    // -2, which becomes 8 and then track 9.
    if (rest < 0)
        rest += n;
    return static_cast<uint32_t>(rest + 1);
}

uint16_t TabletPlayer::volumeTarget(int32_t value, uint16_t maximum, bool relative, uint16_t current,
                                    int32_t* unclamped)
{
    // The division drops the fraction: 250 thousandths of a maximum of 50 is 12, not 12.5. The
    // product relies on the caller having limited value to VOLUME_LIMIT.
    int32_t volume = value * static_cast<int32_t>(maximum) / 1000;
    if (relative)
        volume += current;
    // Stored before clamping, so the log can show how far a request overshot. With maximum 50 and
    // current 3, a relative -100 gives -2 here and 0 as the result.
    if (unclamped != nullptr)
        *unclamped = volume;
    if (volume < 0)
        return 0;
    return volume > maximum ? maximum : static_cast<uint16_t>(volume);
}

std::string TabletPlayer::playContainerUri(const std::string& udn, const std::string& serviceId,
                                           const std::string& containerId, const std::string& itemId, uint32_t index)
{
    using qrn::media::upnp::percentEncode;
    // Each id is encoded on its own, so that a separator inside it can't be taken for the start of
    // the next field. The index is plain digits and needs no encoding.
    return "dlna-playcontainer://" + percentEncode(udn) + "?sid=" + percentEncode(serviceId) +
           "&cid=" + percentEncode(containerId) + "&fid=" + percentEncode(itemId) + "&fii=" + std::to_string(index);
}

}}}}
