/*
 * Carries blocks too large for one message in pieces, in both directions. appendChunk collects
 * incoming pieces in a vector and opens m_Incoming on it with the last one. For outgoing data
 * beginRead decides whether the old block is dropped, and readChunk then serves parts of
 * m_Outgoing by offset.
 */
#include "app/media/common/task/BlobBuffer.h"

#include <algorithm>

namespace qrn { namespace halden2 { namespace media { namespace common {

namespace ipc = qrn::common::ipc;

namespace {
const int32_t kFirstPiece = 1;
const int32_t kLastPiece = 2;
}

BlobBuffer::BlobBuffer()
{
    m_Incoming.init(nullptr, 0);
}

bool BlobBuffer::appendChunk(ipc::RpcBuffer& piece, uint32_t limit)
{
    int32_t flags = piece.getInt();
    // The vector may move: the incoming side is readable again only when
    // the block is complete.
    m_Incoming.init(nullptr, 0);
    if (flags & kFirstPiece) {
        m_IncomingBytes.clear();
        m_IncomingOverflow = false;
    }
    uint32_t remaining = piece.getRemaining();
    // Subtracting from the limit avoids an overflowing sum. With a limit of 100 and 80 bytes held,
    // a piece of 30 exceeds the 20 left; the block is dropped and later pieces are ignored until a
    // new first piece.
    if (remaining > limit - std::min<size_t>(m_IncomingBytes.size(), limit)) {
        std::vector<uint8_t>().swap(m_IncomingBytes);
        m_IncomingOverflow = true;
    }
    const uint8_t* bytes = piece.skip(remaining);
    if (bytes != nullptr && !m_IncomingOverflow) {
        m_IncomingBytes.insert(m_IncomingBytes.end(), bytes, bytes + remaining);
    }
    if (!(flags & kLastPiece)) {
        return false;
    }
    uint32_t size = static_cast<uint32_t>(m_IncomingBytes.size());
    // A block that overflowed also completes, but as an empty one.
    m_Incoming.init(size ? m_IncomingBytes.data() : nullptr, size, size);
    return true;
}

// True means the old block is gone; a valid offset inside it continues the read.
bool BlobBuffer::beginRead(const ipc::RpcBuffer& request)
{
    ipc::RpcBuffer peek(request);
    int32_t offset = peek.getInt();
    int32_t length = peek.getInt();
    if (length <= 0) {
        return false;
    }
    if (offset == 0 || offset < 0 || static_cast<uint32_t>(offset) >= m_Outgoing.getSize()) {
        clearOutgoing();
        return true;
    }
    return false;
}

void BlobBuffer::readChunk(ipc::RpcBuffer& request, ipc::RpcBuffer& reply)
{
    int32_t offset = request.getInt();
    int32_t length = request.getInt();
    uint32_t size = m_Outgoing.getSize();
    if (offset >= 0 && static_cast<uint32_t>(offset) >= size) {
        clearOutgoing();   // past the end: the block is over
        return;
    }
    if (offset < 0 || length < 1) {
        return;
    }
    uint32_t left = size - static_cast<uint32_t>(offset);
    // With 100 bytes, offset 80 and length 50, only 20 are sent.
    uint32_t n = static_cast<uint32_t>(length) < left ? static_cast<uint32_t>(length) : left;
    reply.storeBlob(m_Outgoing.getData() + offset, n);
}

void BlobBuffer::clearIncoming()
{
    std::vector<uint8_t>().swap(m_IncomingBytes);
    m_Incoming.init(nullptr, 0);
    m_IncomingOverflow = false;
}

void BlobBuffer::clearOutgoing()
{
    m_Outgoing = ipc::RpcBuffer();
}

}}}}
