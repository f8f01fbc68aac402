/*
 * Carries configure, load and store requests to the persistence master, either blocking in the
 * caller or through one transmitter thread. An asynchronous request is built by the caller and
 * queued by submit, which counts it on m_TxSemaphore. The loop in run wakes on that count, and
 * sendNext moves the request to the deadline-sorted m_PendingList and starts its call. A reply, an
 * expiry or a stop then ends in complete, which frees the request. Only the transmitter touches
 * the pending list, so it has no lock. A successful init must come before any request.
 */
#include "persistence/client/PersClient.h"

#include <algorithm>

#include "common/errors/Assert.h"
#include "common/ipc/Ipc.h"
#include "common/logging/LogLevel.h"
#include "common/system/Clock.h"
#include "persistence/client/PersRequest.h"
#include "persistence/client/PersWire.h"

namespace qrn { namespace halden2 { namespace persistence { namespace client {

using common::ipc::Object;
using common::ipc::RpcBuffer;
using common::ipc::Transfer;
using common::logging::LogLevel;
using common::system::Clock;

namespace {

// Bytes of an RpcBuffer that are really there (stores that did not fit are
// counted in getSize but were dropped).
uint32_t readableSize(const RpcBuffer& buffer)
{
    return std::min(buffer.getSize(), buffer.getCapacity());
}

// Appends the record bytes of a load reply to the caller's buffer.
void deliverLoadData(RpcBuffer& buffer, const uint8_t* reply, uint32_t length)
{
    // Both callers run readStatus first, so length covers at least the reply head. A reply of
    // exactly that size stores nothing, but the position still goes back to 0.
    if (length > PersWire::REPLY_HEAD_SIZE) {
        buffer.storeBlob(reply + PersWire::REPLY_HEAD_SIZE, length - PersWire::REPLY_HEAD_SIZE);
    }
    buffer.setPos(0);
}

}

PersClient::PersClient(uint32_t id, communication::ICommunicationClient*, communication::QrnEventSerializer*)
    : Thread("PersClientTransmitter"), m_Id(id), m_Logger("qrn.halden2.persistence.client")
{
}

PersClient::~PersClient()
{
    // Set before the release: the wake-up that follows must find the flag, or run would take it
    // for a request and wait again.
    m_StopRequested = true;
    if (m_TxSemaphore) {
        common::ipc::releaseSemaphore(m_TxSemaphore);
        join();
        // Only after join, because the transmitter uses the semaphore until run returns.
        common::ipc::unlinkObject(m_TxSemaphore);
    }
}

bool PersClient::init()
{
    m_SndCon.reset(common::ipc::getNamedObject(MASTER_NAME), common::ipc::unlinkObject);
    if (!m_SndCon) {
        // The master may end between an owner's look-up and this one: the
        // owner goes on as without a master instead of the process ending.
        m_Logger << LogLevel::ERROR << "no persistence master " << MASTER_NAME << ", the client stays unused\n";
        return false;
    }
    // Created before start, since run arms a receive on it at once.
    m_TxSemaphore = common::ipc::createCountingSemaphore(0);
    start();
    return true;
}

// The call's own value wins, then the one from setTimeout, then the form's default; negative means
// not given. With -1 and nothing set a synchronous call gets 3000, after setTimeout(500) it gets
// 500. Zero counts as given, and both callers turn it into a wait without limit.
int32_t PersClient::effectiveTimeout(int32_t timeout, int32_t formDefault) const
{
    if (timeout >= 0) {
        return timeout;
    }
    int32_t clientWide = m_DefaultTimeout;
    return clientWide >= 0 ? clientWide : formDefault;
}

bool PersClient::callSync(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply, uint32_t& length,
                          int32_t timeout)
{
    int32_t ms = effectiveTimeout(timeout, SYNC_DEFAULT_TIMEOUT_MS);
    Transfer out;
    Transfer in;
    out.init(const_cast<uint8_t*>(request.data()), static_cast<uint32_t>(request.size()));
    in.init(reply.data(), static_cast<uint32_t>(reply.size()));
    // master() returns a copy of the shared pointer, which keeps the handle alive for the whole
    // call even if startCall replaces m_SndCon meanwhile.
    bool done = master()->sendReceive(out, in, ms == 0 ? common::ipc::WAIT_FOREVER : static_cast<uint32_t>(ms));
    length = in.getLength();
    return done;
}

// Gives one bit per result in the reply's order, true where the status is 0. A failed call or
// refused reply gives items.size() false bits; an accepted reply may hold fewer results than
// items, and the answer is then shorter.
std::vector<bool> PersClient::syncConfigure(const std::vector<PersConfigItem>& items, int32_t timeout)
{
    m_Logger << LogLevel::NOTE << "syncConfigure " << items.size() << " items\n";
    std::vector<uint8_t> reply(PersWire::configureReplyRoom(items.size()));
    uint32_t length = 0;
    if (!callSync(PersWire::configureRequest(items), reply, length, timeout)) {
        m_Logger << LogLevel::NOTABLE << "syncConfigure request timed out\n";
        return std::vector<bool>(items.size(), false);
    }
    std::vector<PersConfigResult> results;
    if (!PersWire::readConfigureResults(reply.data(), length, items.size(), results)) {
        m_Logger << LogLevel::ERROR << "syncConfigure: malformed reply of " << length << " bytes refused\n";
        return std::vector<bool>(items.size(), false);
    }
    std::vector<bool> bits;
    for (const PersConfigResult& result : results) {
        m_Logger << LogLevel::NOTE << "ns=" << std::hex << result.m_Namespace << std::dec << " key=" << result.m_Key
                 << " status=" << result.m_Status << "\n";
        bits.push_back(result.m_Status == 0);
    }
    return bits;
}

// After a time-out or a refused reply the buffer is unchanged. Otherwise the record bytes are
// delivered whatever the status, so the caller has to check the returned value before using them.
int32_t PersClient::syncLoad(uint32_t nameSpace, uint32_t key, RpcBuffer& buffer, int32_t timeout)
{
    m_Logger << LogLevel::NOTE << "syncLoad: NS=" << std::hex << nameSpace << std::dec << " Key=" << key << "\n";
    std::vector<uint8_t> reply(PersWire::loadReplyRoom(buffer.getCapacity()));
    uint32_t length = 0;
    if (!callSync(PersWire::loadRequest(nameSpace, key), reply, length, timeout)) {
        m_Logger << LogLevel::NOTABLE << "syncLoad request timed out\n";
        return STATUS_TIMEOUT;
    }
    int32_t status = 0;
    if (!PersWire::readStatus(reply.data(), length, status)) {
        m_Logger << LogLevel::ERROR << "syncLoad: reply of " << length << " bytes refused\n";
        return STATUS_FAILED;
    }
    deliverLoadData(buffer, reply.data(), length);
    m_Logger << LogLevel::NOTE << "syncLoad reply len=" << length << " status=" << status << "\n";
    return status;
}

int32_t PersClient::syncStore(uint32_t nameSpace, uint32_t key, const RpcBuffer& data, int32_t timeout)
{
    m_Logger << LogLevel::NOTE << "syncStore: NS=" << std::hex << nameSpace << std::dec << " Key=" << key << "\n";
    std::vector<uint8_t> reply(PersWire::storeReplyRoom());
    uint32_t length = 0;
    if (!callSync(PersWire::storeRequest(nameSpace, key, data.getData(), readableSize(data)), reply, length,
                  timeout)) {
        m_Logger << LogLevel::NOTABLE << "syncStore request timed out\n";
        return STATUS_TIMEOUT;
    }
    int32_t status = 0;
    // A reply too short for a status must not fall through, because the initial 0 would read as
    // success.
    if (!PersWire::readStatus(reply.data(), length, status)) {
        m_Logger << LogLevel::ERROR << "syncStore: reply of " << length << " bytes refused\n";
        return STATUS_FAILED;
    }
    m_Logger << LogLevel::NOTE << "syncStore reply len=" << length << " status=" << status << "\n";
    return status;
}

Object* PersClient::configure(const std::vector<PersConfigItem>& items, std::vector<bool>& results, int32_t timeout,
                              int32_t* status)
{
    m_Logger << LogLevel::NOTE << "configure " << items.size() << " items\n";
    // All bits start false and stay so if the request fails or expires; readReply replaces them
    // only after a valid reply.
    results.assign(items.size(), false);
    std::shared_ptr<PersThreadContext> context = PersThreadContext::current();
    // No lock is needed: only this thread sets the flag of its context, and the transmitter only
    // clears it. The semaphore returned is released for the earlier request; the new items are not
    // sent.
    if (context->m_Pending) {
        m_Logger << LogLevel::NOTE << "configure query already in progress\n";
        return context->m_Semaphore;
    }
    PersRequest* request =
        new PersRequest(PersWire::configureRequest(items), PersWire::configureReplyRoom(items.size()), context);
    request->m_ConfigResults = &results;
    request->m_ItemCount = items.size();
    request->m_StatusOut = status;
    return submit(request, timeout);
}

Object* PersClient::load(uint32_t nameSpace, uint32_t key, RpcBuffer& buffer, int32_t* status, int32_t timeout)
{
    m_Logger << LogLevel::NOTE << "load: NS=" << std::hex << nameSpace << std::dec << " Key=" << key << "\n";
    std::shared_ptr<PersThreadContext> context = PersThreadContext::current();
    // The context belongs to the thread, not the client, so a request outstanding at another
    // PersClient also leads here. The semaphore is released once, for that earlier request, so the
    // caller must look at STATUS_BUSY before waiting a second time.
    if (context->m_Pending) {
        *status = STATUS_BUSY;
        m_Logger << LogLevel::NOTE << "load query already in progress\n";
        return context->m_Semaphore;
    }
    PersRequest* request = new PersRequest(PersWire::loadRequest(nameSpace, key),
                                           PersWire::loadReplyRoom(buffer.getCapacity()), context);
    request->m_StatusOut = status;
    request->m_LoadBuffer = &buffer;
    return submit(request, timeout);
}

Object* PersClient::store(uint32_t nameSpace, uint32_t key, const RpcBuffer& data, int32_t* status, int32_t timeout)
{
    m_Logger << LogLevel::NOTE << "store: NS=" << std::hex << nameSpace << std::dec << " Key=" << key << "\n";
    std::shared_ptr<PersThreadContext> context = PersThreadContext::current();
    if (context->m_Pending) {
        *status = STATUS_BUSY;
        m_Logger << LogLevel::NOTE << "store query already in progress\n";
        return context->m_Semaphore;
    }
    // storeRequest copies the record bytes into the request, and the transmitter sends that copy.
    PersRequest* request = new PersRequest(PersWire::storeRequest(nameSpace, key, data.getData(), readableSize(data)),
                                           PersWire::storeReplyRoom(), context);
    request->m_StatusOut = status;
    return submit(request, timeout);
}

Object* PersClient::submit(PersRequest* request, int32_t timeout)
{
    int32_t ms = effectiveTimeout(timeout, 0);
    // The tick sum may wrap at 32 bits. The later comparisons use signed differences, which hold
    // while the times lie less than 2^31 ticks apart.
    request->m_Deadline = Clock::getTickCounter() + static_cast<uint32_t>(ms);
    request->m_NoDeadline = ms == 0;
    // Once queued, the request may be completed and deleted by the transmitter at any moment, so
    // the context is held here and the request is not read again.
    std::shared_ptr<PersThreadContext> context = request->m_Context;
    // Set before queuing: a fast reply could otherwise clear the flag first and leave it at 1, and
    // this thread's later requests would be refused as busy.
    context->m_Pending = 1;
    {
        // Testing m_Stopped and queuing share one lock with stopAll, so a request is either in the
        // queue that stopAll takes over or is completed below.
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_Stopped) {
            m_RequestQueue.push_back(request);
            common::ipc::releaseSemaphore(m_TxSemaphore);
            return context->m_Semaphore;
        }
    }
    // The transmitter has already ended: the request can never be sent.
    complete(request, true, STATUS_CLIENT_STOPPED);
    return context->m_Semaphore;
}

// Waits for a semaphore count, a finished call or the nearest deadline. A null from wait means the
// time ran out; wake is the one receive on the semaphore, and another transfer leads to its
// request through its owner.
void PersClient::run()
{
    Transfer wake;
    wake.init(nullptr, 0);
    m_TxSemaphore->asynchronousReceive(wake);
    uint32_t timeout = common::ipc::WAIT_FOREVER;
    for (;;) {
        Transfer* done = common::ipc::wait(timeout);
        if (!done) {
            m_Logger << LogLevel::NOTE << "Async request timed out\n";
            expireDue();
        } else if (done == &wake) {
            // Checked before sendNext, so a stop ends queued requests unsent even when a submit
            // caused this wake-up.
            if (m_StopRequested) {
                stopAll(wake);
                return;
            }
            sendNext();
            // Each wake-up uses up the receive; without arming it again, later requests would stay
            // in the queue. One count stands for one request, hence one sendNext per round.
            m_TxSemaphore->asynchronousReceive(wake);
        } else {
            PersRequest* request = static_cast<PersRequest*>(done->getOwner());
            QRN_ASSERT_FATAL(request);
            onReply(request);
        }
        timeout = nextWaitTimeout();
    }
}

void PersClient::sendNext()
{
    PersRequest* request = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_RequestQueue.empty()) {
            return;
        }
        request = m_RequestQueue.front();
        m_RequestQueue.pop_front();
    }
    m_Logger << LogLevel::NOTE << "Transmitter new request len: " << request->m_RequestData.size() << "\n";
    insertPending(request);
    if (!startCall(*request)) {
        m_Logger << LogLevel::ERROR << "PersClient call could not be started\n";
        // Taken off the list first, because complete frees the request and the list would keep a
        // dangling pointer.
        m_PendingList.remove(request);
        complete(request, true, STATUS_FAILED);
    }
}

std::shared_ptr<Object> PersClient::master()
{
    std::lock_guard<std::mutex> lock(m_MasterMutex);
    return m_SndCon;
}

bool PersClient::startCall(PersRequest& request)
{
    request.m_SentTo = master();
    if (request.m_SentTo->asynchronousCall(request.m_RequestTransfer, request.m_ReplyTransfer)) {
        return true;
    }
    // The link to the master the handle reached is gone (it ended): a master
    // started since registered the name again.
    std::shared_ptr<Object> again(common::ipc::getNamedObject(MASTER_NAME), common::ipc::unlinkObject);
    // The old handle stays in m_SndCon and sendNext ends this request with STATUS_FAILED; a later
    // request whose call cannot start repeats the look-up.
    if (!again) {
        return false;
    }
    m_Logger << LogLevel::NOTABLE << "persistence master " << MASTER_NAME << " opened again\n";
    {
        std::lock_guard<std::mutex> lock(m_MasterMutex);
        m_SndCon = again;
    }
    request.m_SentTo = again;
    return again->asynchronousCall(request.m_RequestTransfer, request.m_ReplyTransfer);
}

// Keeps the list sorted, so that expireDue and nextWaitTimeout need only its head. With 100, 200
// and no deadline pending, 150 goes before 200. Equal deadlines stay in order of arrival.
void PersClient::insertPending(PersRequest* request)
{
    auto at = std::find_if(m_PendingList.begin(), m_PendingList.end(),
                           [request](const PersRequest* pending) { return request->isDueBefore(*pending); });
    m_PendingList.insert(at, request);
}

void PersClient::onReply(PersRequest* request)
{
    m_PendingList.remove(request);
    Transfer::Status state = request->m_RequestTransfer.getStatus();
    if (state != Transfer::Finished) {
        m_Logger << LogLevel::ERROR << "PersClient call failed with Transfer::m_Status: " << static_cast<int>(state)
                 << " error: " << request->m_RequestTransfer.getError() << "\n";
        complete(request, true, STATUS_FAILED);
        return;
    }
    readReply(*request);
    // readReply has already written the status, so complete is told not to overwrite it.
    complete(request, false, 0);
}

void PersClient::readReply(PersRequest& request)
{
    const uint8_t* reply = request.m_ReplyData.data();
    uint32_t length = request.m_ReplyTransfer.getLength();
    // Starts as failed, so an unknown type or a refused configure reply reports STATUS_FAILED
    // without setting it.
    int32_t status = STATUS_FAILED;
    int type = PersWire::replyType(reply, length);
    switch (type) {
    case PersWire::op_Load:
    case PersWire::op_Store:
        if (!PersWire::readStatus(reply, length, status)) {
            m_Logger << LogLevel::ERROR << "reply of " << length << " bytes refused\n";
            status = STATUS_FAILED;
            break;
        }
        if (type == PersWire::op_Load && request.m_LoadBuffer) {
            deliverLoadData(*request.m_LoadBuffer, reply, length);
            m_Logger << LogLevel::NOTE << "AsyncReply load, data length=" << length - PersWire::REPLY_HEAD_SIZE
                     << " status=" << status << "\n";
        } else {
            m_Logger << LogLevel::NOTE << "AsyncReply store with status=" << status << "\n";
        }
        break;
    case PersWire::op_Configure: {
        std::vector<PersConfigResult> results;
        if (!PersWire::readConfigureResults(reply, length, request.m_ItemCount, results)) {
            m_Logger << LogLevel::ERROR << "configure reply of " << length << " bytes refused\n";
            break;
        }
        if (request.m_ConfigResults) {
            // Cleared only once the reply is accepted. One bit is added per result, so the vector
            // ends up as long as the reply's count.
            request.m_ConfigResults->clear();
            for (const PersConfigResult& result : results) {
                m_Logger << LogLevel::NOTE << "ns=" << std::hex << result.m_Namespace << std::dec
                         << " key=" << result.m_Key << " status=" << result.m_Status << "\n";
                request.m_ConfigResults->push_back(result.m_Status == 0);
            }
        }
        // For configure, 0 only says that a valid reply came; failures of single items show in the
        // result bits.
        status = 0;
        break;
    }
    default:
        m_Logger << LogLevel::ERROR << "unknown IPC reply type " << type << "\n";
        break;
    }
    if (request.m_StatusOut) {
        *request.m_StatusOut = status;
    }
}

// The first head that is not due ends the loop, since those behind it are due no earlier. With now
// at 5 after a wrap and a deadline of 0xFFFFFFFB the difference is 10, so the request is due.
void PersClient::expireDue()
{
    uint32_t now = Clock::getTickCounter();
    while (!m_PendingList.empty()) {
        PersRequest* head = m_PendingList.front();
        if (head->m_NoDeadline || static_cast<int32_t>(now - head->m_Deadline) < 0) {
            return;
        }
        m_PendingList.pop_front();
        // Cancelled before complete frees the request, because the transfers point into its byte
        // vectors.
        head->m_SentTo->cancel(head->m_RequestTransfer);
        complete(head, true, STATUS_TIMEOUT);
    }
}

uint32_t PersClient::nextWaitTimeout()
{
    if (m_PendingList.empty()) {
        return common::ipc::WAIT_FOREVER;
    }
    PersRequest* head = m_PendingList.front();
    uint32_t timeout = common::ipc::WAIT_FOREVER;
    if (!head->m_NoDeadline) {
        // With the counter at 0xFFFFFFF0 and a deadline of 0x10, 32 ticks are left. A head overdue
        // by 5 gives -5 and becomes 0; taken as unsigned it would be a huge wait.
        int32_t left = static_cast<int32_t>(head->m_Deadline - Clock::getTickCounter());
        timeout = left > 0 ? static_cast<uint32_t>(left) : 0;
    }
    m_Logger << LogLevel::NOTE << "Transmitter next pending request len: " << head->m_RequestData.size()
             << " with timeout " << timeout << "\n";
    return timeout;
}

void PersClient::stopAll(Transfer& wake)
{
    size_t pending = m_PendingList.size();
    while (!m_PendingList.empty()) {
        PersRequest* request = m_PendingList.front();
        m_PendingList.pop_front();
        request->m_SentTo->cancel(request->m_RequestTransfer);
        complete(request, true, STATUS_CLIENT_STOPPED);
    }
    std::list<PersRequest*> queued;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stopped = true;
        // Swapped out so that the requests are completed without holding the lock.
        queued.swap(m_RequestQueue);
    }
    size_t queuedCount = queued.size();
    for (PersRequest* request : queued) {
        complete(request, true, STATUS_CLIENT_STOPPED);
    }
    m_Logger << LogLevel::NOTE << "Pending: " << pending << "/" << m_PendingList.size() << " & queue: " << queuedCount
             << "/0\n";
    m_TxSemaphore->cancel(wake);
}

void PersClient::complete(PersRequest* request, bool writeStatus, int32_t status)
{
    // Written before the release, since the waiting thread may read the status, and let the
    // variable go, as soon as it wakes.
    if (writeStatus && request->m_StatusOut) {
        *request->m_StatusOut = status;
    }
    // Moved out before the delete: if the thread has ended, the request may hold the last
    // reference, and the semaphore is still needed below.
    std::shared_ptr<PersThreadContext> context = std::move(request->m_Context);
    delete request;
    // Cleared before the release, so that a thread which wakes and at once makes its next request
    // is not refused as busy.
    context->m_Pending = 0;
    common::ipc::releaseSemaphore(context->m_Semaphore);
}

}}}}
