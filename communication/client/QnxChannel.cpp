/*
 * Carries request and reply messages between a client and a named channel over an IPC object.
 * Opening obtains a connection id, which every later message bears in its prefix. A message either
 * blocks its sender until the reply, or is prepared, started and later finished or cancelled by
 * the caller. Both ways read the status from the reply's first word. Closing is final: a closed
 * channel starts nothing more, but keeps its handle until destruction.
 */
#include "communication/client/QnxChannel.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/ipc/Ipc.h"
#include "communication/client/Buffer.h"

namespace qrn { namespace communication { namespace client {

namespace ipc = common::ipc;

namespace {

std::vector<uint8_t> prefixed(uint32_t kind, uint32_t id, const struct iovec* parts, int count)
{
    // Adding up the parts first lets the message be allocated once; an empty part is skipped
    // below, as its base may be null.
    size_t total = c_QnxPrefixSize;
    for (int i = 0; i < count; ++i) {
        total += parts[i].iov_len;
    }
    std::vector<uint8_t> message(total);
    writeLe32(message.data(), kind);
    writeLe32(message.data() + 4, id);
    size_t at = c_QnxPrefixSize;
    for (int i = 0; i < count; ++i) {
        if (parts[i].iov_len) {
            std::memcpy(message.data() + at, parts[i].iov_base, parts[i].iov_len);
        }
        at += parts[i].iov_len;
    }
    return message;
}

int32_t statusOf(const uint8_t* reply, uint32_t length)
{
    // The length is tested before the read, so an empty or cut-off reply becomes an error instead
    // of a read past its end.
    return length >= c_QnxStatusSize ? static_cast<int32_t>(readLe32(reply)) : -EBADMSG;
}

}

QnxChannel::~QnxChannel()
{
    close();
    ipc::unlinkObject(m_Object);
}

bool QnxChannel::open(const std::string& name, bool /*global*/, uint32_t timeoutMs)
{
    m_Object = ipc::getNamedObject(name.c_str());
    if (!m_Object) {
        return false;
    }
    std::vector<uint8_t> message = prefixed(qk_Connect, 0, nullptr, 0);
    std::vector<uint8_t> reply;
    // Stays in place when the call fails, so that no answer and a refusal take the same path
    // below. An id of 0 counts as refused too.
    int32_t status = -ESRCH;
    if (m_Object->call(message.data(), static_cast<uint32_t>(message.size()), reply, timeoutMs)) {
        status = statusOf(reply.data(), static_cast<uint32_t>(reply.size()));
    }
    if (status <= 0) {
        ipc::unlinkObject(m_Object);
        // With the handle null, close() and the sending methods return early instead of using the
        // dropped object.
        m_Object = nullptr;
        return false;
    }
    m_Id = static_cast<uint32_t>(status);
    return true;
}

void QnxChannel::close()
{
    // The exchange lets just one caller send the disconnect. The flag is never reset, so
    // connecting again takes a new QnxChannel.
    if (!m_Object || m_Closed.exchange(true)) {
        return;
    }
    std::vector<uint8_t> message = prefixed(qk_Disconnect, m_Id, nullptr, 0);
    // The server may be gone; the disconnect is a courtesy that must not hang.
    ipc::send(m_Object, message.data(), static_cast<uint32_t>(message.size()), 1000);
}

int QnxChannel::send(const struct iovec* parts, int count, uint32_t timeoutMs)
{
    if (!m_Object || m_Closed) {
        return -EBADF;
    }
    std::vector<uint8_t> message = prefixed(qk_Message, m_Id, parts, count);
    std::vector<uint8_t> reply;
    if (!m_Object->call(message.data(), static_cast<uint32_t>(message.size()), reply, timeoutMs)) {
        // The call reports only that it failed, so the time-out chooses the error: with a finite
        // one, any failure reads as -ETIMEDOUT.
        return timeoutMs == ipc::WAIT_FOREVER ? -ESRCH : -ETIMEDOUT;
    }
    return statusOf(reply.data(), static_cast<uint32_t>(reply.size()));
}

bool QnxChannel::start(Call& call, const struct iovec* parts, int count, uint32_t replySize)
{
    prepare(call, parts, count, replySize);
    Call* one = &call;
    return startPrepared(&one, 1) == 1;
}

void QnxChannel::prepare(Call& call, const struct iovec* parts, int count, uint32_t replySize)
{
    prepareInPlace(call, prefixed(qk_Message, m_Id, parts, count), replySize);
}

void QnxChannel::prepareInPlace(Call& call, std::vector<uint8_t>&& message, uint32_t replySize)
{
    if (message.size() < c_QnxPrefixSize) {
        message.resize(c_QnxPrefixSize);
    }
    writeLe32(message.data(), qk_Message);
    writeLe32(message.data() + 4, m_Id);
    call.m_Message = std::move(message);
    call.m_ReplyBytes.clear();
    // The room counts the status word as well: a reply size of 100 gives 104. Near the top of the
    // range it saturates, since a wrapped sum would cut the reply to almost nothing.
    call.m_ReplyRoom = replySize > UINT32_MAX - c_QnxStatusSize ? UINT32_MAX : replySize + c_QnxStatusSize;
    // Comes after the move because the request is given the address of the call's own bytes.
    call.request.init(call.m_Message.data(), static_cast<uint32_t>(call.m_Message.size()));
}

size_t QnxChannel::startPrepared(Call* const* calls, size_t count)
{
    // With a count of 0 the result equals the count even on a closed channel, so a caller with
    // nothing to start sees no failure.
    if (!m_Object || m_Closed || count == 0) {
        return 0;
    }
    std::vector<ipc::Transfer*> requests(count);
    std::vector<std::vector<uint8_t>*> replies(count);
    for (size_t i = 0; i < count; ++i) {
        requests[i] = &calls[i]->request;
        replies[i] = &calls[i]->m_ReplyBytes;
    }
    return m_Object->asynchronousCalls(requests.data(), replies.data(), count);
}

int QnxChannel::finish(Call& call, const uint8_t*& data, uint32_t& length)
{
    data = nullptr;
    length = 0;
    if (call.request.getStatus() != ipc::Transfer::Finished) {
        return -ESRCH;
    }
    // With a room of 104, a reply of 150 bytes is cut to 104 and yields 100 bytes of data; one of
    // 4 bytes is a bare status and leaves the data null.
    uint32_t received = static_cast<uint32_t>(std::min<size_t>(call.m_ReplyBytes.size(), call.m_ReplyRoom));
    if (received > c_QnxStatusSize) {
        data = call.m_ReplyBytes.data() + c_QnxStatusSize;
        length = received - c_QnxStatusSize;
    }
    return statusOf(call.m_ReplyBytes.data(), received);
}

void QnxChannel::cancel(Call& call)
{
    // Being closed does not matter here: the receive thread withdraws its calls after the
    // connection's destructor has closed the channel.
    if (m_Object) {
        m_Object->cancel(call.request);
    }
}

}}}
