// The block cache over synchronous and asynchronous sources: the read sizes
// the source sees (doubling read-ahead, direct reads of a block or more),
// and byte-exact results for random reads against the source's own data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "lib/media/demux/AsyncReader.h"
#include "lib/media/demux/LocatorBuilder.h"
#include "lib/media/demux/ReblockReader.h"

using namespace qrn::media::demux;

namespace {

// Runs ReblockReader over two in-memory sources and compares what it returns with the bytes the
// source was built from. MemoryReader logs the calls it gets, which makes the read-ahead sizes
// visible, while TrickleAsyncReader releases its data bit by bit. Both sources keep a reference to
// the test's data vector, and the reader works in a cache buffer the test owns, so both must
// outlive the reader. The random tests share one checking function, and fixed seeds make a failure
// repeatable.
std::vector<uint8_t> pattern(size_t size)
{
    std::vector<uint8_t> v(size);
    std::mt19937 rng(7);
    for (auto& b : v) {
        b = static_cast<uint8_t>(rng());
    }
    return v;
}

struct ReadCall {
    int64_t position;
    uint32_t length;
    bool operator==(const ReadCall& o) const { return position == o.position && length == o.length; }
};

// An in-memory source that records every read; it gives at most
// `maxChunk` bytes per call, as a file or socket may.
class MemoryReader : public Reader {
public:
    MemoryReader(const std::vector<uint8_t>& data, uint32_t maxChunk = 0xFFFFFFFFu)
        : m_Data(data), m_MaxChunk(maxChunk)
    {
    }
    uint32_t read(int64_t position, void* buffer, uint32_t length) override
    {
        // Recorded before the check for the end, so calls that return nothing are counted as well.
        calls.push_back({position, length});
        // Without this check the remaining size below would be negative past the end and turn into
        // a huge count when cast to unsigned.
        if (position >= static_cast<int64_t>(m_Data.size())) {
            return 0;
        }
        uint32_t n = static_cast<uint32_t>(
            std::min<int64_t>({static_cast<int64_t>(length), static_cast<int64_t>(m_Data.size()) - position,
                               static_cast<int64_t>(m_MaxChunk)}));
        std::memcpy(buffer, m_Data.data() + position, n);
        return n;
    }
    int64_t getSize() override { return static_cast<int64_t>(m_Data.size()); }
    bool describe(LocatorBuilder& builder) override
    {
        builder.reset("");
        return true;
    }
    std::vector<ReadCall> calls;

private:
    const std::vector<uint8_t>& m_Data;
    uint32_t m_MaxChunk;
};

// An asynchronous source whose data "arrives" only as far as a wait asks for
// it (plus a little), so a reader that used bytes it was not told about
// would read stale buffer contents.
class TrickleAsyncReader : public AsyncReader {
public:
    explicit TrickleAsyncReader(const std::vector<uint8_t>& data) : m_Data(data) {}
    void startRead(int64_t position, ByteBuffer& buffer) override
    {
        m_Position = position;
        m_Target = buffer;
        m_Valid = 0;
        // Wipes the whole window with a filler, so bytes left from an earlier request cannot pass
        // for arrived ones.
        std::memset(m_Target.getData(), 0xEE, m_Target.getSize());
        ++starts;
    }
    // Returns the total number of valid bytes from the window's start, not the newly arrived ones.
    // A minimum of 100 in a 4096 byte window gives 103 when enough data is left; a position past
    // the end gives 0.
    uint32_t waitForReadData(uint32_t minimum) override
    {
        int64_t left = static_cast<int64_t>(m_Data.size()) - m_Position;
        uint32_t want = std::min<uint32_t>(minimum + 3, m_Target.getSize());
        uint32_t end = static_cast<uint32_t>(std::max<int64_t>(0, std::min<int64_t>(want, left)));
        // The valid count never shrinks within a request: a smaller minimum later on copies
        // nothing and returns what is already there.
        if (end > m_Valid) {
            std::memcpy(m_Target.getData() + m_Valid, m_Data.data() + m_Position + m_Valid, end - m_Valid);
            m_Valid = end;
        }
        return m_Valid;
    }
    uint32_t getValidBytes() override { return m_Valid; }
    // Stays true after the last byte has arrived if the window reaches beyond the end of the data.
    bool isReading() override { return m_Valid < m_Target.getSize(); }
    void abort() override {}
    int64_t getSize() override { return static_cast<int64_t>(m_Data.size()); }
    bool describe(LocatorBuilder& builder) override
    {
        builder.reset("");
        return true;
    }
    int starts = 0;

private:
    const std::vector<uint8_t>& m_Data;
    int64_t m_Position = 0;
    ByteBuffer m_Target;
    uint32_t m_Valid = 0;
};

// Allows short reads, but demands at least one byte wherever data is left. maxLength must not be
// 0, as it is used as a divisor.
void expectRandomReadsMatch(Reader& reader, const std::vector<uint8_t>& data, uint32_t maxLength)
{
    std::mt19937 rng(11);
    std::vector<uint8_t> out(maxLength);
    for (int i = 0; i < 3000; ++i) {
        // Goes up to 99 bytes past the end, so reads with nothing to return are covered too.
        int64_t position = rng() % (data.size() + 100);
        uint32_t length = 1 + rng() % maxLength;
        // Every third read pulls a position past the end back to exactly the end, the boundary
        // that random numbers would seldom hit.
        if (i % 3 == 0 && i > 0) {
            position = std::min<int64_t>(position, static_cast<int64_t>(data.size()));
        }
        uint32_t got = reader.read(position, out.data(), length);
        int64_t available = std::max<int64_t>(0, static_cast<int64_t>(data.size()) - position);
        ASSERT_LE(got, length);
        ASSERT_LE(got, available);
        if (available > 0) {
            ASSERT_GT(got, 0u) << "at " << position;
        }
        // The offset is clamped so that the pointer never goes beyond one past the last byte; got
        // is 0 there, as checked above.
        ASSERT_EQ(0, std::memcmp(out.data(), data.data() + std::min<int64_t>(position, data.size()), got))
            << "read " << i << " at " << position << " of " << length;
    }
}

}

TEST(ReblockReader, InOrderReadAheadDoublesUpToTheCapacity)
{
    std::vector<uint8_t> data = pattern(1 << 20);
    MemoryReader source(data);
    std::vector<uint8_t> cache(65536);
    ReblockReader reader(&source, ByteBuffer(cache.data(), 65536), 4096);
    uint8_t out[100];
    // 100 does not divide 4096, so some reads straddle two windows: the one at 4000 takes 96 bytes
    // from the first and 4 from the next.
    for (int64_t p = 0; p < 300000; p += 100) {
        ASSERT_EQ(100u, reader.read(p, out, 100));
        ASSERT_EQ(0, std::memcmp(out, data.data() + p, 100));
    }
    std::vector<uint32_t> sizes;
    for (const ReadCall& c : source.calls) {
        sizes.push_back(c.length);
    }
    ASSERT_GE(sizes.size(), 6u);
    // The first five requests cover 126976 bytes, well short of the 300000 read, so the sixth
    // shows that the size stays at the capacity of 65536.
    EXPECT_EQ((std::vector<uint32_t>{4096, 8192, 16384, 32768, 65536, 65536}),
              std::vector<uint32_t>(sizes.begin(), sizes.begin() + 6));
}

TEST(ReblockReader, LargeReadsBypassTheCacheAndCountAsInOrder)
{
    std::vector<uint8_t> data = pattern(100000);
    MemoryReader source(data);
    std::vector<uint8_t> cache(65536);
    ReblockReader reader(&source, ByteBuffer(cache.data(), 65536), 4096);
    std::vector<uint8_t> out(5000);
    ASSERT_EQ(5000u, reader.read(0, out.data(), 5000));
    EXPECT_EQ((std::vector<ReadCall>{{0, 5000}}), source.calls);
    EXPECT_EQ(0, std::memcmp(out.data(), data.data(), 5000));

    ASSERT_EQ(100u, reader.read(5000, out.data(), 100));
    // The direct read of 5000 bytes counts as the previous request, so the next one in order asks
    // for twice that, not for 4096.
    EXPECT_EQ((ReadCall{5000, 10000}), source.calls.back());
    EXPECT_EQ(0, std::memcmp(out.data(), data.data() + 5000, 100));

    // Back before the window: fetched again, never served from stale bytes.
    ASSERT_EQ(100u, reader.read(10, out.data(), 100));
    // Going back breaks the order, so the read-ahead starts again at the block size. The window
    // now covers 10 to 4106.
    EXPECT_EQ((ReadCall{10, 4096}), source.calls.back());
    EXPECT_EQ(0, std::memcmp(out.data(), data.data() + 10, 100));

    // Straddling the window's end: the window's part, then the rest.
    source.calls.clear();
    // 106 of the 300 bytes come from the window, and the one source call for the other 194 starts
    // at 4106.
    ASSERT_EQ(300u, reader.read(4000, out.data(), 300));
    EXPECT_EQ(0, std::memcmp(out.data(), data.data() + 4000, 300));
    ASSERT_EQ(1u, source.calls.size());
    EXPECT_EQ(4106, source.calls[0].position);
}

TEST(ReblockReader, RandomReadsGiveTheSourcesBytes)
{
    std::vector<uint8_t> data = pattern(300000);
    // With 1000 bytes per call the source gives less than a block, so the reader must go by the
    // count returned and not by the one it asked for.
    for (uint32_t chunk : {0xFFFFFFFFu, 1000u}) {
        SCOPED_TRACE(chunk);
        MemoryReader source(data, chunk);
        std::vector<uint8_t> cache(65536);
        ReblockReader reader(&source, ByteBuffer(cache.data(), 65536), 4096);
        // Lengths up to 9000 lie on both sides of the 4096 byte block, which mixes cached and
        // direct reads.
        expectRandomReadsMatch(reader, data, 9000);
    }
}

TEST(ReblockReader, AsynchronousSourceServesOnlyArrivedBytes)
{
    std::vector<uint8_t> data = pattern(200000);
    TrickleAsyncReader source(data);
    std::vector<uint8_t> cache(131072);
    ReblockReader reader(&source, ByteBuffer(cache.data(), 131072), 4096);
    expectRandomReadsMatch(reader, data, 9000);

    // In order: one request per window, the window doubling.
    ReblockReader inOrder(&source, ByteBuffer(cache.data(), 131072), 4096);
    // The random reads above have already raised the counter, so just the difference counts.
    int before = source.starts;
    uint8_t out[512];
    // Stops exactly at the end of the second window. 512 divides both window sizes, so no read
    // needs a third request.
    for (int64_t p = 0; p < 4096 + 8192; p += 512) {
        ASSERT_EQ(512u, inOrder.read(p, out, 512));
        ASSERT_EQ(0, std::memcmp(out, data.data() + p, 512));
    }
    EXPECT_EQ(2, source.starts - before);
}

TEST(ReblockReader, ZeroLengthAndEndOfData)
{
    std::vector<uint8_t> data = pattern(1000);
    MemoryReader source(data);
    std::vector<uint8_t> cache(8192);
    ReblockReader reader(&source, ByteBuffer(cache.data(), 8192), 4096);
    uint8_t out[64];
    // A zero length must return before the source is touched, which the empty call list proves.
    EXPECT_EQ(0u, reader.read(10, out, 0));
    EXPECT_TRUE(source.calls.empty());
    EXPECT_EQ(0u, reader.read(1000, out, 64));
    EXPECT_EQ(10u, reader.read(990, out, 64));
    EXPECT_EQ(1000, reader.getSize());
    LocatorBuilder builder;
    // The source's describe resets the builder, so this range has to be gone from the text
    // afterwards.
    builder.addRange(5, 5);
    EXPECT_TRUE(reader.describe(builder));
    EXPECT_EQ("", builder.getText());
}
