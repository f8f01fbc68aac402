// One browse context of the application on the phone (a browser slot): the
// current browse path, the last list answer and the item count, and two
// request machines so that one path change and one item request at most are
// outstanding. The Bluetooth task calls the command side on its thread and
// the answer side on the event delivery thread, always under its own lock;
// the requests an operation makes are handed back in a send list that the
// task sends after it let go of the lock. The wait for each answer is
// bounded: on the task's time-out a request that the phone left unanswered
// ends, and the application's next poll for it is answered as failed.
#pragma once

#include <cstdint>
#include <vector>

#include "app/media/bluetooth/BtMediaProtocol.h"
#include "app/media/bluetooth/BtPendingSend.h"
#include "app/media/bluetooth/stm/RequestStm.h"
#include "app/media/common/task/AnswerWait.h"
#include "common/ipc/RpcBuffer.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace halden2 { namespace media { namespace bluetooth {

class BtBrowserInstance : public qrn::media::common::Loggable {
public:
    // The requests whose wait ran out (expireWaits).
    enum Expired { ex_Path = 1, ex_Items = 2 };
    // c_EnumListPath's answer for a path the phone did not change to in time.
    static constexpr int32_t REPLY_PATH_FAILED = 2;

    explicit BtBrowserInstance(uint32_t id);

    uint32_t getId() const { return m_Id; }

    // Command side. `in` is positioned after what the task read itself.
    void listPath(qrn::common::ipc::RpcBuffer& in, qrn::common::ipc::RpcBuffer& out, BtSendList& sends);
    void getPosition(qrn::common::ipc::RpcBuffer& out);
    void idToIndex(qrn::common::ipc::RpcBuffer& in, qrn::common::ipc::RpcBuffer& out);
    void getEntry(qrn::common::ipc::RpcBuffer& in, qrn::common::ipc::RpcBuffer& out, BtSendList& sends);
    void playItem(uint64_t uid, BtSendList& sends);
    void checkEntry(qrn::common::ipc::RpcBuffer& out);
    void queryCurrentPath(qrn::common::ipc::RpcBuffer& out);

    // Answer side. onBrowsedItems is false for an answer nobody waits for.
    bool onBrowsedItems(const MediaElementList& items);
    void onBrowsingPath(const MediaElementList& path);
    void onChangePathResponse(uint32_t count);

    // The request of that machine could not be sent: the machine is Idle
    // again, and the wait ends as failed on the time-out.
    void sendFailed(BtPendingSend::Machine machine);

    // Task thread, on its time-out: the requests unanswered since
    // AnswerWait::TIMEOUT_MS end (their machines Idle, the next poll for the
    // same path or index answered as failed); a bit set of Expired.
    int expireWaits(uint32_t now);
    // Whether an answer is awaited, and then the milliseconds until the
    // first wait runs out.
    bool nextWaitEnd(uint32_t now, uint32_t& ms) const;

    // The entry record of an element in a reply: kind, uid, name, name, index.
    static void writeEntry(qrn::common::ipc::RpcBuffer& out, const MediaElement& element);
    static MediaElement rootElement() { return MediaElement(1, "Root", 4, 0); }

    stm::RequestStm& itemMachine() { return m_ItemStm; }
    stm::RequestStm& pathMachine() { return m_PathStm; }

private:
    // Reads n and the n uids; false (nothing read usefully) when n is
    // negative or the uids cannot be in the bytes left.
    bool readPath(qrn::common::ipc::RpcBuffer& in, std::vector<uint64_t>& uids);
    bool pathIsThere(const std::vector<uint64_t>& uids) const;
    void requestPath(const std::vector<uint64_t>& uids, BtSendList& sends);
    void requestItem(int32_t index, BtSendList& sends);
    void logElements(const char* text, const MediaElementList& elements);
    static void restart(stm::RequestStm& machine);

    uint32_t m_Id;
    MediaElementList m_CurrentPath;
    MediaElementList m_StoredItems;
    int32_t m_ItemCount;
    uint32_t m_RequestedLevel;
    MediaElement m_LevelElement;
    stm::RequestStm m_ItemStm;
    stm::RequestStm m_PathStm;
    // The last path and item asked of the phone, and the waits for them.
    std::vector<uint64_t> m_RequestedPath;
    int32_t m_RequestedIndex;
    common::AnswerWait m_PathWait;
    common::AnswerWait m_ItemWait;
};

}}}}
