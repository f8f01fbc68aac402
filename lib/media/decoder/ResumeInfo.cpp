/*
 * Stores a play's resume words and converts them to and from a fixed little-endian blob. serialize
 * and deserialize mirror each other byte for byte, while get64 and set64 lay wider values over
 * neighbouring words. A failed read leaves the record all zero, which isCleared reports as true.
 */
#include "lib/media/decoder/ResumeInfo.h"

#include "common/errors/Assert.h"
#include "lib/media/demux/TextUtils.h"

namespace qrn { namespace media { namespace decoder {

using qrn::common::ipc::RpcBuffer;


void ResumeInfo::clear()
{
    for (uint32_t i = 0; i < WORDS; ++i)
        m_Words[i] = 0;
}

bool ResumeInfo::isCleared() const
{
    for (uint32_t i = 0; i < WORDS; ++i) {
        if (m_Words[i] != 0)
            return false;
    }
    return true;
}

uint64_t ResumeInfo::get64(uint32_t index) const
{
    // Index 4 is the highest allowed, covering words 6 and 7. Neighbouring indexes share a word,
    // so separate values need indexes at least two apart.
    QRN_ASSERT_FATAL(index + 3 < WORDS);
    uint32_t low = static_cast<uint32_t>(m_Words[2 + index]);
    uint32_t high = static_cast<uint32_t>(m_Words[3 + index]);
    // Widened first, as shifting a 32-bit value by 32 is undefined.
    return (static_cast<uint64_t>(high) << 32) | low;
}

void ResumeInfo::set64(uint32_t index, uint64_t value)
{
    QRN_ASSERT_FATAL(index + 3 < WORDS);
    m_Words[2 + index] = static_cast<int32_t>(static_cast<uint32_t>(value));
    m_Words[3 + index] = static_cast<int32_t>(static_cast<uint32_t>(value >> 32));
}

void ResumeInfo::serialize(RpcBuffer& buffer) const
{
    uint8_t bytes[WIRE_SIZE];
    for (uint32_t i = 0; i < WORDS; ++i) {
        uint32_t w = static_cast<uint32_t>(m_Words[i]);
        for (uint32_t b = 0; b < 4; ++b)
            bytes[4 * i + b] = static_cast<uint8_t>(w >> (8 * b));
    }
    buffer.storeBlob(bytes, WIRE_SIZE);
}

bool ResumeInfo::deserialize(RpcBuffer& buffer, uint32_t length)
{
    clear();
    const uint8_t* bytes = buffer.skip(length);
    if (length != WIRE_SIZE || bytes == nullptr)
        return false;
    for (uint32_t i = 0; i < WORDS; ++i)
        m_Words[i] = static_cast<int32_t>(demux::readLE32(bytes + 4 * i));
    return true;
}

bool ResumeInfo::readReply(RpcBuffer& reply)
{
    // Passes all that remains as the length, so bytes after the record make the read fail.
    return deserialize(reply, reply.getRemaining());
}

bool ResumeInfo::operator==(const ResumeInfo& other) const
{
    for (uint32_t i = 0; i < WORDS; ++i) {
        if (m_Words[i] != other.m_Words[i])
            return false;
    }
    return true;
}

}}}
