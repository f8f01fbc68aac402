// The decoder heap: which level serves a request, calloc and realloc, the
// hook tables, and the report when the heap runs out.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/media/decoder/DecoderHeap.h"

using namespace qrn::halden2::media::decoder;

namespace {

// Exercises an allocator with four size bands above a master area, set up by init over a buffer
// that the fixture owns. Each test calls init before its first allocation, as every test gets a
// new fixture and buffer. The level reported for a block tells which band served it, with 4 for
// the master area, and text captured from stdout shows whether a failure was reported.
class DecoderHeapTest : public ::testing::Test {
protected:
    void init(uint32_t bytes)
    {
        // The heap is told of bytes only; the 8 spare bytes lie behind the area it manages.
        m_Area.assign(bytes + 8, 0);
        initDecoderHeap(HeapArea(m_Area.data(), bytes));
    }
    std::vector<uint8_t> m_Area;
};

}

TEST_F(DecoderHeapTest, RequestsGoToTheFirstBandThatHoldsThem)
{
    init(786432);
    struct Case {
        uint32_t size;
        // Each pair of sizes straddles a limit: 64, 256, 1024 and 4096 are the largest requests
        // for levels 0 to 3, and 4097 goes to the master area.
        int32_t level;
    } cases[] = {{1, 0}, {64, 0}, {65, 1}, {256, 1}, {257, 2}, {1024, 2}, {1025, 3}, {4096, 3}, {4097, 4}, {5000, 4}};
    std::vector<void*> blocks;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        void* p = decoderMalloc(c.size);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(c.level, getDecoderHeapLevel(p));
        // Fills each block to its full requested size while the others are live, so that a block
        // cut too short would do damage the later steps can run into.
        std::memset(p, 0xA5, c.size);
        blocks.push_back(p);
    }
    for (void* p : blocks) {
        decoderFree(p);
    }
    // Every block went back: the whole master area can be had again.
    void* big = decoderMalloc(700000);
    EXPECT_NE(nullptr, big);
    decoderFree(big);
}

TEST_F(DecoderHeapTest, HookTablesPointAtTheHeap)
{
    init(65536);
    EXPECT_EQ(&decoderMalloc, qrn_flac_alloc.m_Malloc);
    EXPECT_EQ(&decoderRealloc, qrn_vorbis_alloc.m_Realloc);
    EXPECT_EQ(&decoderCalloc, qrn_cdk_alloc.m_Calloc);
    EXPECT_EQ(&decoderFree, qrn_wma_alloc.m_Free);
    void* p = qrn_wma_alloc.m_Malloc(100);
    EXPECT_EQ(1, getDecoderHeapLevel(p));
    qrn_wma_alloc.m_Free(p);
}

TEST_F(DecoderHeapTest, CallocZeroesAndRefusesOverflowSilently)
{
    init(65536);
    ::testing::internal::CaptureStdout();
    // The product is 0x100010000, which cut to 32 bits would look like a request for 65536 bytes.
    // No output means that the refusal is not treated as running out of memory.
    EXPECT_EQ(nullptr, decoderCalloc(0x10000, 0x10001));
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());

    // Leaves a used block of 0xFF behind in the band that also serves 50 * 4 = 200 bytes, so
    // calloc cannot count on fresh memory.
    void* dirty = decoderMalloc(200);
    std::memset(dirty, 0xFF, 200);
    decoderFree(dirty);
    auto* p = static_cast<uint8_t*>(decoderCalloc(50, 4));
    ASSERT_NE(nullptr, p);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(0, p[i]);
    }
    decoderFree(p);
}

TEST_F(DecoderHeapTest, ReallocMovesTheContent)
{
    init(65536);
    auto* p = static_cast<uint8_t*>(decoderMalloc(100));
    for (int i = 0; i < 100; ++i) {
        p[i] = static_cast<uint8_t>(i);
    }
    // Shrinking moves the block too: 50 bytes belong to level 0, while 100 came from level 1. Only
    // the first 50 bytes are carried over.
    auto* smaller = static_cast<uint8_t*>(decoderRealloc(p, 50));
    ASSERT_NE(nullptr, smaller);
    EXPECT_EQ(0, getDecoderHeapLevel(smaller));
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(i, smaller[i]);
    }
    auto* larger = static_cast<uint8_t*>(decoderRealloc(smaller, 3000));
    EXPECT_EQ(3, getDecoderHeapLevel(larger));
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(i, larger[i]);
    }
    // A failed move leaves the old block alone.
    ::testing::internal::CaptureStdout();
    // More than the whole area of 65536 bytes, so it must fail; the capture keeps the report out
    // of the test output.
    EXPECT_EQ(nullptr, decoderRealloc(larger, 200000));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(49, larger[49]);
    decoderFree(larger);
    void* plain = decoderRealloc(nullptr, 10);
    EXPECT_NE(nullptr, plain);
    decoderFree(plain);
}

TEST_F(DecoderHeapTest, ExhaustionIsReportedWithTheCounts)
{
    init(65536);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(nullptr, decoderMalloc(70000));
    std::string report = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, report.find("Ran out of decoder memory for allocation of size 70000 bytes:\n"));
    EXPECT_NE(std::string::npos, report.find("numBands: 4"));
    // The failed request was too large for the bands, so none has been filled yet.
    EXPECT_NE(std::string::npos, report.find("band 0 is empty"));

    // Small blocks until even the bands cannot take a chunk any more.
    std::vector<void*> blocks;
    ::testing::internal::CaptureStdout();
    for (void* p = decoderMalloc(48); p != nullptr; p = decoderMalloc(48)) {
        blocks.push_back(p);
    }
    report = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, report.find("allocation of size 48 bytes"));
    // 501 blocks of 48 bytes are 24048 bytes, a loose bound that leaves room for rounding and
    // bookkeeping.
    EXPECT_GT(blocks.size(), 500u);
    for (void* p : blocks) {
        decoderFree(p);
    }
    // 40000 bytes in one piece are to be had only if the bands gave their chunks back.
    EXPECT_NE(nullptr, decoderMalloc(40000));
}
