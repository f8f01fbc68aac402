/*
 * Appends values to a byte buffer and reads them back. The stores get their room from reserve(),
 * which counts the bytes and grows owned memory; the reads check their length against the readable
 * bytes, mostly in take(), and move a separate read position. Readable is the smaller of size and
 * capacity, so a size above the capacity does not lead a read outside the memory.
 */
#include "common/ipc/RpcBuffer.h"

#include <cstring>
#include <limits>

namespace qrn { namespace common { namespace ipc {

namespace {
// Shifting makes the byte order the same on any host: 0x01020304 in 4 bytes is stored as 04 03 02
// 01.
void putLe(uint8_t* p, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

uint64_t getLe(const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        v |= static_cast<uint64_t>(p[i]) << (8 * i);
    }
    return v;
}
}

RpcBuffer::RpcBuffer() : m_Owning(true), m_Data(nullptr), m_Capacity(0) {}

// m_Own is declared before m_Data, so it is already built when data() is called; the declarations
// must keep that order.
RpcBuffer::RpcBuffer(uint32_t initialCapacity) : m_Own(initialCapacity), m_Owning(true),
    m_Data(m_Own.data()), m_Capacity(initialCapacity) {}

RpcBuffer::RpcBuffer(void* data, uint32_t capacity, uint32_t size) : m_Owning(false),
    m_Data(nullptr), m_Capacity(0)
{
    init(data, capacity, size);
}

RpcBuffer::RpcBuffer(const RpcBuffer& other) : m_Owning(true), m_Data(nullptr), m_Capacity(0)
{
    *this = other;
}

RpcBuffer& RpcBuffer::operator=(const RpcBuffer& other)
{
    if (this == &other) {
        return *this;
    }
    // Dropped bytes are not carried over: a source with size 12 and capacity 10 gives a copy of
    // size 10.
    uint32_t n = other.readable();
    m_Own.assign(other.m_Data, other.m_Data + n);
    m_Owning = true;
    m_Data = m_Own.data();
    m_Capacity = n;
    m_Size = n;
    m_Pos = other.m_Pos < n ? other.m_Pos : n;
    m_Error = other.m_Error;
    return *this;
}

void RpcBuffer::init(void* data, uint32_t capacity, uint32_t size)
{
    m_Own.clear();
    m_Own.shrink_to_fit();
    m_Owning = false;
    m_Data = static_cast<uint8_t*>(data);
    // Without memory the capacity is 0, so nothing is readable or writable whatever sizes are
    // passed.
    m_Capacity = data ? capacity : 0;
    m_Size = size;
    m_Pos = 0;
    m_Error = false;
}

void RpcBuffer::reset()
{
    m_Size = 0;
    m_Pos = 0;
    m_Error = false;
}

uint8_t* RpcBuffer::reserve(uint32_t length)
{
    // Summed in 64 bits, since a 32-bit sum could wrap and pass the check.
    uint64_t end = static_cast<uint64_t>(m_Size) + length;
    if (end > std::numeric_limits<uint32_t>::max()) {
        m_Error = true;
        return nullptr;
    }
    if (end > m_Capacity && m_Owning && m_Size <= m_Capacity) {
        // Doubles the capacity, starting from 64 when there is none: an empty buffer asked for 100
        // bytes gets 128. The resize may move the memory, so pointers taken earlier become
        // invalid.
        uint64_t cap = m_Capacity ? m_Capacity : 64;
        while (cap < end) {
            cap *= 2;
        }
        if (cap > std::numeric_limits<uint32_t>::max()) {
            cap = std::numeric_limits<uint32_t>::max();
        }
        m_Own.resize(cap);
        m_Data = m_Own.data();
        m_Capacity = static_cast<uint32_t>(cap);
    }
    uint32_t at = m_Size;
    // Counted even when dropped: at size 8 of a fixed 10, a 4-byte store makes the size 12, and a
    // later 1-byte store is dropped too, so no value lands behind a gap.
    m_Size = static_cast<uint32_t>(end);
    if (end > m_Capacity) {
        return nullptr;
    }
    return m_Data + at;
}

const uint8_t* RpcBuffer::take(uint32_t length)
{
    if (length > getRemaining()) {
        m_Error = true;
        // Moving to the end makes later reads of a byte or more fail as well, instead of decoding
        // from the middle of a value.
        m_Pos = readable();
        return nullptr;
    }
    if (!m_Data) {
        // Zero bytes from a buffer without memory: a valid, empty read.
        static const uint8_t kNothing = 0;
        return &kNothing;
    }
    const uint8_t* p = m_Data + m_Pos;
    m_Pos += length;
    return p;
}

void RpcBuffer::storeInt(int32_t value)
{
    if (uint8_t* p = reserve(4)) {
        putLe(p, static_cast<uint32_t>(value), 4);
    }
}

void RpcBuffer::storeInt64(int64_t value)
{
    if (uint8_t* p = reserve(8)) {
        putLe(p, static_cast<uint64_t>(value), 8);
    }
}

void RpcBuffer::storeChar(char value)
{
    if (uint8_t* p = reserve(1)) {
        *p = static_cast<uint8_t>(value);
    }
}

void RpcBuffer::storeString(const char* text)
{
    if (!text) {
        text = "";
    }
    size_t len = std::strlen(text);
    // The terminating zero is added to the length below, and that sum must not wrap to 0.
    if (len >= std::numeric_limits<uint32_t>::max()) {
        m_Error = true;
        return;
    }
    if (uint8_t* p = reserve(static_cast<uint32_t>(len) + 1)) {
        std::memcpy(p, text, len + 1);
    }
}

void RpcBuffer::storeBlob(const void* data, uint32_t length)
{
    // Returning early lets data be null for an empty blob.
    if (length == 0) {
        return;
    }
    if (uint8_t* p = reserve(length)) {
        std::memcpy(p, data, length);
    }
}

void RpcBuffer::storeFloat(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    storeInt(static_cast<int32_t>(bits));
}

int32_t RpcBuffer::getInt()
{
    const uint8_t* p = take(4);
    return p ? static_cast<int32_t>(static_cast<uint32_t>(getLe(p, 4))) : 0;
}

int64_t RpcBuffer::getInt64()
{
    const uint8_t* p = take(8);
    return p ? static_cast<int64_t>(getLe(p, 8)) : 0;
}

char RpcBuffer::getChar()
{
    const uint8_t* p = take(1);
    return p ? static_cast<char>(*p) : 0;
}

std::string RpcBuffer::getString()
{
    uint32_t avail = getRemaining();
    const uint8_t* start = m_Data + m_Pos;
    // The search stops at the readable end, so an unterminated string is an error. For the bytes
    // a, b, 0 the length is 2 and the position moves by 3.
    const void* zero = avail ? std::memchr(start, 0, avail) : nullptr;
    if (!zero) {
        m_Error = true;
        m_Pos = readable();
        return std::string();
    }
    size_t len = static_cast<const uint8_t*>(zero) - start;
    m_Pos += static_cast<uint32_t>(len) + 1;
    return std::string(reinterpret_cast<const char*>(start), len);
}

bool RpcBuffer::getBlob(void* data, uint32_t length)
{
    const uint8_t* p = take(length);
    if (!p) {
        if (length) {
            std::memset(data, 0, length);
        }
        return false;
    }
    if (length) {
        std::memcpy(data, p, length);
    }
    return true;
}

const uint8_t* RpcBuffer::skip(uint32_t length)
{
    return take(length);
}

float RpcBuffer::getFloat()
{
    uint32_t bits = static_cast<uint32_t>(getInt());
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

int32_t RpcBuffer::peekInt() const
{
    // Sets no error, so a 0 from here can mean a stored 0 or too few bytes.
    if (getRemaining() < 4) {
        return 0;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(getLe(m_Data + m_Pos, 4)));
}

void RpcBuffer::setPos(uint32_t pos)
{
    uint32_t r = readable();
    if (pos > r) {
        m_Error = true;
        pos = r;
    }
    m_Pos = pos;
}

void RpcBuffer::setSize(uint32_t size)
{
    m_Size = size;
    // Shrinking pulls the read position back without an error, unlike setPos().
    if (m_Pos > readable()) {
        m_Pos = readable();
    }
}

uint32_t RpcBuffer::getRemaining() const
{
    uint32_t r = readable();
    return m_Pos < r ? r - m_Pos : 0;
}

// Returning the buffer lets calls be chained; as the error flag stays set, asking hasError() once
// after the last read is enough.
RpcBuffer& operator<<(RpcBuffer& b, int32_t v) { b.storeInt(v); return b; }
RpcBuffer& operator<<(RpcBuffer& b, int64_t v) { b.storeInt64(v); return b; }
RpcBuffer& operator<<(RpcBuffer& b, char v) { b.storeChar(v); return b; }
RpcBuffer& operator<<(RpcBuffer& b, const std::string& v) { b.storeString(v); return b; }
RpcBuffer& operator<<(RpcBuffer& b, const char* v) { b.storeString(v); return b; }
RpcBuffer& operator<<(RpcBuffer& b, float v) { b.storeFloat(v); return b; }
RpcBuffer& operator>>(RpcBuffer& b, int32_t& v) { v = b.getInt(); return b; }
RpcBuffer& operator>>(RpcBuffer& b, int64_t& v) { v = b.getInt64(); return b; }
RpcBuffer& operator>>(RpcBuffer& b, char& v) { v = b.getChar(); return b; }
RpcBuffer& operator>>(RpcBuffer& b, std::string& v) { v = b.getString(); return b; }
RpcBuffer& operator>>(RpcBuffer& b, float& v) { v = b.getFloat(); return b; }

}}}
