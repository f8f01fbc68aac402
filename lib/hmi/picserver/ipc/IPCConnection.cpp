/*
 * Exchanges messages with a named IPC object, as the serving side (receiveCall, then reply) or the
 * calling side (send, receive, call). Two transfers are shared by all operations: m_Send for what
 * goes out and m_Receive for what comes in, so each new operation replaces the state of the last
 * one on its side. A reply refers to the request still held in m_Receive and has to come before
 * the next receive or call. The name is looked up in the constructor and, after a loss, again by
 * receiveCall(); the other operations just fail while there is no object.
 */
#include "lib/hmi/picserver/ipc/IPCConnection.h"

#include "common/ipc/Ipc.h"
#include "lib/hmi/picserver/ipc/IPCBuffer.h"

namespace qrn { namespace hmi { namespace picserver { namespace ipc {

namespace cipc = common::ipc;

IPCConnection::IPCConnection(const char* ipcObjectName)
    : m_Name(ipcObjectName != nullptr ? ipcObjectName : ""), mp_ipcObject(nullptr), m_ReceiveArmed(false),
      m_MissingLogged(false), m_ReceiveNullLogged(false), m_Log("qrn.hmi.picserver")
{
    connect();
}

IPCConnection::~IPCConnection()
{
    cipc::unlinkObject(mp_ipcObject);
}

// A missing object is logged once: m_MissingLogged silences the repeated lookups until one
// succeeds, and success clears both flags so that the next loss is logged again.
void IPCConnection::connect()
{
    if (!m_MissingLogged) {
        m_Log.at(1) << "IPCConnection::IPCConnection(): common::ipc::getNamedObject(ipcObjectName: '" << m_Name
                    << "') ...";
    }
    mp_ipcObject = cipc::getNamedObject(m_Name.c_str());
    if (mp_ipcObject != nullptr) {
        m_Log.at(1) << "IPCConnection::IPCConnection(ipcObjectName: '" << m_Name << "') -> successfully connected";
        m_MissingLogged = false;
        m_ReceiveNullLogged = false;
    } else if (!m_MissingLogged) {
        m_Log.at(5) << "IPCConnection::IPCConnection(ipcObjectName: '" << m_Name
                    << "') FAILED: qrn::common::ipc::getNamedObject('" << m_Name << "') returned NULL";
        m_MissingLogged = true;
    }
}

// Leaves the pointer null and nothing armed, the state in which the next receiveCall() looks the
// name up again.
void IPCConnection::disconnect()
{
    m_Log.at(4) << "IPCConnection: the process behind '" << m_Name << "' went away, looking the name up again";
    cipc::unlinkObject(mp_ipcObject);
    mp_ipcObject = nullptr;
    m_ReceiveArmed = false;
}

bool IPCConnection::checkObject(const char* operation)
{
    if (mp_ipcObject == nullptr) {
        m_Log.at(5) << "IPCConnection::" << operation << "() -> FAILED: mp_ipcObject is NULL!";
        return false;
    }
    return true;
}

// Arms an asynchronous receive if none is pending, then waits up to timeoutMs. On a timeout the
// receive stays armed and the next call only goes on waiting, ignoring its own data and size. The
// memory given when it was armed must therefore stay valid and in place until a request arrives or
// the receive is cancelled.
bool IPCConnection::receiveCall(void* data, uint32_t size, uint32_t timeoutMs)
{
    if (!m_ReceiveArmed) {
        if (mp_ipcObject == nullptr) {
            connect();
        }
        if (mp_ipcObject == nullptr) {
            // Once per spell without the object, not every second.
            if (!m_ReceiveNullLogged) {
                m_Log.at(5) << "IPCConnection::receiveCall() -> FAILED: mp_ipcObject is NULL!";
                m_ReceiveNullLogged = true;
            }
        } else {
            m_Receive.init(data, size);
            m_ReceiveArmed = mp_ipcObject->asynchronousReceive(m_Receive);
            if (!m_ReceiveArmed) {
                disconnect();
            }
        }
    }
    // The wait also runs without an object or after a failed arming, so a caller that loops is
    // held up for the timeout instead of spinning.
    cipc::Transfer* done = cipc::wait(timeoutMs);
    if (done == nullptr) {
        return false;
    }
    m_ReceiveArmed = false;
    if (done != &m_Receive) {
        m_Log.at(5) << "IPCConnection::receiveCall() received transfer p is another transfer then expected!";
        return false;
    }
    switch (done->getStatus()) {
    // The request stays in m_Receive with this status, which reply() checks for and uses to
    // address its answer.
    case cipc::Transfer::WantReply:
        return true;
    case cipc::Transfer::Failure:
        m_Log.at(5) << "IPCConnection::receiveCall() Transfer::Status = 'Failure'";
        // A failed transfer is taken as the loss of the other process; dropping the object makes
        // the next call connect anew.
        disconnect();
        return false;
    case cipc::Transfer::Finished:
        m_Log.at(5) << "IPCConnection::receiveCall() Transfer::Status = 'Finished', expected 'WantReply'";
        return false;
    default:
        m_Log.at(5) << "IPCConnection::receiveCall() Transfer::Status = " << static_cast<int>(done->getStatus())
                    << " != 'WantReply'";
        return false;
    }
}

bool IPCConnection::receiveCall(IPCBuffer& buffer, uint32_t timeoutMs)
{
    // Only the write and read positions are reset, the array stays the same. That matters when an
    // earlier call has left a receive armed on it.
    buffer.reset();
    if (!receiveCall(buffer.getData(), static_cast<uint32_t>(buffer.getCapacity()), timeoutMs)) {
        return false;
    }
    buffer.setReceived(m_Receive.getLength());
    return true;
}

bool IPCConnection::receiveCall(cipc::RpcBuffer& buffer, uint32_t timeoutMs)
{
    // Laying the buffer over its own memory again empties it; the received length is set once a
    // request has arrived.
    buffer.init(buffer.getData(), buffer.getCapacity());
    if (!receiveCall(buffer.getData(), buffer.getCapacity(), timeoutMs)) {
        return false;
    }
    buffer.setSize(m_Receive.getLength());
    return true;
}

bool IPCConnection::reply(const void* data, uint32_t size, uint32_t timeoutMs)
{
    if (!checkObject("reply")) {
        return false;
    }
    // Refuses when a receive is armed, since m_Receive then waits for a new request, and when the
    // last one did not end in WantReply, since nobody is waiting for an answer.
    if (m_ReceiveArmed || m_Receive.getStatus() != cipc::Transfer::WantReply) {
        m_Log.at(5) << "IPCConnection::reply() cannot reply, no receive transfer active, reply() has to be called "
                       "after a successfull                listen() request!";
        return false;
    }
    m_Send.init(const_cast<void*>(data), size);
    const bool sent = mp_ipcObject->reply(m_Receive, m_Send, timeoutMs);
    if (!sent) {
        m_Log.at(5) << "IPCConnection::reply() timeout occured (" << timeoutMs << " ms)";
    }
    return sent;
}

bool IPCConnection::reply(IPCBuffer& buffer, uint32_t timeoutMs)
{
    return reply(buffer.getData(), buffer.getSize(), timeoutMs);
}

bool IPCConnection::reply(cipc::RpcBuffer& buffer, uint32_t timeoutMs)
{
    return reply(buffer.getData(), buffer.getSize(), timeoutMs);
}

// Ends a pending receive, after which its memory is no longer bound to it. The flag is cleared
// even without an object, so the next receiveCall() arms afresh.
void IPCConnection::cancelReceive()
{
    if (m_ReceiveArmed && mp_ipcObject != nullptr) {
        mp_ipcObject->cancel(m_Receive, RECEIVE_TIMEOUT_MS);
    }
    m_ReceiveArmed = false;
}

bool IPCConnection::send(const void* data, uint32_t size, uint32_t timeoutMs)
{
    if (!checkObject("send")) {
        return false;
    }
    m_Send.init(const_cast<void*>(data), size);
    if (!mp_ipcObject->send(m_Send, timeoutMs)) {
        m_Log.at(5) << "IPCConnection::send() timeout occured (" << timeoutMs << " ms)";
        return false;
    }
    return true;
}

bool IPCConnection::send(IPCBuffer& buffer, uint32_t timeoutMs)
{
    return send(buffer.getData(), buffer.getSize(), timeoutMs);
}

// The blocking counterpart of receiveCall(). It sets up m_Receive anew and so must not run while
// receiveCall() has left one armed; cancelReceive() comes first.
bool IPCConnection::receive(void* data, uint32_t size, uint32_t timeoutMs)
{
    if (!checkObject("receive")) {
        return false;
    }
    m_Receive.init(data, size);
    if (!mp_ipcObject->receive(m_Receive, timeoutMs)) {
        if (m_Receive.getStatus() == cipc::Transfer::Failure) {
            m_Log.at(5) << "IPCConnection::receive() Transfer::Status = 'Failure'";
        }
        return false;
    }
    // Both a plain message and one whose sender waits for an answer are accepted; after the latter
    // reply() can be used.
    if (m_Receive.getStatus() != cipc::Transfer::Finished && m_Receive.getStatus() != cipc::Transfer::WantReply) {
        m_Log.at(5) << "IPCConnection::receive() Transfer::Status = " << static_cast<int>(m_Receive.getStatus())
                    << " != 'Finished'";
        return false;
    }
    return true;
}

bool IPCConnection::receive(IPCBuffer& buffer, uint32_t timeoutMs)
{
    buffer.reset();
    if (!receive(buffer.getData(), static_cast<uint32_t>(buffer.getCapacity()), timeoutMs)) {
        return false;
    }
    buffer.setReceived(m_Receive.getLength());
    return true;
}

// Sends and waits for the answer in one operation. It takes over both transfers, so a request
// received earlier can no longer be answered afterwards. A failed exchange returns false without a
// log entry of its own.
bool IPCConnection::call(const void* sendData, uint32_t sendSize, void* receiveData, uint32_t receiveSize,
                         uint32_t timeoutMs)
{
    if (!checkObject("call")) {
        return false;
    }
    m_Send.init(const_cast<void*>(sendData), sendSize);
    m_Receive.init(receiveData, receiveSize);
    return mp_ipcObject->sendReceive(m_Send, m_Receive, timeoutMs);
}

bool IPCConnection::call(IPCBuffer& request, IPCBuffer& reply, uint32_t timeoutMs)
{
    reply.reset();
    // Only the bytes written to the request are sent, while the whole capacity of the reply is
    // offered; the length that arrived is set afterwards.
    if (!call(request.getData(), request.getSize(), reply.getData(), static_cast<uint32_t>(reply.getCapacity()),
              timeoutMs)) {
        return false;
    }
    reply.setReceived(m_Receive.getLength());
    return true;
}

// Returns without waiting: true means that the send was started, not that it arrived. m_Send is in
// use until it completes.
bool IPCConnection::sendAsync(const void* data, uint32_t size)
{
    if (!checkObject("sendAsync")) {
        return false;
    }
    m_Send.init(const_cast<void*>(data), size);
    mp_ipcObject->asynchronousSend(m_Send);
    return true;
}

}}}}
