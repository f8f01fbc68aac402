/*
 * Copies bytes out of plain memory or an RpcBuffer, and writes or reads them as a count followed
 * by a blob.
 */
#include "persistence/common/RawBuffer.h"

#include <algorithm>

namespace qrn { namespace halden2 { namespace persistence { namespace common {

RawBuffer::RawBuffer(const void* bytes, uint32_t count)
    : m_Bytes(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + (bytes ? count : 0))
{
}

RawBuffer::RawBuffer(const qrn::common::ipc::RpcBuffer& buffer)
    : RawBuffer(buffer.getData(), std::min(buffer.getSize(), buffer.getCapacity()))
{
}

void RawBuffer::serialize(qrn::common::ipc::RpcBuffer& buffer) const
{
    buffer.storeInt(static_cast<int32_t>(getSize()));
    if (!m_Bytes.empty()) {
        buffer.storeBlob(m_Bytes.data(), getSize());
    }
}

void RawBuffer::deserialize(qrn::common::ipc::RpcBuffer& buffer)
{
    uint32_t count = static_cast<uint32_t>(buffer.getInt());
    // The count is clamped before allocating: 10 announced with 6 left gives 6 bytes, and a
    // negative count, huge as unsigned, does the same.
    m_Bytes.assign(std::min(count, buffer.getRemaining()), 0);
    if (!m_Bytes.empty()) {
        buffer.getBlob(m_Bytes.data(), getSize());
    }
}

}}}}
