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

#include "common/ipc/Object.h"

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
    // name_close: tells the server and makes a pending sendReceive of another
    // thread fail with -EBADF. Safe to call more than once.
    void close();

    // MsgSendv without reply data: the server's status, or -errno (-ETIMEDOUT
    // when the server did not answer within the time-out).
    int send(const struct iovec* parts, int count, uint32_t timeoutMs = common::ipc::WAIT_FOREVER);
    // MsgSend_r: the server's status, or -errno; up to replySize bytes of
    // reply data land in `reply`, their number in `replyLength`.
    int sendReceive(const void* request, uint32_t length, void* reply, uint32_t replySize, uint32_t& replyLength);

private:
    // Status and data of a completed call (the reply fits: it was received
    // into replySize bytes).
    int finish(const common::ipc::Transfer& replyTransfer, const uint8_t* replyBytes, void* reply,
               uint32_t& replyLength);

    common::ipc::Object* m_Object = nullptr;
    uint32_t m_Id = 0;
    std::atomic<bool> m_Closed{false};
};

}}}
