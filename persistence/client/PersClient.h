// Client of the unit's persistence master ("qrn.persmaster.tx"): configures,
// loads and stores records addressed by a 32-bit namespace and key. The
// synchronous forms run in the calling thread with a time-out; the
// asynchronous forms hand the request to the client's thread
// "PersClientTransmitter", which keeps many calls in flight, matches replies
// by transfer, expires requests in deadline order, and completes each by
// writing its result and releasing the requesting thread's semaphore (which
// the asynchronous forms return). A thread has at most one asynchronous
// request outstanding. The last-state memory and the hardware-information
// reader each own one client.
//
// Statuses come from the master unchanged (0 is its success), except those
// the client makes itself (STATUS_*). Requests still queued or in flight when
// the client is destroyed complete with STATUS_CLIENT_STOPPED, so no thread
// waits for ever. A master that ended and was started again is opened again
// by name at the next request whose call cannot be started on the old
// handle (the link to the ended master is dead), as the synchronous forms
// reconnect by themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "common/ipc/Object.h"
#include "common/ipc/RpcBuffer.h"
#include "common/logging/Logger.h"
#include "common/system/Thread.h"
#include "persistence/client/PersConfigItem.h"

namespace qrn {
namespace communication {
class ICommunicationClient;
class QrnEventSerializer;
}
namespace halden2 { namespace persistence { namespace client {

struct PersRequest;

class PersClient : public qrn::common::system::Thread {
public:
    // The call failed, or the reply was malformed or of an unknown type.
    static constexpr int32_t STATUS_FAILED = 6;
    // The synchronous call failed or timed out; the request passed its deadline.
    static constexpr int32_t STATUS_TIMEOUT = 42;
    // The calling thread already has an asynchronous request outstanding.
    static constexpr int32_t STATUS_BUSY = 50;
    // The client was stopped before the request completed.
    static constexpr int32_t STATUS_CLIENT_STOPPED = 51;

    static constexpr int32_t SYNC_DEFAULT_TIMEOUT_MS = 3000;
    static constexpr const char* MASTER_NAME = "qrn.persmaster.tx";

    // The communication client and serializer are not used; the identifier
    // is kept only.
    PersClient(uint32_t id, communication::ICommunicationClient* comClient,
               communication::QrnEventSerializer* serializer);
    // Stops the transmitter; requests not completed end with
    // STATUS_CLIENT_STOPPED and release their threads.
    ~PersClient() override;

    // Looks up the master and starts the transmitter; once, before any
    // request. False (logged) when no master is registered: the client is
    // then to be destroyed unused, as its owner goes on without a master.
    bool init();

    std::vector<bool> syncConfigure(const std::vector<PersConfigItem>& items, int32_t timeout);
    int32_t syncLoad(uint32_t nameSpace, uint32_t key, qrn::common::ipc::RpcBuffer& buffer, int32_t timeout);
    int32_t syncStore(uint32_t nameSpace, uint32_t key, const qrn::common::ipc::RpcBuffer& data, int32_t timeout);

    // Asynchronous forms: return the calling thread's completion semaphore.
    // `results`, `buffer`, `data` and `status` stay the caller's and must
    // live until the semaphore is released.
    // `status`, when given, receives 0 once the master answered, else the
    // client's status (a time-out 42).
    qrn::common::ipc::Object* configure(const std::vector<PersConfigItem>& items, std::vector<bool>& results,
                                        int32_t timeout, int32_t* status = nullptr);
    qrn::common::ipc::Object* load(uint32_t nameSpace, uint32_t key, qrn::common::ipc::RpcBuffer& buffer,
                                   int32_t* status, int32_t timeout);
    qrn::common::ipc::Object* store(uint32_t nameSpace, uint32_t key, const qrn::common::ipc::RpcBuffer& data,
                                    int32_t* status, int32_t timeout);

    void setTimeout(int32_t ms) { m_DefaultTimeout = ms; }
    uint32_t getId() const { return m_Id; }

    void run() override;

private:
    int32_t effectiveTimeout(int32_t timeout, int32_t formDefault) const;
    // The bytes of `reply` after a synchronous call; false when it failed.
    bool callSync(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply, uint32_t& length,
                  int32_t timeout);
    // Hands a built request to the transmitter; returns the thread's semaphore.
    qrn::common::ipc::Object* submit(PersRequest* request, int32_t timeout);
    // The handle the next call goes through.
    std::shared_ptr<qrn::common::ipc::Object> master();
    // Starts the request's call on the master's handle; when that cannot be
    // started, opens the name again (a master started again) and tries the
    // new handle once. False when neither took the call.
    bool startCall(PersRequest& request);

    // Transmitter steps.
    void sendNext();
    void insertPending(PersRequest* request);
    void onReply(PersRequest* request);
    void readReply(PersRequest& request);
    void expireDue();
    uint32_t nextWaitTimeout();
    void stopAll(qrn::common::ipc::Transfer& wake);
    // Writes the status (when the request has a destination), clears the
    // thread's pending flag, releases its semaphore and frees the request.
    void complete(PersRequest* request, bool writeStatus, int32_t status);

    // Replaced by the transmitter when the name is opened again; a request
    // in flight keeps the handle it was sent through until it ends.
    std::shared_ptr<qrn::common::ipc::Object> m_SndCon;   // guarded by m_MasterMutex
    std::mutex m_MasterMutex;
    uint32_t m_Id;
    std::mutex m_Mutex;
    qrn::common::ipc::Object* m_TxSemaphore = nullptr;
    std::list<PersRequest*> m_RequestQueue;   // guarded by m_Mutex
    std::list<PersRequest*> m_PendingList;    // transmitter only
    std::atomic<bool> m_StopRequested{false};
    bool m_Stopped = false;                   // guarded by m_Mutex
    qrn::common::logging::Logger m_Logger;
    std::atomic<int32_t> m_DefaultTimeout{-1};
};

}}}}
