/*
 * Drives a repeating cycle: the timer's transfer wakes check, which posts a poll task, whose
 * finish step writes the results back and arms the timer again. The poll works on copies of the
 * statuses, so queries on the task thread can go on reading the kept ones meanwhile. Changed bits
 * travel with each status until writeStatus has put them into a reply and clears them.
 */
#include "app/media/network/TabletStatusHandler.h"

#include <exception>
#include <vector>

#include "app/media/common/task/Message.h"
#include "app/media/common/task/MessageQueue.h"
#include "app/media/network/EntryIds.h"
#include "app/media/network/FailureReporter.h"
#include "app/media/network/LastChangeReader.h"
#include "app/media/network/RendererInstance.h"
#include "app/media/network/RendererList.h"
#include "app/media/network/Task.h"
#include "app/media/network/TaskRunner.h"
#include "common/ipc/Ipc.h"
#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/mediaserver/AVTransport3.h"
#include "lib/media/upnp/soap/Fault.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

namespace ipc = qrn::common::ipc;
using qrn::common::ipc::RpcBuffer;
using qrn::halden2::media::common::Message;
using qrn::media::upnp::parseTime;
using qrn::media::upnp::soap::Fault;

namespace {

const uint32_t STATUS_BITS = RendererStatus::AllGroups;
// Used both as the transport status that signals an error and as the play state reported when no
// other is known.
const int32_t ERROR_STATE = 4;

}

// Snapshots of every renderer's kept status, taken and written back on the
// task thread; the work step polls into the snapshots only. The renderers
// stay alive in between: the list changes only in SyncTasks, which never
// run while a Task is between start and finish.
class TabletStatusHandler::RendererPollTask : public Task {
public:
    explicit RendererPollTask(TabletStatusHandler& handler) : m_Handler(handler) {}

    void start(TaskContext& context) override
    {
        RendererList& list = m_Handler.m_Renderers;
        m_Entries.reserve(list.size());
        for (size_t n = 0; n < list.size(); ++n) {
            RendererInstance* renderer = list.get(context, n);
            // A missing renderer is skipped, so positions in m_Entries need not match list
            // indexes. Each entry therefore holds its renderer's pointer.
            if (renderer == nullptr)
                continue;
            Entry entry{renderer, renderer->getKeptStatus()};
            // Events are merged before the poll, so where both supply a value the polled one is
            // written last and wins.
            entry.status.merge(renderer->takeEventStatus());
            m_Entries.push_back(entry);
        }
    }

    void work(TaskContext&) override
    {
        // pollRenderer catches what its requests throw, so one failing renderer doesn't keep the
        // others from being polled.
        for (Entry& entry : m_Entries)
            pollRenderer(*entry.renderer, entry.status, m_Handler.m_Reporter, m_Handler);
    }

    void finish(TaskContext&) override
    {
        bool changed = false;
        for (const Entry& entry : m_Entries) {
            // Replaces the whole kept status, not just the polled fields, because the snapshot
            // also carries the merged events.
            entry.renderer->getKeptStatus() = entry.status;
            // A changed bit counts only if its value is valid too.
            changed = changed || (entry.status.getValidMask() & entry.status.getChangedMask()) != 0;
        }
        // One message covers all renderers and names none of them; the details are fetched with a
        // query per renderer.
        if (changed)
            m_Handler.m_Queue.post(Message{MSG_RENDERER_STATUS_CHANGED, 0, 0, 0});
        // The timer is armed only now, so polls can't overlap, however long the requests take.
        // Without this call polling would end after one round.
        m_Handler.start();
    }

private:
    // The pointer is borrowed from the list; the status is the task's own copy, which the worker
    // may change freely.
    struct Entry {
        RendererInstance* renderer;
        RendererStatus status;
    };

    TabletStatusHandler& m_Handler;
    std::vector<Entry> m_Entries;
};

// Creates the timer without arming it; polling begins with start.
TabletStatusHandler::TabletStatusHandler(const std::string& name, RendererList& renderers, TaskRunner& runner,
                                         qrn::halden2::media::common::MessageQueue& queue,
                                         const FailureReporter& reporter)
    : Loggable(name + ".Tablet.Status"), m_Renderers(renderers), m_Runner(runner), m_Queue(queue),
      m_Reporter(reporter), m_Timer(ipc::createTimer())
{
    m_Transfer.init(nullptr, 0);
}

TabletStatusHandler::~TabletStatusHandler()
{
    // The pending receive uses a member transfer, so it must be withdrawn before the timer and
    // this object go away.
    stop();
    ipc::unlinkObject(m_Timer);
}

void TabletStatusHandler::start()
{
    // The timer fires once per call, so each path that ends a poll or skips one has to come back
    // here.
    ipc::setTimer(m_Timer, POLL_INTERVAL_MS, false);
    m_Transfer.init(nullptr, 0);
    m_Timer->asynchronousReceive(m_Transfer);
}

void TabletStatusHandler::stop()
{
    ipc::stopTimer(m_Timer);
    m_Timer->cancel(m_Transfer);
}

bool TabletStatusHandler::check(TaskContext&, const ipc::Transfer* transfer)
{
    // Transfers are told apart by address; false lets the caller offer this one to other owners.
    if (transfer != &m_Transfer)
        return false;
    // Exactly one branch keeps the cycle alive: the task arms the timer in its finish step,
    // otherwise it is armed directly. A poll is posted as a plain task, not a command, so it
    // doesn't cut running work short.
    if (m_Renderers.size() > 0)
        m_Runner.postNewTask(new RendererPollTask(*this));
    else
        start();
    return true;
}

void TabletStatusHandler::queryStatus(TaskContext& context, RpcBuffer& in, RpcBuffer& out)
{
    const int32_t index = in.getInt();
    // The sign is tested before the cast, since -1 would become a huge index. Returning without
    // writing leaves the reply empty.
    if (in.hasError() || index < 0)
        return;
    RendererInstance* renderer = m_Renderers.get(context, static_cast<size_t>(index));
    if (renderer != nullptr)
        writeStatus(out, renderer->getVersionText(), renderer->getKeptStatus());
}

void TabletStatusHandler::writeStatus(RpcBuffer& out, const std::string& id, RendererStatus& kept)
{
    uint32_t valid = kept.getValidMask();
    uint32_t changed = kept.getChangedMask() & valid;
    // The volume goes out in thousandths of the maximum, so without a maximum it is marked
    // invalid. A new maximum marks it changed even if the raw volume stayed: 20 is 400 of 50 but
    // 500 of 40.
    if (!kept.isValid(RendererStatus::MaxVolume))
        valid &= ~RendererStatus::Volume;
    else if (kept.isValidAndChanged(RendererStatus::MaxVolume))
        changed |= RendererStatus::Volume;
    int32_t state = ERROR_STATE;
    const bool transportError =
        kept.isValid(RendererStatus::TransportStatus) && kept.getTransportStatus() == ERROR_STATE;
    // A transport error overrides the play state and makes the field valid even if no play state
    // is known.
    if (transportError)
        valid |= RendererStatus::PlayState;
    else if (kept.isValid(RendererStatus::PlayState))
        state = kept.getPlayState();
    // The reported state depends on the transport status too. When an error clears, the state
    // changes for the reader although PlayState itself may not have.
    if ((transportError || kept.isValid(RendererStatus::PlayState)) && (changed & RendererStatus::TransportStatus))
        changed |= RendererStatus::PlayState;
    int32_t volume = 0;
    // The inverse of TabletPlayer::volumeTarget: a volume of 20 with maximum 50 is sent as 400.
    if (kept.isValid(RendererStatus::Volume | RendererStatus::MaxVolume))
        volume = static_cast<int32_t>(kept.getVolume()) * 1000 / static_cast<int32_t>(kept.getMaxVolume());
    const RendererStatus::Details& details = kept.getTrackDetails();
    // The reader takes the fields by position, so their order is part of the reply format, and
    // invalid ones are still written to keep the later ones in place.
    out.storeString(id);
    out.storeInt(static_cast<int32_t>(valid));
    out.storeInt(static_cast<int32_t>(changed));
    out.storeInt(state);
    out.storeInt(kept.getPlayMode());
    out.storeInt(volume);
    out.storeInt(static_cast<int32_t>(kept.getTrackLength()));
    out.storeInt(static_cast<int32_t>(kept.getElapsed()));
    out.storeString(details.itemId);
    out.storeString(details.title);
    out.storeString(details.artist);
    out.storeString(details.album);
    out.storeString(details.genre);
    out.storeString(coverIdFromLocator(details.coverLocator, std::string()));
    // Must come after the masks were read, or the reply would report no changes.
    kept.clearChanged(STATUS_BITS);
}

void TabletStatusHandler::pollRenderer(RendererInstance& renderer, RendererStatus& status,
                                       const FailureReporter& reporter, qrn::media::common::Loggable& logger)
{
    try {
        // Fetched inside the try block, so a fault while getting the ids is reported like one from
        // the poll itself.
        const RendererInstance::ConnectionIds ids = renderer.getConnectionIds(reporter);
        std::string duration, metadata, uri, relTime, absTime;
        int32_t relCount = 0;
        uint32_t track = 0, absCount = 0;
        renderer.getAVTransport().GetPositionInfo(static_cast<uint32_t>(ids.avTransportId), track, duration,
                                                  metadata, uri, relTime, absTime, relCount, absCount);
        // The parsed seconds are scaled to milliseconds: a duration of 0:03:20 is 200 seconds and
        // is stored as 200000.
        status.setTrackTime(parseTime(duration) * 1000, parseTime(relTime) * 1000);
        setTrackFromMetadata(status, metadata);
        reporter.reportSuccess(renderer.getKey());
    } catch (const Fault& fault) {
        reporter.reportFault(renderer.getKey(), renderer.getGeneration(), fault);
        logger.logLevel(5, "fault(%d): %s", fault.getErrorCode(), fault.what());
    } catch (...) {
        logger.logLevel(5, "caught ... in the RendererPollTask");
    }
}

}}}}
