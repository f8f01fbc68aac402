/*
 * Answers the application's polls from data the phone delivered earlier, and queues a request when
 * that data is absent or does not fit. For a path or an entry, an idle machine leads to a request,
 * a requested one to a reply that asks for patience, and otherwise the stored data is compared
 * with what the poll wants. The answer methods store the data and move the machine on. Each
 * machine has a wait beside it; when that expires, the machine goes back to idle and a poll for
 * the same path or index learns of the failure.
 */
#include "app/media/bluetooth/BtBrowserInstance.h"

#include <string>

#include "common/system/Clock.h"

namespace qrn { namespace halden2 { namespace media { namespace bluetooth {

using qrn::common::ipc::RpcBuffer;
using qrn::common::system::Clock;

namespace {

const int LEVEL = 2;
const int32_t REPLY_PATH_THERE = 0;
const int32_t REPLY_REQUESTED = 1;
// Zero has opposite meanings in the two replies: listPath answers 0 when the path is there,
// getEntry answers 0 while the entry is still to come.
const int32_t REPLY_NOT_YET = 0;
const int32_t CMD_ID_TO_INDEX = 251;
const int32_t CMD_GET_ENTRY = 252;
const uint32_t PLAY_SCOPE = 1;

}

BtBrowserInstance::BtBrowserInstance(uint32_t id)
    : Loggable("qrn.media.btTask"), m_Id(id), m_CurrentPath{rootElement()}, m_ItemCount(0), m_RequestedLevel(0),
      m_RequestedIndex(0)
{
    m_ItemStm.start(nullptr);
    m_PathStm.start(nullptr);
}

void BtBrowserInstance::writeEntry(RpcBuffer& out, const MediaElement& element)
{
    out.storeInt(btEntryKind(element.type));
    out.storeInt64(static_cast<int64_t>(element.uid));
    out.storeString(element.name);
    out.storeString(element.name);
    out.storeInt(static_cast<int32_t>(element.index));
}

bool BtBrowserInstance::readPath(RpcBuffer& in, std::vector<uint64_t>& uids)
{
    const int32_t n = in.getInt();
    // The count is checked before the resize, so that a wrong one cannot cause a huge allocation.
    // The product is taken in 64 bits: 536870912 uids need 4294967296 bytes, which would wrap to 0
    // in 32 bits and pass.
    if (in.hasError() || n < 0 || static_cast<uint64_t>(n) * 8 > in.getRemaining()) {
        logLevel(LEVEL, "Refused change path: %d uids in %u bytes", n, in.getRemaining());
        return false;
    }
    uids.resize(static_cast<size_t>(n));
    for (uint64_t& uid : uids) {
        uid = static_cast<uint64_t>(in.getInt64());
    }
    return true;
}

// True when the current path is a prefix of the wanted one. With a current path of 1, 7 the wanted
// paths 1, 7 and 1, 7, 9 pass, while 1, 8 differs and 1 alone is too short. An empty wanted path
// passes whatever the current one is.
bool BtBrowserInstance::pathIsThere(const std::vector<uint64_t>& uids) const
{
    if (uids.empty()) {
        return true;
    }
    if (m_CurrentPath.empty() || m_CurrentPath.size() > uids.size()) {
        return false;
    }
    for (size_t i = 0; i < m_CurrentPath.size(); ++i) {
        if (m_CurrentPath[i].uid != uids[i]) {
            return false;
        }
    }
    return true;
}

void BtBrowserInstance::requestPath(const std::vector<uint64_t>& uids, BtSendList& sends)
{
    logLevel(LEVEL, "request changepath level [%zu]", uids.size());
    m_RequestedLevel = static_cast<uint32_t>(uids.size());
    // Kept so that listPath can tell, after an expired wait, whether a poll is for the path that
    // failed.
    m_RequestedPath = uids;
    m_PathWait.start(Clock::getTickCounter());
    BtPendingSend send;
    send.event.reset(new BtChangePathEvent(QRNEVENT_BLUETOOTH_MEDIA_REQUEST_CHANGE_PATH, m_Id, m_RequestedLevel, uids));
    send.instance = m_Id;
    send.machine = BtPendingSend::m_Path;
    sends.push_back(std::move(send));
}

void BtBrowserInstance::requestItem(int32_t index, BtSendList& sends)
{
    const uint32_t i = static_cast<uint32_t>(index);
    m_RequestedIndex = index;
    m_ItemWait.start(Clock::getTickCounter());
    BtPendingSend send;
    // First and last index are the same, so one entry is asked for at a time.
    send.event.reset(new BtBrowsedItemsRequestEvent(QRNEVENT_BLUETOOTH_MEDIA_REQUEST_BROWSED_ITEMS, m_Id, i, i));
    send.instance = m_Id;
    send.machine = BtPendingSend::m_Items;
    sends.push_back(std::move(send));
}

void BtBrowserInstance::listPath(RpcBuffer& in, RpcBuffer& out, BtSendList& sends)
{
    logLevel(LEVEL, "Instance [%u]", m_Id);
    // While a request is out, the path in the command is not even read. A poll for another path is
    // noticed only after the answer, when pathIsThere compares the two.
    if (m_PathStm.isRequested()) {
        m_PathStm.fireRequest();
        logLevel(LEVEL, "Get entry request running.");
        out.storeInt(REPLY_REQUESTED);
        return;
    }
    std::vector<uint64_t> uids;
    if (!readPath(in, uids)) {
        out.storeInt(REPLY_REQUESTED);
        return;
    }
    // A failure is reported only to a poll for the path that failed. A poll for another path goes
    // on and, with the machine idle since the expiry, sends its own request.
    if (m_PathWait.takeFailed() && uids == m_RequestedPath) {
        logLevel(LEVEL, "No change path answer within %u ms, the folder could not be read.",
                 common::AnswerWait::TIMEOUT_MS);
        out.storeInt(REPLY_PATH_FAILED);
        return;
    }
    if (m_PathStm.isIdle()) {
        m_PathStm.fireRequest();
        requestPath(uids, sends);
        out.storeInt(REPLY_REQUESTED);
        return;
    }
    if (pathIsThere(uids)) {
        logLevel(LEVEL, "Set path available.");
        m_PathStm.fireTaken();
        out.storeInt(REPLY_PATH_THERE);
        return;
    }
    // The phone has answered, but for a path that does not lead to the wanted one, so the request
    // goes out again for the new path.
    m_PathStm.fireRerequest();
    logLevel(LEVEL, "Old path available, request new.");
    requestPath(uids, sends);
    out.storeInt(REPLY_REQUESTED);
}

void BtBrowserInstance::getPosition(RpcBuffer& out)
{
    logLevel(LEVEL, "Instance [%u]", m_Id);
    out.storeInt(m_ItemCount);
}

void BtBrowserInstance::idToIndex(RpcBuffer& in, RpcBuffer& out)
{
    logLevel(LEVEL, "Instance [%u]", m_Id);
    const uint64_t id = static_cast<uint64_t>(in.getInt64());
    logLevel(LEVEL, "Handle  [%s]", btCommandText(CMD_ID_TO_INDEX, 0));
    logLevel(LEVEL, "Request index to id [%llu]", static_cast<unsigned long long>(id));
    out.storeInt(0);
    // Only the one element that onBrowsingPath picked can be found; any other id gets -1. The 0
    // stored before it precedes the index in both cases.
    if (id == m_LevelElement.uid) {
        logLevel(LEVEL, "Found id with index [%u]", m_LevelElement.index);
        out.storeInt(static_cast<int32_t>(m_LevelElement.index));
    } else {
        logLevel(LEVEL, "Found no id, return unknown index.");
        out.storeInt(-1);
    }
}

void BtBrowserInstance::getEntry(RpcBuffer& in, RpcBuffer& out, BtSendList& sends)
{
    logLevel(LEVEL, "Instance [%u]", m_Id);
    const int32_t index = in.getInt();
    logLevel(LEVEL, "Handle  [%s]", btCommandText(CMD_GET_ENTRY, index));
    logLevel(LEVEL, "Request Entry with index: [%d]", index);
    if (m_ItemWait.takeFailed() && index == m_RequestedIndex) {
        // No entry: the application ends the list here.
        logLevel(LEVEL, "No browsed items answer within %u ms, the entry could not be read.",
                 common::AnswerWait::TIMEOUT_MS);
        return;
    }
    if (m_ItemStm.isIdle()) {
        m_ItemStm.fireRequest();
        logLevel(LEVEL, "Get entry information not available");
        requestItem(index, sends);
        out.storeInt(REPLY_NOT_YET);
    } else if (m_ItemStm.isRequested()) {
        m_ItemStm.fireRequest();
        logLevel(LEVEL, "Get entry request running.");
        out.storeInt(REPLY_NOT_YET);
    } else if (!m_StoredItems.empty() && m_StoredItems.front().index == static_cast<uint32_t>(index)) {
        logLevel(LEVEL, "Entry Information Is Available ");
        m_ItemStm.fireTaken();
        for (const MediaElement& element : m_StoredItems) {
            writeEntry(out, element);
        }
    } else {
        logLevel(LEVEL, "Get Entry Information Not Available (wrong item)");
        m_ItemStm.fireRerequest();
        requestItem(index, sends);
        out.storeInt(REPLY_NOT_YET);
    }
}

void BtBrowserInstance::playItem(uint64_t uid, BtSendList& sends)
{
    logLevel(LEVEL, "Instance [%u]", m_Id);
    // No machine or wait follows a play request, so the instance and machine fields are left as
    // constructed.
    BtPendingSend send;
    send.event.reset(new BtPlayItemEvent(QRNEVENT_BLUETOOTH_MEDIA_REQUEST_PLAY_ITEM, m_Id, PLAY_SCOPE, uid));
    sends.push_back(std::move(send));
}

void BtBrowserInstance::checkEntry(RpcBuffer& out)
{
    logLevel(LEVEL, "Instance [%u]", m_Id);
    out.storeInt(0);
}

void BtBrowserInstance::queryCurrentPath(RpcBuffer& out)
{
    logLevel(LEVEL, "Instance [%u]", m_Id);
    logLevel(LEVEL, "Send Browsing Path Size: [%zu]", m_CurrentPath.size());
    out.storeInt(static_cast<int32_t>(m_CurrentPath.size()));
    for (const MediaElement& element : m_CurrentPath) {
        writeEntry(out, element);
    }
    logElements("Send Browsing Path ", m_CurrentPath);
}

// An empty list carries no index to compare, so it is accepted as the answer whenever a request is
// out. A refused answer leaves wait, machine and stored items untouched.
bool BtBrowserInstance::onBrowsedItems(const MediaElementList& items)
{
    // Items of another index answer an earlier request, one whose wait ran
    // out: they are not this request's answer.
    if (!m_ItemStm.isRequested() ||
        (!items.empty() && items.front().index != static_cast<uint32_t>(m_RequestedIndex))) {
        logLevel(LEVEL, "Unexpected browsed items response.");
        return false;
    }
    m_ItemWait.answered();
    m_ItemStm.fireAnswer();
    m_StoredItems = items;
    return true;
}

void BtBrowserInstance::onBrowsingPath(const MediaElementList& path)
{
    logElements("BrowsingPathElement ", path);
    // The level equals the number of uids requested, so it indexes the element just below them:
    // after a request of two uids, a path of three elements gives path[2], and a path of two gives
    // a default element.
    m_LevelElement = m_RequestedLevel < path.size() ? path[m_RequestedLevel] : MediaElement();
    m_CurrentPath = path;
}

void BtBrowserInstance::onChangePathResponse(uint32_t count)
{
    // An answer that comes after the expiry leaves the wait alone, so the next poll can still be
    // told of the failure.
    if (m_PathStm.isRequested()) {
        m_PathWait.answered();
    }
    m_PathStm.fireAnswer();
    // The stored items belong to the folder before the change; kept, they could match an index
    // asked for in the new one.
    m_StoredItems.clear();
    m_ItemCount = static_cast<int32_t>(count);
}

// The wait is not touched here. A poll that comes before it expires finds the machine idle, queues
// the request again and starts the wait anew.
void BtBrowserInstance::sendFailed(BtPendingSend::Machine machine)
{
    stm::RequestStm* stm = machine == BtPendingSend::m_Items ? &m_ItemStm
                           : machine == BtPendingSend::m_Path ? &m_PathStm
                                                              : nullptr;
    if (stm != nullptr) {
        logLevel(LEVEL, "Request not sent, machine back to idle [%u]", m_Id);
        restart(*stm);
    }
}

void BtBrowserInstance::restart(stm::RequestStm& machine)
{
    machine.reset();
    machine.start(nullptr);
}

int BtBrowserInstance::expireWaits(uint32_t now)
{
    int expired = 0;
    if (m_PathWait.expire(now)) {
        logLevel(LEVEL, "No change path answer within %u ms [%u]", common::AnswerWait::TIMEOUT_MS, m_Id);
        // Without the restart listPath would keep taking its requested branch and never reach the
        // check for a failed wait.
        restart(m_PathStm);
        expired |= ex_Path;
    }
    if (m_ItemWait.expire(now)) {
        logLevel(LEVEL, "No browsed items answer within %u ms [%u]", common::AnswerWait::TIMEOUT_MS, m_Id);
        restart(m_ItemStm);
        expired |= ex_Items;
    }
    return expired;
}

// Both waits are folded into the same two variables; ms means something only when the result is
// true.
bool BtBrowserInstance::nextWaitEnd(uint32_t now, uint32_t& ms) const
{
    bool waiting = false;
    m_PathWait.foldEnd(now, waiting, ms);
    m_ItemWait.foldEnd(now, waiting, ms);
    return waiting;
}

void BtBrowserInstance::logElements(const char* text, const MediaElementList& elements)
{
    for (const MediaElement& e : elements) {
        logLevel(LEVEL, "%s[%s, %llu, %u, %u]", text, e.name.c_str(), static_cast<unsigned long long>(e.uid), e.type,
                 e.index);
    }
}

}}}}
