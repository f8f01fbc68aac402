// A byte vector that travels in events as a 32-bit count followed by the
// bytes (as a blob, none when the count is 0). Reading takes at most the
// bytes that are left in the buffer, whatever the count says. The value of
// an engineering-menu answer is one.
#pragma once

#include <cstdint>
#include <vector>

#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace halden2 { namespace persistence { namespace common {

class RawBuffer {
public:
    RawBuffer() = default;
    RawBuffer(const void* bytes, uint32_t count);
    // The buffer's written bytes.
    explicit RawBuffer(const qrn::common::ipc::RpcBuffer& buffer);

    uint32_t getSize() const { return static_cast<uint32_t>(m_Bytes.size()); }
    // The first byte, or null when empty.
    const uint8_t* getData() const { return m_Bytes.empty() ? nullptr : m_Bytes.data(); }

    void serialize(qrn::common::ipc::RpcBuffer& buffer) const;
    void deserialize(qrn::common::ipc::RpcBuffer& buffer);

private:
    std::vector<uint8_t> m_Bytes;
};

}}}}
