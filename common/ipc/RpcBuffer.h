// The serialisation buffer under every command, reply, event body and
// persisted record. Values are appended with the store operations and read
// back, in the order written, with the get operations; no type tags are kept.
// Integers are 4 bytes, 64-bit integers 8 bytes, both little-endian; a char is
// one byte; a string is its bytes up to the first zero plus a terminating zero;
// a blob is raw bytes without a length.
//
// The buffer works over the caller's memory (init) or owns growable memory.
// Over caller memory nothing is ever written past the capacity: a store that
// does not fit is dropped but still counted, so getSize() then exceeds
// getCapacity() and the writer can tell. A read past the readable bytes
// returns 0 or empty and sets a sticky error flag; it never reads outside the
// buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qrn { namespace common { namespace ipc {

class RpcBuffer {
public:
    // Owning, growable buffer.
    RpcBuffer();
    explicit RpcBuffer(uint32_t initialCapacity);
    // Buffer over the caller's memory; the first `size` bytes are readable.
    RpcBuffer(void* data, uint32_t capacity, uint32_t size = 0);
    // Copies are owning copies of the readable bytes and the read position.
    RpcBuffer(const RpcBuffer& other);
    RpcBuffer& operator=(const RpcBuffer& other);

    void init(void* data, uint32_t capacity, uint32_t size = 0);
    // Forgets the content: size, position and error flag back to 0.
    void reset();

    void storeInt(int32_t value);
    void storeInt64(int64_t value);
    void storeChar(char value);
    void storeString(const char* text);
    void storeString(const std::string& text) { storeString(text.c_str()); }
    void storeBlob(const void* data, uint32_t length);
    void storeFloat(float value);

    int32_t getInt();
    int64_t getInt64();
    char getChar();
    std::string getString();
    // Copies `length` bytes; on a short buffer fills `data` with zeros and
    // returns false.
    bool getBlob(void* data, uint32_t length);
    // Returns a pointer to the next `length` readable bytes and moves past
    // them, or null (error set) when fewer remain.
    const uint8_t* skip(uint32_t length);
    float getFloat();

    // The next integer without moving the read position (0 when none).
    int32_t peekInt() const;

    void setPos(uint32_t pos);
    uint32_t getPos() const { return m_Pos; }
    const uint8_t* getData() const { return m_Data; }
    uint8_t* getData() { return m_Data; }
    // Bytes written; above the capacity after stores that did not fit.
    uint32_t getSize() const { return m_Size; }
    // Makes the first `size` bytes readable (after a receive into the memory).
    void setSize(uint32_t size);
    uint32_t getCapacity() const { return m_Capacity; }
    // Readable bytes from the read position on.
    uint32_t getRemaining() const;
    bool fits() const { return m_Size <= m_Capacity; }
    // Owning memory grows on demand; caller memory has a fixed capacity.
    bool isGrowable() const { return m_Owning; }

    bool hasError() const { return m_Error; }
    void setError() { m_Error = true; }
    void clearError() { m_Error = false; }

private:
    uint32_t readable() const { return m_Size < m_Capacity ? m_Size : m_Capacity; }
    // Reserves room for `length` more bytes; returns where to write, or null
    // when the bytes must be dropped (caller memory too small).
    uint8_t* reserve(uint32_t length);
    const uint8_t* take(uint32_t length);

    std::vector<uint8_t> m_Own;
    bool m_Owning;
    uint8_t* m_Data;
    uint32_t m_Capacity;
    uint32_t m_Size = 0;
    uint32_t m_Pos = 0;
    bool m_Error = false;
};

RpcBuffer& operator<<(RpcBuffer& b, int32_t v);
RpcBuffer& operator<<(RpcBuffer& b, int64_t v);
RpcBuffer& operator<<(RpcBuffer& b, char v);
RpcBuffer& operator<<(RpcBuffer& b, const std::string& v);
RpcBuffer& operator<<(RpcBuffer& b, const char* v);
RpcBuffer& operator<<(RpcBuffer& b, float v);
RpcBuffer& operator>>(RpcBuffer& b, int32_t& v);
RpcBuffer& operator>>(RpcBuffer& b, int64_t& v);
RpcBuffer& operator>>(RpcBuffer& b, char& v);
RpcBuffer& operator>>(RpcBuffer& b, std::string& v);
RpcBuffer& operator>>(RpcBuffer& b, float& v);

}}}
