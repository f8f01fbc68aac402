// A view of a typed buffer that its holder does not own: a pointer and an
// element count. A count of 0 may go with any pointer; any other count needs a
// pointer. Parsers consume from the front of a view by advancing it; readers
// describe the part of a buffer still to be filled with one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/errors/Assert.h"

namespace qrn { namespace common { namespace types {

template <class T>
class BufferDescriptor {
public:
    BufferDescriptor() : m_Data(nullptr), m_Size(0) {}
    BufferDescriptor(T* ptr, uint32_t size) : m_Data(ptr), m_Size(size)
    {
        QRN_ASSERT_FATAL(size == 0 || ptr != NULL);
    }

    T* getData() const { return m_Data; }
    uint32_t getSize() const { return m_Size; }
    bool isEmpty() const { return m_Size == 0; }
    T& operator[](uint32_t index) const { return m_Data[index]; }

    // Drops n elements from the front.
    void advance(uint32_t n)
    {
        QRN_ASSERT_FATAL(n <= m_Size);
        m_Data += n;
        m_Size -= n;
    }

    // Returns the first chunkSize elements as a view of their own and removes
    // them from the front of this one.
    BufferDescriptor split(uint32_t chunkSize)
    {
        QRN_ASSERT_FATAL(chunkSize <= m_Size);
        QRN_ASSERT_FATAL(m_Data != NULL);
        BufferDescriptor head(m_Data, chunkSize);
        m_Data += chunkSize;
        m_Size -= chunkSize;
        return head;
    }

private:
    T* m_Data;
    uint32_t m_Size;
};

}}}
