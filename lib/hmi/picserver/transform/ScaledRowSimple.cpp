/*
 * Collects the pixels of one target row in a heap buffer it owns. init() takes the row and pixel
 * sizes from the sink, which must therefore be sized first. Storing and counting a pixel are
 * separate calls, and isComplete() goes by the count alone.
 */
#include "lib/hmi/picserver/transform/ScaledRowSimple.h"

#include <cstring>

#include "lib/hmi/picserver/transform/ImageLoadScaledSimple.h"

namespace qrn { namespace hmi { namespace picserver { namespace transform {

ScaledRowSimple::ScaledRowSimple()
    : m_Owner(nullptr), m_Buffer(nullptr), m_Count(0), m_Size(0), m_BytesPerPixel(0), m_Allocated(false)
{
}

ScaledRowSimple::~ScaledRowSimple()
{
    release();
}

void ScaledRowSimple::init(const ImageLoadScaledSimple* owner)
{
    release();
    if (owner == nullptr) {
        m_Size = 0;
        m_BytesPerPixel = 0;
        return;
    }
    m_Owner = owner;
    m_Size = owner->getTargetRowBytes();
    m_BytesPerPixel = owner->getChannels();
    // Zeroed, so that a row that never completes is handed on black rather
    // than with whatever the allocator left.
    m_Buffer = new uint8_t[m_Size > 0 ? m_Size : 1]();
    m_Allocated = true;
}

// With 600 bytes and 3 per pixel, column 199 ends at 600 and fits, while column 200 would end at
// 603 and is refused.
bool ScaledRowSimple::storePixel(uint32_t column, const uint8_t* src)
{
    if (m_Owner == nullptr) {
        return false;
    }
    uint64_t at = static_cast<uint64_t>(column) * m_BytesPerPixel;
    if (at + m_BytesPerPixel > m_Size) {
        return false;
    }
    std::memcpy(m_Buffer + at, src, m_BytesPerPixel);
    return true;
}

bool ScaledRowSimple::isComplete() const
{
    return m_Owner != nullptr && m_BytesPerPixel > 0 && m_Count == m_Size / m_BytesPerPixel;
}

// May be called repeatedly, since delete[] on null does nothing. Without an owner, storePixel()
// and isComplete() return false.
void ScaledRowSimple::release()
{
    delete[] m_Buffer;
    m_Buffer = nullptr;
    m_Owner = nullptr;
    m_Allocated = false;
}

}}}}
