// One asynchronous persistence request, from queuing to completion, expiry or
// drop: its request bytes and reply room, the two transfers of the call over
// them, its deadline, and where its result goes (a status, the caller's load
// buffer, or the caller's configure result bits). Owned by the client.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/ipc/Object.h"
#include "common/ipc/RpcBuffer.h"
#include "common/ipc/Transfer.h"
#include "common/props/Uncopyable.h"
#include "persistence/client/PersThreadContext.h"

namespace qrn { namespace halden2 { namespace persistence { namespace client {

struct PersRequest : private common::props::Uncopyable {
    // Sets both transfers over the bytes, each carrying this request.
    PersRequest(std::vector<uint8_t> request, uint32_t replyRoom, std::shared_ptr<PersThreadContext> context);

    // Whether this request's deadline comes before `other`'s (signed tick
    // difference; a request without deadline comes after every other).
    bool isDueBefore(const PersRequest& other) const;

    std::vector<uint8_t> m_RequestData;
    std::vector<uint8_t> m_ReplyData;
    std::shared_ptr<PersThreadContext> m_Context;
    // The master's handle the call went through (cancels go there); null
    // until it is sent. Declared before the transfers, so that it outlives
    // them.
    std::shared_ptr<common::ipc::Object> m_SentTo;
    common::ipc::Transfer m_RequestTransfer;
    common::ipc::Transfer m_ReplyTransfer;
    uint32_t m_Deadline = 0;
    bool m_NoDeadline = true;
    int32_t* m_StatusOut = nullptr;
    common::ipc::RpcBuffer* m_LoadBuffer = nullptr;
    std::vector<bool>* m_ConfigResults = nullptr;
    // Items asked for: the room of a configure reply.
    size_t m_ItemCount = 0;
};

}}}}
