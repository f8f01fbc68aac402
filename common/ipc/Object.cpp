/*
 * Forwards the operations of a handle to the kernel and to the core it refers to. The asynchronous
 * forms arm transfers under a Kernel::Guard with the calling thread's sink, while the synchronous
 * ones go through Kernel::runSync(). The handle holds one reference on its core from construction
 * to destruction.
 */
#include "common/ipc/Object.h"

#include "common/ipc/Kernel.h"

namespace qrn { namespace common { namespace ipc {

using detail::Kernel;

Object::Object(detail::Core* core) : m_Core(core)
{
    Kernel::Guard guard;
    Kernel::addRef(m_Core);
}

Object::~Object()
{
    Kernel::Guard guard;
    // The loop relies on withdraw() taking the transfer out of m_Armed. The reference is dropped
    // last, so that the core still exists while transfers are withdrawn.
    while (!m_Armed.empty()) {
        Kernel::withdraw(*m_Armed.back());
    }
    Kernel::dropRef(m_Core);
}

ObjectKind Object::getKind() const
{
    return m_Core->kind();
}

bool Object::asynchronousReceive(Transfer& transfer)
{
    Kernel::Guard guard;
    return Kernel::arm(*this, transfer, detail::op_Receive, nullptr, nullptr, Kernel::threadSink());
}

bool Object::asynchronousSend(Transfer& transfer)
{
    Kernel::Guard guard;
    return Kernel::arm(*this, transfer, detail::op_Send, nullptr, nullptr, Kernel::threadSink());
}

bool Object::asynchronousCall(Transfer& request, Transfer& reply)
{
    Kernel::Guard guard;
    return Kernel::arm(*this, request, detail::op_Call, &reply, nullptr, Kernel::threadSink());
}

size_t Object::asynchronousCalls(Transfer* const* requests, std::vector<uint8_t>* const* replies, size_t count)
{
    Kernel::Guard guard;
    size_t armed = 0;
    // If the third of five calls is refused, the result is 2 and requests[2] to requests[4] stay
    // with the caller, not armed.
    while (armed < count &&
           Kernel::arm(*this, *requests[armed], detail::op_Call, nullptr, replies[armed], Kernel::threadSink())) {
        ++armed;
    }
    return armed;
}

bool Object::cancel(Transfer& transfer, uint32_t)
{
    Kernel::Guard guard;
    return Kernel::withdraw(transfer);
}

bool Object::reply(Transfer& received, Transfer& answer, uint32_t)
{
    // An answer of size 4096 with length 0 is sent as 4096 bytes; an empty reply needs the
    // overload with an explicit length.
    uint32_t length = answer.getLength() ? answer.getLength() : answer.getSize();
    return reply(received, answer.getData(), length);
}

bool Object::reply(Transfer& received, const void* data, uint32_t length)
{
    Kernel::Guard guard;
    return Kernel::replyTo(received, data, length);
}

bool Object::send(Transfer& transfer, uint32_t timeoutMs)
{
    // No Guard is taken here, as runSync() may block and other threads need the kernel lock to
    // complete the transfer.
    return Kernel::runSync(*this, transfer, detail::op_Send, nullptr, nullptr, timeoutMs);
}

bool Object::receive(Transfer& transfer, uint32_t timeoutMs)
{
    return Kernel::runSync(*this, transfer, detail::op_Receive, nullptr, nullptr, timeoutMs);
}

bool Object::sendReceive(Transfer& request, Transfer& reply, uint32_t timeoutMs)
{
    return Kernel::runSync(*this, request, detail::op_Call, &reply, nullptr, timeoutMs);
}

bool Object::call(const void* data, uint32_t length, std::vector<uint8_t>& replyBytes, uint32_t timeoutMs)
{
    Transfer request;
    request.init(const_cast<void*>(data), length);
    // Cleared first, so that a failed call does not leave the bytes of an earlier reply.
    replyBytes.clear();
    return Kernel::runSync(*this, request, detail::op_Call, nullptr, &replyBytes, timeoutMs);
}

bool Object::release()
{
    Kernel::Guard guard;
    // The caller's identity goes along because a nestable semaphore refuses a release by a thread
    // other than its holder.
    return m_Core->release(Kernel::threadSink()->identity);
}

bool Object::setTimer(uint32_t ms, bool periodic)
{
    Kernel::Guard guard;
    return m_Core->setTimer(ms, periodic);
}

bool Object::stopTimer()
{
    Kernel::Guard guard;
    return m_Core->stopTimer();
}

}}}
