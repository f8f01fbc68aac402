/*
 * Tracks one outstanding IPC transfer at a time. The asynchronous calls claim the object through
 * start(), which records the target and the transfer, and then hand the transfer to the target;
 * signal() frees the object again and passes the result to the callback. The transfer must stay
 * alive while busy, because cancel() and the destructor still use it.
 */
#include "common/dispatch/BaseAsyncTransmission.h"

#include "common/ipc/Ipc.h"

namespace qrn { namespace common { namespace dispatch {

BaseAsyncTransmission::BaseAsyncTransmission(ITransmissionCallback* callback) : m_Callback(callback) {}

BaseAsyncTransmission::~BaseAsyncTransmission()
{
    cancel();
}

bool BaseAsyncTransmission::start(ipc::Object* object, ipc::Transfer& transfer)
{
    if (!object || m_Busy) {
        return false;
    }
    m_Object = object;
    m_Transfer = &transfer;
    transfer.setOwner(this);
    m_Busy = true;
    return true;
}

bool BaseAsyncTransmission::asynchronousSend(ipc::Object* target, ipc::Transfer& transfer)
{
    if (!start(target, transfer)) {
        return false;
    }
    // A refused send leaves the object free for another attempt.
    m_Busy = target->asynchronousSend(transfer);
    return m_Busy;
}

bool BaseAsyncTransmission::asynchronousReceive(ipc::Object* source, ipc::Transfer& transfer)
{
    if (!start(source, transfer)) {
        return false;
    }
    m_Busy = source->asynchronousReceive(transfer);
    return m_Busy;
}

bool BaseAsyncTransmission::asynchronousCall(ipc::Object* target, ipc::Transfer& request, ipc::Transfer& reply)
{
    if (!start(target, request)) {
        return false;
    }
    // Only the request is remembered, so cancel() acts on it and not on the reply.
    m_Busy = target->asynchronousCall(request, reply);
    return m_Busy;
}

bool BaseAsyncTransmission::cancel()
{
    if (!m_Busy) {
        return false;
    }
    // Cleared first, so a second cancel(), such as the destructor's, does nothing.
    m_Busy = false;
    return m_Object->cancel(*m_Transfer);
}

bool BaseAsyncTransmission::repost(ipc::Transfer& transfer)
{
    if (m_Busy || !m_Object) {
        return false;
    }
    transfer.setOwner(this);
    m_Transfer = &transfer;
    m_Busy = ipc::repost(transfer);
    return m_Busy;
}

bool BaseAsyncTransmission::signal(ipc::Transfer& transfer)
{
    // Cleared before the callback runs, so the callback can start or repost a transfer from
    // inside.
    m_Busy = false;
    return m_Callback ? m_Callback->transmissionSignaled(transfer) : false;
}

}}}
