// Arena and band allocator: the documented layout cases, the decoder heap's
// band set-up, band chunk hand-over and return, the invariant checks catching
// corruption, and a randomized workload against a malloc oracle with the
// allocator's own invariant checks after every step.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "lib/media/common/arenaallocator.h"

namespace {

const size_t kHeapSize = 786432;

size_t round8(size_t n) { return (n + 7) & ~size_t(7); }

// How many blocks of `need` bytes a fresh arena of `regionSize` hands out:
// a free block is taken whole when it fits exactly, split when a header and
// the rest fit beside the request, and otherwise left over.
size_t blocksPerArena(size_t regionSize, size_t need)
{
    size_t free = regionSize - AA_ARENA_HEADER_SIZE - AA_BLOCK_HEADER_SIZE;
    size_t count = 0;
    while (free == need || free >= need + AA_BLOCK_HEADER_SIZE) {
        ++count;
        if (free == need) {
            break;
        }
        free -= need + AA_BLOCK_HEADER_SIZE;
    }
    return count;
}

// The decoder heap's configuration over a private area.
class DecoderHeapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Area.assign(kHeapSize / 8, 0);
        m_Master = AA_addArena(nullptr, m_Area.data(), kHeapSize, 4097);
        ASSERT_NE(m_Master, nullptr);
        BA_init(&m_Banda, m_Master);
        BA_addBand(&m_Banda, 64, 1024);
        BA_addBand(&m_Banda, 256, 4096);
        BA_addBand(&m_Banda, 1024, 16384);
        BA_addBand(&m_Banda, 4096, 32768);
    }

    bool inArea(const void* p, size_t n) const
    {
        const char* begin = reinterpret_cast<const char*>(m_Area.data());
        const char* c = static_cast<const char*>(p);
        return c >= begin && c + n <= begin + kHeapSize;
    }

    void expectAllReturned()
    {
        BA_checkAllAllocator(&m_Banda);
        for (uint32_t i = 0; i < m_Banda.bandCount; ++i) {
            EXPECT_EQ(m_Banda.bands[i].first, nullptr) << "band " << i;
        }
        EXPECT_EQ(m_Master->next, nullptr);
        EXPECT_EQ(m_Master->unallocatedbytes, AA_ArenaSize(m_Master));
    }

    std::vector<uint64_t> m_Area;
    AA_Arena* m_Master = nullptr;
    BA_BandAllocator m_Banda{};
};

TEST(ArenaTest, RegionIsAlignedAndCutToMultipleOf8)
{
    std::vector<uint64_t> area(1040 / 8);
    char* address = reinterpret_cast<char*>(area.data()) + 4;
    AA_Arena* arena = AA_addArena(nullptr, address, 1024, 8);
    ASSERT_NE(arena, nullptr);
    EXPECT_EQ(reinterpret_cast<char*>(arena), address + 4);
    // 1024 - 4 bytes of alignment, cut to 1016; on a 32-bit target the
    // arena size is 984 with one free block of 976 bytes.
    EXPECT_EQ(AA_ArenaSize(arena), 1016u - AA_ARENA_HEADER_SIZE);
    EXPECT_EQ(arena->useablebytes, 1016u - AA_ARENA_HEADER_SIZE - AA_BLOCK_HEADER_SIZE);
    EXPECT_EQ(arena->unallocatedbytes, 1016u - AA_ARENA_HEADER_SIZE);
    EXPECT_EQ(arena->firstarena, arena);
    EXPECT_EQ(arena->firstsearcharena, arena);
    AA_checkArena(arena);

    EXPECT_EQ(AA_addArena(nullptr, area.data(), 63, 8), nullptr);
    EXPECT_EQ(AA_addArena(nullptr, area.data(), AA_MINARENASIZE - 1, 8), nullptr);
}

TEST(ArenaTest, FreedNeighboursAreJoinedBySearch)
{
    std::vector<uint64_t> area(4096 / 8);
    AA_Arena* first = AA_addArena(nullptr, area.data(), area.size() * 8, 8);
    void* a = AA_alloc(first, 40);
    void* b = AA_alloc(first, 24);
    void* c = AA_alloc(first, 16);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(AA_getSize(a), 40u);
    EXPECT_EQ(static_cast<char*>(b), static_cast<char*>(a) + 40 + AA_BLOCK_HEADER_SIZE);
    EXPECT_EQ(AA_free(a), nullptr);
    EXPECT_EQ(AA_free(b), nullptr);
    AA_checkArena(first);
    void* joined = AA_alloc(first, 40 + 24 + AA_BLOCK_HEADER_SIZE);
    EXPECT_EQ(joined, a);
    AA_checkArena(first);
    EXPECT_EQ(AA_free(joined), nullptr);
    EXPECT_EQ(AA_free(c), first);  // the arena is completely free again
    AA_checkArena(first);
}

TEST(ArenaTest, ArenaListSearchesOnAndRemovesFreeArenas)
{
    std::vector<uint64_t> area1(256 / 8), area2(256 / 8);
    AA_Arena* first = AA_addArena(nullptr, area1.data(), 256, 16);
    ASSERT_EQ(AA_addArena(first, area2.data(), 256, 16), first);
    AA_Arena* second = first->next;
    ASSERT_NE(second, nullptr);
    std::vector<void*> blocks;
    while (void* p = AA_alloc(first, 16)) {
        blocks.push_back(p);
        AA_checkArena(first);
    }
    size_t perArena = blocksPerArena(256, 16);
    EXPECT_EQ(blocks.size(), 2 * perArena);
    EXPECT_FALSE(AA_removeArena(second));  // still in use
    AA_Arena* emptied = nullptr;
    for (size_t i = perArena; i < blocks.size(); ++i) {
        emptied = AA_free(blocks[i]);
        AA_checkArena(first);
    }
    EXPECT_EQ(emptied, second);
    EXPECT_FALSE(AA_removeArena(first));  // in use, and the first stays while it has followers
    EXPECT_TRUE(AA_removeArena(second));
    EXPECT_EQ(first->next, nullptr);
    AA_checkArena(first);
}

TEST_F(DecoderHeapTest, RequestsGoToTheirBand)
{
    struct Case { size_t request; size_t blockSize; int band; };
    const Case cases[] = {
        {1, 8, 0}, {64, 64, 0}, {65, 72, 1}, {256, 256, 1}, {257, 264, 2},
        {1024, 1024, 2}, {1025, 1032, 3}, {4096, 4096, 3}, {4097, 4104, -1}, {1, 8, 0}, {5000, 5000, -1},
    };
    std::vector<void*> blocks;
    for (const Case& c : cases) {
        void* p = BA_alloc(&m_Banda, c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(AA_getSize(p), c.blockSize) << c.request;
        AA_Arena* owner = AA_BlockAt(p)->arenaheader;
        AA_Arena* expected = c.band < 0 ? m_Master : m_Banda.bands[c.band].first;
        EXPECT_EQ(owner->firstarena, expected) << c.request;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        blocks.push_back(p);
        BA_checkAllAllocator(&m_Banda);
    }
    // The master serves even a 1-byte request with its minimum block.
    void* big = AA_alloc(m_Master, 1);
    EXPECT_EQ(AA_getSize(big), 4104u);
    blocks.push_back(big);
    for (void* p : blocks) {
        BA_free(&m_Banda, p);
        BA_checkAllAllocator(&m_Banda);
    }
    expectAllReturned();
}

TEST_F(DecoderHeapTest, ExhaustedBandTakesChunkFromNextLevelAndGivesItBack)
{
    std::vector<void*> blocks;
    void* p = BA_alloc(&m_Banda, 64);
    blocks.push_back(p);
    AA_Arena* band0 = m_Banda.bands[0].first;
    ASSERT_NE(band0, nullptr);
    // The band-0 arena is a 1024-byte block of band 2, whose arena is a
    // 16384-byte block of the master.
    ASSERT_NE(m_Banda.bands[2].first, nullptr);
    EXPECT_EQ(AA_BlockAt(band0)->arenaheader->firstarena, m_Banda.bands[2].first);
    EXPECT_EQ(AA_getSize(band0), 1024u);
    EXPECT_EQ(AA_getSize(m_Banda.bands[2].first), 16384u);
    while (band0->next == nullptr) {
        blocks.push_back(BA_alloc(&m_Banda, 64));
        ASSERT_NE(blocks.back(), nullptr);
        BA_checkAllAllocator(&m_Banda);
    }
    EXPECT_EQ(blocks.size(), blocksPerArena(1024, 64) + 1);
    EXPECT_EQ(AA_BlockAt(band0->next)->arenaheader->firstarena, m_Banda.bands[2].first);

    // Freeing the second arena's block returns its region to band 2 at once.
    BA_free(&m_Banda, blocks.back());
    blocks.pop_back();
    EXPECT_EQ(band0->next, nullptr);
    BA_checkAllAllocator(&m_Banda);
    for (void* b : blocks) {
        BA_free(&m_Banda, b);
        BA_checkAllAllocator(&m_Banda);
    }
    expectAllReturned();
}

TEST_F(DecoderHeapTest, ExhaustionIsANullResultAndCountsArePrinted)
{
    std::vector<void*> blocks;
    size_t failures = 0;
    for (int i = 0; i < 400 && failures < 3; ++i) {
        void* p = BA_alloc(&m_Banda, 5000);
        if (p == nullptr) {
            ++failures;
        } else {
            blocks.push_back(p);
        }
    }
    EXPECT_EQ(failures, 3u);
    EXPECT_EQ(blocks.size(), (kHeapSize - AA_ARENA_HEADER_SIZE) / (5000 + AA_BLOCK_HEADER_SIZE));
    // Small requests fail too once no chunk can be had for their band.
    EXPECT_EQ(BA_alloc(&m_Banda, 10), nullptr);
    BA_checkAllAllocator(&m_Banda);

    ::testing::internal::CaptureStdout();
    BA_printCounts(&m_Banda);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("numBands: 4 \n"), std::string::npos) << out;
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(out.find("band " + std::to_string(i) + " is empty\n"), std::string::npos) << out;
    }
    EXPECT_NE(out.find("arenaCount: z1, blockCount: " + std::to_string(blocks.size() + 1)), std::string::npos)
        << out;
    for (void* p : blocks) {
        BA_free(&m_Banda, p);
    }
    expectAllReturned();
}

// Sizes as the codec libraries request them: mostly small structures, some
// tables and frame buffers, a few large work areas.
size_t decoderLikeSize(std::mt19937& rng)
{
    int kind = std::uniform_int_distribution<int>(0, 99)(rng);
    auto in = [&rng](size_t lo, size_t hi) { return std::uniform_int_distribution<size_t>(lo, hi)(rng); };
    if (kind < 45) return in(1, 64);
    if (kind < 65) return in(65, 256);
    if (kind < 80) return in(257, 1024);
    if (kind < 93) return in(1025, 4096);
    return in(4097, 48000);
}

struct Live {
    void* p;
    size_t size;
    unsigned char* oracle;  // malloc'ed copy of what the block must hold
};

TEST_F(DecoderHeapTest, RandomWorkloadAgainstMallocOracle)
{
    std::mt19937 rng(20240611);
    std::vector<Live> live;
    std::map<const char*, size_t> spans;  // live payloads by address, for overlap checks
    size_t nulls = 0;
    size_t allocations = 0;

    auto verify = [&](const Live& l) {
        ASSERT_EQ(std::memcmp(l.p, l.oracle, l.size), 0) << "content of block of size " << l.size;
    };
    auto release = [&](size_t index) {
        Live l = live[index];
        verify(l);
        spans.erase(static_cast<const char*>(l.p));
        BA_free(&m_Banda, l.p);
        std::free(l.oracle);
        live[index] = live.back();
        live.pop_back();
    };

    for (int step = 0; step < 30000; ++step) {
        bool grow = live.empty() || std::uniform_int_distribution<int>(0, 99)(rng) < (live.size() < 600 ? 60 : 40);
        if (grow) {
            size_t size = decoderLikeSize(rng);
            void* p = BA_alloc(&m_Banda, size);
            if (p == nullptr) {
                ++nulls;
            } else {
                ++allocations;
                ASSERT_TRUE(inArea(p, size));
                ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
                size_t expected = size > 4096 ? std::max(round8(size), size_t(4104)) : round8(size);
                ASSERT_EQ(AA_getSize(p), expected);
                const char* c = static_cast<const char*>(p);
                auto after = spans.lower_bound(c);
                ASSERT_TRUE(after == spans.end() || c + size <= after->first) << "overlaps the next block";
                if (after != spans.begin()) {
                    auto before = std::prev(after);
                    ASSERT_LE(before->first + before->second, c) << "overlaps the previous block";
                }
                spans[c] = size;
                Live l{p, size, static_cast<unsigned char*>(std::malloc(size))};
                unsigned char seed = static_cast<unsigned char>(rng());
                for (size_t i = 0; i < size; ++i) {
                    l.oracle[i] = static_cast<unsigned char>(seed + i * 31);
                }
                std::memcpy(p, l.oracle, size);
                live.push_back(l);
            }
        } else {
            release(std::uniform_int_distribution<size_t>(0, live.size() - 1)(rng));
        }
        if (!live.empty()) {
            verify(live[std::uniform_int_distribution<size_t>(0, live.size() - 1)(rng)]);
        }
        BA_checkAllAllocator(&m_Banda);
        if (HasFatalFailure()) {
            return;
        }
    }
    EXPECT_GT(allocations, 10000u);
    EXPECT_GT(nulls, 0u) << "the workload should reach exhaustion";
    while (!live.empty()) {
        release(live.size() - 1);
        BA_checkAllAllocator(&m_Banda);
    }
    expectAllReturned();
    // After all this churn a block of half the area can be had again: the
    // search joins the free pieces left behind.
    void* half = BA_alloc(&m_Banda, kHeapSize / 2);
    EXPECT_NE(half, nullptr);
    BA_checkAllAllocator(&m_Banda);
}

using ArenaDeathTest = DecoderHeapTest;

TEST_F(ArenaDeathTest, BrokenUseAndCorruptionStopTheProcess)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(BA_addBand(&m_Banda, 64, 128), "chunksize > 2.maxsize");
    EXPECT_DEATH(
        {
            for (int i = 0; i < 5; ++i) BA_addBand(&m_Banda, 8192u << i, 65536u << i);
        },
        "banda->bandCount < BA_MAX_BANDCOUNT");
    void* p = BA_alloc(&m_Banda, 100);
    void* q = BA_alloc(&m_Banda, 100);
    ASSERT_TRUE(p && q);
    AA_Arena* arena = AA_BlockAt(q)->arenaheader;
    BA_free(&m_Banda, p);
    EXPECT_DEATH(BA_free(&m_Banda, p), "blockArena != NULL");
    EXPECT_DEATH(AA_getSize(p), "AA_BlockAt.p.->arenaheader != AA_NotAllocated");
    EXPECT_DEATH(
        {
            arena->useablebytes += 8;
            BA_checkAllAllocator(&m_Banda);
        },
        "arena->useablebytes == useableBytes");
    EXPECT_DEATH(
        {
            // A write past the end of q clobbers the next block's header.
            std::memset(q, 0x5a, AA_getSize(q) + sizeof(void*));
            BA_checkAllAllocator(&m_Banda);
        },
        "AA_Allocated.arena.");
    EXPECT_DEATH(
        {
            arena->searchstart = AA_BlockAt(q);  // p's free block now lies before it
            AA_checkArena(arena);
        },
        "arena->searchstart <= block");
    BA_free(&m_Banda, q);
    expectAllReturned();
}

}  // namespace
