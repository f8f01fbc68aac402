/*
 * Appends items at the buffer's position while keeping the length word at its start current. The
 * caller runs begin first, since it sets the buffer pointer the other methods use, then writes the
 * items, and finishes with writeTerminator. Numbers are turned big-endian before writeItem stores
 * them behind their header.
 */
#include "persistence/common/TWKValueWriter.h"

#include <cstring>

namespace qrn { namespace halden2 { namespace persistence { namespace common {

namespace {
void putBigEndian(uint8_t* out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        // Takes the highest byte first: 0x1234 in 2 bytes gives 12 34.
        out[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
    }
}
}

void TWKValueWriter::begin(qrn::common::ipc::RpcBuffer& buffer)
{
    m_Buffer = &buffer;
    buffer.reset();
    buffer.setPos(0);
    buffer.storeInt(0);
}

void TWKValueWriter::writeItem(Tag tag, const void* value, uint32_t length)
{
    uint8_t header[8];
    putBigEndian(header, static_cast<uint32_t>(tag), 4);
    putBigEndian(header + 4, length, 4);
    m_Buffer->storeBlob(header, sizeof header);
    if (length) {
        m_Buffer->storeBlob(value, length);
    }
    // Header and value both count: a UInt32 adds 12, the text "abc" adds 11.
    addLength(8 + length);
}

void TWKValueWriter::addLength(uint32_t bytes)
{
    // Without room for the length word there is nothing to update.
    if (m_Buffer->getCapacity() < 4) {
        return;
    }
    // The length word is an RpcBuffer integer: little-endian.
    uint8_t* word = m_Buffer->getData();
    uint32_t length = static_cast<uint32_t>(word[0]) | static_cast<uint32_t>(word[1]) << 8 |
                      static_cast<uint32_t>(word[2]) << 16 | static_cast<uint32_t>(word[3]) << 24;
    length += bytes;
    for (int i = 0; i < 4; ++i) {
        // Patched in place through the data pointer, leaving the write position at the end for the
        // next item.
        word[i] = static_cast<uint8_t>(length >> (8 * i));
    }
}

void TWKValueWriter::writeUInt8(uint8_t value)
{
    writeItem(t_UInt8, &value, 1);
}

void TWKValueWriter::writeUInt16(uint16_t value)
{
    uint8_t bytes[2];
    putBigEndian(bytes, value, 2);
    writeItem(t_UInt16, bytes, 2);
}

void TWKValueWriter::writeUInt32(uint32_t value)
{
    uint8_t bytes[4];
    putBigEndian(bytes, value, 4);
    writeItem(t_UInt32, bytes, 4);
}

void TWKValueWriter::writeInt8(int8_t value)
{
    writeItem(t_Int8, &value, 1);
}

void TWKValueWriter::writeInt16(int16_t value)
{
    uint8_t bytes[2];
    putBigEndian(bytes, static_cast<uint16_t>(value), 2);
    writeItem(t_Int16, bytes, 2);
}

void TWKValueWriter::writeInt32(int32_t value)
{
    uint8_t bytes[4];
    putBigEndian(bytes, static_cast<uint32_t>(value), 4);
    writeItem(t_Int32, bytes, 4);
}

void TWKValueWriter::writeString(const char* text)
{
    writeItem(t_String, text, static_cast<uint32_t>(std::strlen(text)));
}

void TWKValueWriter::writeTerminator()
{
    m_Buffer->storeInt(0);
    // The terminator is part of the length, so one UInt32 item ends with 12 + 4 = 16.
    addLength(4);
}

}}}}
