// One target row of the down-scaling sink while its pixels are collected:
// a buffer of the target row's bytes and the count of pixels stored. The
// sink hands the row on and releases it once every pixel is set.
#pragma once

#include <cstdint>

namespace qrn { namespace hmi { namespace picserver { namespace transform {

class ImageLoadScaledSimple;

class ScaledRowSimple {
public:
    ScaledRowSimple();
    virtual ~ScaledRowSimple();
    ScaledRowSimple(const ScaledRowSimple&) = delete;
    ScaledRowSimple& operator=(const ScaledRowSimple&) = delete;

    // Releases first; with an owner allocates one target row of zero bytes.
    void init(const ImageLoadScaledSimple* owner);
    // Copies one pixel to column; false without an owner.
    bool storePixel(uint32_t column, const uint8_t* src);
    void countPixel() { ++m_Count; }
    bool isComplete() const;
    const uint8_t* getData() const { return m_Buffer; }
    bool isAllocated() const { return m_Allocated; }
    void release();

private:
    const ImageLoadScaledSimple* m_Owner;
    uint8_t* m_Buffer;
    uint32_t m_Count;
    uint32_t m_Size;
    uint32_t m_BytesPerPixel;
    bool m_Allocated;
};

}}}}
