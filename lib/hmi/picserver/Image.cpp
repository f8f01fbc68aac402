/*
 * Manages the sample buffer of a decoded picture: allocation, reuse, bounds-checked writes and
 * handover. Both init variants go through prepare, which sets the dimensions that setData checks
 * against, so one of them must run before rows are written. m_Released records that the buffer now
 * belongs to the caller; prepare, reset and the destructor consult it before they free or reuse
 * memory.
 */
#include "lib/hmi/picserver/Image.h"

#include <sys/mman.h>

#include <cstring>

#include "lib/hmi/picserver/ImageType.h"

namespace qrn { namespace hmi { namespace picserver {

namespace {

const uintptr_t HUGE_PAGE = 2u << 20;

// A full-size photo is tens of megabytes: backed by 4 KiB pages its first
// touch costs a fault per page, which takes longer than decoding into it.
// Asking for huge pages over the buffer's whole 2 MiB blocks makes it one
// fault per 2 MiB where the kernel allows them; elsewhere nothing changes.
void adviseHugePages(uint8_t* buffer, uint32_t size)
{
#ifdef MADV_HUGEPAGE
    // The start is rounded up and the end down, so the advice stays inside the buffer. A 5 MiB
    // buffer beginning 1 MiB into a block yields the two whole blocks from 2 to 6 MiB; a buffer
    // without a whole block yields none.
    uintptr_t start = (reinterpret_cast<uintptr_t>(buffer) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + size) & ~(HUGE_PAGE - 1);
    if (end > start) {
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
#else
    (void)buffer;
    (void)size;
#endif
}

}

Image::Image()
    : m_Released(false), m_Width(0), m_Height(0), m_Channels(0), m_PixelCount(0), m_Size(0), m_RowSize(0),
      m_Capacity(0), m_Buffer(nullptr), m_Log("qrn.hmi.picserver")
{
}

Image::~Image()
{
    if (!m_Released) {
        delete[] m_Buffer;
    }
}

void Image::clearDimensions()
{
    m_Width = 0;
    m_Height = 0;
    m_Channels = 0;
    m_PixelCount = 0;
    m_Size = 0;
    m_RowSize = 0;
}

void Image::init(uint32_t width, uint32_t height, uint8_t channels)
{
    prepare(width, height, channels, true);
}

void Image::initForOverwrite(uint32_t width, uint32_t height, uint8_t channels)
{
    prepare(width, height, channels, false);
}

void Image::clearRows(uint32_t first, uint32_t step)
{
    // A step of 0 clears nothing instead of looping forever. With first 1 and step 2 the odd rows
    // are cleared.
    for (uint32_t y = first; step > 0 && y < m_Height; y += step) {
        std::memset(m_Buffer + static_cast<size_t>(y) * m_RowSize, 0, m_RowSize);
    }
}

void Image::prepare(uint32_t width, uint32_t height, uint8_t channels, bool fill)
{
    m_Log.at(1) << "Image::init(width:" << width << ", height:" << height << ", channels:"
                << static_cast<unsigned>(channels) << ")";
    uint64_t pixels = static_cast<uint64_t>(width) * height;
    if (pixels > MAX_PICTURE_PIXELS || channels == 0 || channels > 4) {
        m_Log.at(5) << "Image::init() refused: " << width << "x" << height << " pixels of "
                    << static_cast<unsigned>(channels) << " bytes exceed the limit of " << MAX_PICTURE_PIXELS
                    << " pixels of at most 4 bytes";
        reset();
        return;
    }
    // At most 2^26 pixels of 4 bytes: the size fits in 32 bits.
    uint32_t size = static_cast<uint32_t>(pixels * channels);
    // A released buffer is the caller's, so it is neither reused nor freed here. Otherwise a new
    // one is allocated just when the present one is missing or too small.
    if (m_Released || m_Buffer == nullptr || size > m_Capacity) {
        if (!m_Released) {
            delete[] m_Buffer;
        }
        // A picture of size 0 still gets one byte, so m_Buffer is not null after a successful
        // init.
        m_Buffer = new uint8_t[size > 0 ? size : 1];
        m_Capacity = size;
        // The advice must come before the memset, whose writes are the first touch that makes the
        // kernel supply the pages.
        adviseHugePages(m_Buffer, size);
        if (fill) {
            std::memset(m_Buffer, 0, size);
        }
    } else if (fill) {
        // The whole capacity is cleared, not just the new size, so nothing of a larger earlier
        // picture remains behind the new one.
        std::memset(m_Buffer, 0, m_Capacity);
    }
    m_Width = width;
    m_Height = height;
    m_Channels = channels;
    m_PixelCount = static_cast<uint32_t>(pixels);
    m_Size = size;
    m_RowSize = width * channels;
    m_Released = false;
}

void Image::reset()
{
    m_Log.at(1) << "Image::reset()";
    if (m_Released) {
        // The pointer is dropped without a delete because the caller owns the memory. A buffer
        // still owned is zeroed and kept for the next picture.
        m_Buffer = nullptr;
        m_Capacity = 0;
    } else if (m_Buffer != nullptr) {
        std::memset(m_Buffer, 0, m_Capacity);
    }
    m_Released = false;
    clearDimensions();
}

bool Image::setData(uint32_t pos, const uint8_t* data, uint32_t size)
{
    // The sum is formed in 64 bits, since a large pos plus size could wrap in 32 bits and slip
    // under m_Size.
    uint64_t end = static_cast<uint64_t>(pos) + size;
    if (end > m_Size) {
        m_Log.at(5) << "Image::setData(pos:" << pos << ", size:" << size << ") FAILED: pos+size(" << end
                    << ") > imgSize(" << m_Size << ")";
        return false;
    }
    if (size > 0) {
        std::memcpy(m_Buffer + pos, data, size);
    }
    return true;
}

bool Image::setData(uint32_t x, uint32_t y, const uint8_t* data, uint32_t size)
{
    // With width 100 and 3 channels, pixel (10, 2) lies at 3 * (10 + 2 * 100) = 630. Only the end
    // of the picture is checked: an x beyond the width runs on into the following rows.
    uint64_t pos = static_cast<uint64_t>(m_Channels) * (static_cast<uint64_t>(x) + static_cast<uint64_t>(y) * m_Width);
    if (pos + size > m_Size) {
        m_Log.at(5) << "Image::setData(x:" << x << ", y:" << y << ", size:" << size << ") FAILED: x*y*channels+size("
                    << pos + size << ") > imgSize(" << m_Size << ")";
        return false;
    }
    // The check above bounds pos by m_Size, so the cast to 32 bits loses nothing.
    return setData(static_cast<uint32_t>(pos), data, size);
}

uint8_t* Image::releaseData()
{
    // The pointer and dimensions stay readable until the next init or reset. A second call before
    // then returns the same buffer, which must be freed just once.
    m_Released = true;
    return m_Buffer;
}

}}}
