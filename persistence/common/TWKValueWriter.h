// Builds an engineering-menu value in an RpcBuffer: a 32-bit length word (the
// bytes that follow it, in the processor's order), then tagged items, each a
// big-endian tag and length and the value (big-endian for numbers, the bytes
// of a text without its zero), then a 32-bit 0 as terminator. The length
// word is rewritten after every item.
#pragma once

#include <cstdint>

#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace halden2 { namespace persistence { namespace common {

class TWKValueWriter {
public:
    enum Tag {
        t_UInt8 = 1,
        t_UInt16 = 2,
        t_UInt32 = 3,
        t_Int8 = 5,
        t_Int16 = 6,
        t_Int32 = 7,
        t_String = 8,
    };

    // Binds the writer to the buffer and writes the length word 0.
    void begin(qrn::common::ipc::RpcBuffer& buffer);
    void writeUInt8(uint8_t value);
    void writeUInt16(uint16_t value);
    void writeUInt32(uint32_t value);
    void writeInt8(int8_t value);
    void writeInt16(int16_t value);
    void writeInt32(int32_t value);
    void writeString(const char* text);
    void writeTerminator();

private:
    void writeItem(Tag tag, const void* value, uint32_t length);
    void addLength(uint32_t bytes);

    qrn::common::ipc::RpcBuffer* m_Buffer = nullptr;
};

}}}}
