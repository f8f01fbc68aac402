// The memory a scaled load takes for a picture whose header is within the
// pixel limit but whose shape is extreme: one or two columns and tens of
// millions of rows. Every allocation of this test program is counted, and
// the program refuses to hold more than a head unit could spare, so a sink
// that sizes itself by the picture's height instead of its real output
// fails here instead of taking the machine's memory.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "lib/hmi/picserver/Image.h"
#include "lib/hmi/picserver/ImageHandler.h"
#include "lib/hmi/picserver/ImageHeader.h"
#include "lib/hmi/picserver/ImageType.h"
#include "tests/lib/hmi/picserver/MemoryPictureReader.h"

namespace {

const size_t kCap = 256u << 20;

std::atomic<size_t> g_Live{0};
std::atomic<size_t> g_Peak{0};

void* counted(size_t size, bool nothrow)
{
    void* p = std::malloc(size > 0 ? size : 1);
    size_t live = p != nullptr ? g_Live += malloc_usable_size(p) : g_Live.load();
    if (p != nullptr && live > kCap) {
        g_Live -= malloc_usable_size(p);
        std::free(p);
        p = nullptr;
    }
    if (p == nullptr) {
        if (nothrow) {
            return nullptr;
        }
        throw std::bad_alloc();
    }
    size_t peak = g_Peak.load();
    while (live > peak && !g_Peak.compare_exchange_weak(peak, live)) {
    }
    return p;
}

void release(void* p)
{
    if (p != nullptr) {
        g_Live -= malloc_usable_size(p);
        std::free(p);
    }
}

}

void* operator new(size_t size) { return counted(size, false); }
void* operator new[](size_t size) { return counted(size, false); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return counted(size, true); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return counted(size, true); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

using namespace qrn::hmi::picserver;

namespace {

void put32(std::string& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>(value >> (8 * i));
    }
}

// A 24-bit bottom-up BMP of the given size with only its first rows of
// pixels present.
std::string tallBmp(uint32_t width, uint32_t height, uint32_t rowsPresent)
{
    const uint32_t rowBytes = (width * 3 + 3) & ~3u;
    std::string bytes(54, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(bytes, 2, 54 + rowBytes * height);
    put32(bytes, 10, 54);
    put32(bytes, 14, 40);
    put32(bytes, 18, width);
    put32(bytes, 22, height);
    bytes[26] = 1;   // planes
    bytes[28] = 24;  // bits per pixel
    bytes.append(static_cast<size_t>(rowBytes) * rowsPresent, '\x55');
    return bytes;
}

}

TEST(ScalerMemoryTest, TallPicturesCostTheirOutputNotOneRowObjectPerTargetRow)
{
    struct Case {
        uint32_t width, height;
    };
    // Both within the header's limit of 2^26 pixels. Halved, the first has
    // no column left and the second 2^24 rows of one pixel (48 MiB).
    for (const Case& c : {Case{1, MAX_PICTURE_PIXELS}, Case{2, MAX_PICTURE_PIXELS / 2}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        qrn::test::MemoryPictureReader reader(tallBmp(c.width, c.height, 64), ImageType::BMP);
        ImageHandler handler;
        ASSERT_TRUE(handler.init("tall", &reader));
        ImageHeader header;
        ASSERT_TRUE(handler.getImageHeader(&header));
        EXPECT_EQ(c.height, header.height);
        Image image;
        const size_t before = g_Live.load();
        g_Peak = before;
        // Truncated after 64 rows: the load fails, but only once the rows
        // that came were taken.
        EXPECT_FALSE(handler.loadImageScaled(1, 2, &image));
        const size_t output = static_cast<size_t>(c.width / 2) * (c.height / 2) * 3;
        EXPECT_LT(g_Peak.load() - before, output + (8u << 20));
    }
}
