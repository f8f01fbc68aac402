// Growth rule of the conversion buffers of the language services: a first
// buffer holds 64 units for short texts and the needed length plus one for
// longer ones; an existing buffer doubles until it is larger than needed.
#pragma once

#include <cstdint>

namespace qrn { namespace hmi { namespace i18n {

inline int32_t grownCapacity(int32_t capacity, int32_t needed)
{
    if (capacity == 0) {
        return needed <= 63 ? 64 : needed + 1;
    }
    while (capacity <= needed) {
        capacity *= 2;
    }
    return capacity;
}

// Replaces the buffer by one of the grown capacity; the content is dropped.
template <class T>
void growBuffer(T*& buffer, int32_t& capacity, int32_t needed)
{
    delete[] buffer;
    buffer = nullptr;
    capacity = grownCapacity(capacity, needed);
    buffer = new T[capacity];
}

}}}
