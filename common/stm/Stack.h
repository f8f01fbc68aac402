// A bounded stack over storage that its owner supplies, so that a state
// machine needs no allocation while it processes events. A push onto a full
// stack is ignored; the top of an empty stack is the zero value.
#pragma once

#include <cstddef>

namespace qrn { namespace common { namespace stm {

template <class T>
class Stack {
public:
    Stack(T* storage, size_t capacity) : m_Storage(storage), m_Capacity(capacity) {}
    virtual ~Stack() {}

    void push(const T& value)
    {
        if (m_Size < m_Capacity) {
            m_Storage[m_Size++] = value;
        }
    }
    void pop()
    {
        if (m_Size > 0) {
            --m_Size;
        }
    }
    T top() const { return m_Size > 0 ? m_Storage[m_Size - 1] : T(); }
    bool isEmpty() const { return m_Size == 0; }
    size_t size() const { return m_Size; }
    // The entry `index` places above the bottom.
    T at(size_t index) const { return m_Storage[index]; }
    void clear() { m_Size = 0; }

private:
    T* m_Storage;
    size_t m_Capacity;
    size_t m_Size = 0;
};

}}}
