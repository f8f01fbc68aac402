// Builds expected wire bytes by hand for event encoding tests: little-endian
// integers, characters and zero-terminated texts, appended in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace test {

class WireBytes {
public:
    WireBytes& i32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) {
            m_Bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
        return *this;
    }
    WireBytes& i64(uint64_t v)
    {
        for (int i = 0; i < 8; ++i) {
            m_Bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
        return *this;
    }
    WireBytes& ch(uint8_t c)
    {
        m_Bytes.push_back(c);
        return *this;
    }
    WireBytes& str(const std::string& s)
    {
        m_Bytes.insert(m_Bytes.end(), s.begin(), s.end());
        m_Bytes.push_back(0);
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return m_Bytes; }

private:
    std::vector<uint8_t> m_Bytes;
};

inline std::vector<uint8_t> bytesOf(const common::ipc::RpcBuffer& buffer)
{
    return std::vector<uint8_t>(buffer.getData(), buffer.getData() + buffer.getSize());
}

// A buffer that reads the given bytes.
inline common::ipc::RpcBuffer bufferOf(const std::vector<uint8_t>& bytes)
{
    common::ipc::RpcBuffer buffer;
    buffer.storeBlob(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return buffer;
}

}}
