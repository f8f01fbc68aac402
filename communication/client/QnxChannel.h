// Message passing to a named channel in the manner of the QNX kernel calls the
// QNX transport was written for (name_open, MsgSend, MsgSendv, MsgSend_r,
// name_close), carried over a named object of the IPC layer so that the
// channel's owner may be another process. What the kernel adds on QNX, the
// connection a message came from and the status beside the reply data,
// travels in two small headers:
//
//   message   [kind][connection id][the client's message]   (32-bit LE words)
//   reply     [status][reply data]
//
// kind is qk_Connect (id 0; the server answers a new connection id > 0),
// qk_Message, or qk_Disconnect (a one-way send, like the kernel's disconnect
// pulse). A status >= 0 is what MsgReply passes; a negative status is -errno
// as MsgError passes it. The channel's owner is the communication manager (or
// its stand-in, tools/commgr).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <sys/uio.h>
#include <vector>

#include "common/ipc/Object.h"
#include "common/ipc/Transfer.h"

namespace qrn { namespace communication { namespace client {

enum QnxKernelKind : uint32_t {
    qk_Connect = 1,
    qk_Message = 2,
    qk_Disconnect = 3,
};

const uint32_t c_QnxPrefixSize = 8;   // kind and connection id
const uint32_t c_QnxStatusSize = 4;   // status before the reply data

class QnxChannel {
public:
    QnxChannel() = default;
    // Closes and drops the handle; no call may still run on another thread.
    ~QnxChannel();

    // name_open: false when nobody serves the name, or the server refused or
    // did not answer within the time-out. Local and global names share the
    // one name space of the IPC layer.
    bool open(const std::string& name, bool global, uint32_t timeoutMs);
    // name_close: tells the server, which answers the calls it still holds
    // with -EBADF. Safe to call more than once.
    void close();

    // MsgSendv without reply data: the server's status, or -errno (-ETIMEDOUT
    // when the server did not answer within the time-out).
    int send(const struct iovec* parts, int count, uint32_t timeoutMs = common::ipc::WAIT_FOREVER);

    // A MsgSend that the calling thread keeps in flight while it goes on, so
    // that one thread may have several messages on their way: start() sends,
    // the starting thread's ipc::wait() returns &call.request once the server
    // answered (or the call failed), finish() reads the answer. A call may be
    // started again once finished or withdrawn. The reply takes memory only
    // once it came, as much as it has: a call the server keeps waiting costs
    // its message alone.
    class Call {
    public:
        common::ipc::Transfer request;

    private:
        friend class QnxChannel;
        std::vector<uint8_t> m_Message;
        std::vector<uint8_t> m_ReplyBytes;
        uint32_t m_ReplyRoom = 0;   // the status and the reply data MsgSend's buffer holds
    };
    // False when the channel is closed or its server gone.
    bool start(Call& call, const struct iovec* parts, int count, uint32_t replySize);
    // start() in two steps, for a thread that starts many calls at once:
    // prepare() builds each call's message and reply memory, startPrepared()
    // sends the prepared calls in order with one hold of the IPC layer's
    // lock and returns how many went (fewer when the channel is closed or
    // its server gone).
    void prepare(Call& call, const struct iovec* parts, int count, uint32_t replySize);
    // prepare() for a message that the caller built behind c_QnxPrefixSize
    // bytes of room, which the channel fills in: the message is not copied.
    void prepareInPlace(Call& call, std::vector<uint8_t>&& message, uint32_t replySize);
    size_t startPrepared(Call* const* calls, size_t count);
    // The status of a completed call (-ESRCH when it failed) and its reply
    // data, cut to the reply size it was started with as MsgSend cuts it;
    // valid until the call is started again.
    int finish(Call& call, const uint8_t*& data, uint32_t& length);
    // Withdraws a call that has not completed; its server's answer is lost.
    void cancel(Call& call);

private:
    common::ipc::Object* m_Object = nullptr;
    uint32_t m_Id = 0;
    std::atomic<bool> m_Closed{false};
};

}}}
