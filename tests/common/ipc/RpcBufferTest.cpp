/*
 * Exercises RpcBuffer as an append-at-the-end, read-from-a-position byte buffer. Stores extend the
 * size, gets move a separate read position, so a test can fill a buffer and read it back without
 * rewinding. The cases cover both kinds of memory: a block the buffer owns and grows, and a
 * caller's block with a fixed capacity. Two failure states are kept apart: hasError() for reads
 * beyond the data, fits() for stores beyond the capacity.
 */
#include "common/ipc/RpcBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace qrn { namespace common { namespace ipc {
namespace {

// Copies the whole content from offset 0, whatever the read position is, so it can be called
// before or between reads.
std::vector<uint8_t> bytesOf(const RpcBuffer& b)
{
    return std::vector<uint8_t>(b.getData(), b.getData() + b.getSize());
}

TEST(RpcBufferTest, EveryStoreHasItsLittleEndianFormAndReadsBack)
{
    RpcBuffer b;
    b.storeInt(0x01020304);
    b.storeInt(-2);
    b.storeInt64(0x0102030405060708LL);
    b.storeChar('\xAB');
    b.storeString("hi");
    // The text is cut at its embedded zero: three characters go in, but only 'a' and a terminator
    // are stored. The null pointer below is stored as an empty string, a lone terminator.
    b.storeString(std::string("a\0b", 3));
    b.storeString(static_cast<const char*>(nullptr));
    const uint8_t blob[] = {9, 8, 7};
    b.storeBlob(blob, 3);
    b.storeFloat(1.5f);
    // No lengths, type tags or padding appear between the values, so a reader must ask for the
    // same types in the same order. The last row is 1.5f, 0x3FC00000, lowest byte first.
    const std::vector<uint8_t> expected = {
        0x04, 0x03, 0x02, 0x01,  0xFE, 0xFF, 0xFF, 0xFF,
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
        0xAB,  'h', 'i', 0,  'a', 0,  0,  9, 8, 7,
        0x00, 0x00, 0xC0, 0x3F,
    };
    EXPECT_EQ(bytesOf(b), expected);
    EXPECT_EQ(b.getSize(), expected.size());

    EXPECT_EQ(b.peekInt(), 0x01020304);
    EXPECT_EQ(b.getPos(), 0u);
    EXPECT_EQ(b.getInt(), 0x01020304);
    EXPECT_EQ(b.getInt(), -2);
    EXPECT_EQ(b.getInt64(), 0x0102030405060708LL);
    EXPECT_EQ(b.getChar(), '\xAB');
    EXPECT_EQ(b.getString(), "hi");
    EXPECT_EQ(b.getString(), "a");
    EXPECT_EQ(b.getString(), "");
    uint8_t back[3];
    EXPECT_TRUE(b.getBlob(back, 3));
    EXPECT_EQ(std::memcmp(back, blob, 3), 0);
    EXPECT_EQ(b.getFloat(), 1.5f);
    EXPECT_EQ(b.getRemaining(), 0u);
    EXPECT_FALSE(b.hasError());
}

TEST(RpcBufferTest, StreamOperatorsMatchTheStores)
{
    RpcBuffer b;
    // The casts choose the operator and so the width: 4 bytes for the 7 and 8 bytes for the -9.
    b << int32_t(7) << int64_t(-9) << 'c' << std::string("s") << "t" << 2.25f;
    int32_t i;
    int64_t l;
    char c;
    std::string s, t;
    float f;
    b >> i >> l >> c >> s >> t >> f;
    EXPECT_EQ(i, 7);
    EXPECT_EQ(l, -9);
    EXPECT_EQ(c, 'c');
    EXPECT_EQ(s, "s");
    EXPECT_EQ(t, "t");
    EXPECT_EQ(f, 2.25f);
    EXPECT_FALSE(b.hasError());
}

TEST(RpcBufferTest, ReadPastTheEndGivesZeroAndAStickyError)
{
    RpcBuffer b;
    b.storeChar(1);
    b.storeChar(2);
    // Two bytes are there and four are needed. The read yields 0 instead of a partial value, and
    // nothing remains afterwards.
    EXPECT_EQ(b.getInt(), 0);
    EXPECT_TRUE(b.hasError());
    EXPECT_EQ(b.getRemaining(), 0u);
    // Sticky: later reads that could not succeed anyway keep it, and a reset
    // is the only way back.
    EXPECT_EQ(b.getChar(), 0);
    EXPECT_TRUE(b.hasError());

    // Each reader gets a fresh buffer in the loop below, because the sticky error of one failed
    // read would hide whether the next one fails by itself.
    const struct { const char* what; void (*read)(RpcBuffer&); } reads[] = {
        {"int64", [](RpcBuffer& r) { EXPECT_EQ(r.getInt64(), 0); }},
        {"string", [](RpcBuffer& r) { EXPECT_EQ(r.getString(), ""); }},
        {"float", [](RpcBuffer& r) { EXPECT_EQ(r.getFloat(), 0.0f); }},
        {"skip", [](RpcBuffer& r) { EXPECT_EQ(r.skip(8), nullptr); }},
        {"blob", [](RpcBuffer& r) {
            // Filled with ones so that the check can tell that a failed getBlob() clears the
            // target.
            uint8_t d[6] = {1, 1, 1, 1, 1, 1};
            EXPECT_FALSE(r.getBlob(d, 6));
            EXPECT_EQ(std::vector<uint8_t>(d, d + 6), std::vector<uint8_t>(6, 0));
        }},
    };
    for (const auto& r : reads) {
        RpcBuffer shortBuffer;
        // After getChar() three bytes are left, fewer than the int64, float, skip and blob readers
        // need. None of them is zero, so the string reader finds no end either.
        shortBuffer.storeInt(0x41414141);  // 3 bytes left, no terminator
        shortBuffer.getChar();
        r.read(shortBuffer);
        EXPECT_TRUE(shortBuffer.hasError()) << r.what;
        EXPECT_LE(shortBuffer.getPos(), shortBuffer.getSize()) << r.what;
    }

    b.reset();
    EXPECT_FALSE(b.hasError());
    EXPECT_EQ(b.getSize(), 0u);
}

TEST(RpcBufferTest, StringWithoutTerminatorIsAnError)
{
    char memory[4] = {'a', 'b', 'c', 'd'};
    // The arguments are memory, capacity and readable size. The scan for a terminator must stop at
    // that size, as the array has no zero of its own.
    RpcBuffer b(memory, sizeof memory, sizeof memory);
    EXPECT_EQ(b.getString(), "");
    EXPECT_TRUE(b.hasError());
}

TEST(RpcBufferTest, NothingIsWrittenPastTheCallersCapacity)
{
    // Only 6 of the 16 bytes are offered as capacity; the 0xEE fill makes a stray write visible.
    uint8_t memory[16];
    std::memset(memory, 0xEE, sizeof memory);
    RpcBuffer b(memory, 6);
    b.storeInt(1);
    EXPECT_TRUE(b.fits());
    b.storeInt(2);        // does not fit: dropped, still counted
    b.storeChar('x');     // would fit in the 2 bytes left, but the buffer already overflowed
    b.storeString("long text");
    b.storeBlob("abcdef", 6);
    EXPECT_FALSE(b.fits());
    // The size goes on counting dropped stores, here 25 bytes, so it can exceed the capacity and
    // tells how much room the message would have needed.
    EXPECT_EQ(b.getSize(), 4u + 4u + 1u + 10u + 6u);
    EXPECT_EQ(b.getCapacity(), 6u);
    // Starts at 4, not 6: the second int is dropped whole, without filling the two free bytes.
    for (size_t i = 4; i < sizeof memory; ++i) {
        EXPECT_EQ(memory[i], 0xEE) << i;
    }
    // Only the bytes inside the capacity are readable.
    EXPECT_EQ(b.getInt(), 1);
    EXPECT_EQ(b.getRemaining(), 2u);
    EXPECT_EQ(b.getInt(), 0);
    EXPECT_TRUE(b.hasError());
}

TEST(RpcBufferTest, CallerMemoryIsReadAsGivenAndSetPosMoves)
{
    uint8_t memory[12] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
    RpcBuffer b;
    b.init(memory, sizeof memory, 8);
    EXPECT_EQ(b.getRemaining(), 8u);
    b.setPos(4);
    EXPECT_EQ(b.peekInt(), 2);
    EXPECT_EQ(b.getInt(), 2);
    EXPECT_EQ(b.peekInt(), 0);   // nothing left: peek gives 0 and no error
    EXPECT_FALSE(b.hasError());
    // Raises the readable size from 8 to 12, which exposes the third int already lying in the
    // caller's memory.
    b.setSize(12);
    EXPECT_EQ(b.getInt(), 3);
    b.setPos(0);
    EXPECT_EQ(b.getInt(), 1);
    // One past the size of 12: the position is held at the end and the error is set.
    b.setPos(13);
    EXPECT_TRUE(b.hasError());
    EXPECT_EQ(b.getPos(), 12u);

    // Storing into caller memory appends after the readable size.
    b.init(memory, sizeof memory, 4);
    b.storeInt(0x0A);
    EXPECT_EQ(memory[4], 0x0A);
    EXPECT_EQ(b.getSize(), 8u);
}

TEST(RpcBufferTest, OwningBufferGrowsAndCopiesAreIndependent)
{
    // The 2 is only a starting capacity; the stores below need 5001 + 4000 bytes.
    RpcBuffer b(2);
    std::string text(5000, 'x');
    b.storeString(text);
    for (int i = 0; i < 1000; ++i) {
        b.storeInt(i);
    }
    EXPECT_TRUE(b.fits());
    EXPECT_GE(b.getCapacity(), b.getSize());
    EXPECT_EQ(b.getString(), text);

    RpcBuffer copy(b);
    // The read position is copied too, so the copy goes on with the first int after the text.
    EXPECT_EQ(copy.getPos(), b.getPos());
    EXPECT_EQ(copy.getInt(), 0);
    copy.storeInt(77);
    EXPECT_EQ(copy.getSize(), b.getSize() + 4);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(b.getInt(), i);
    }
    EXPECT_FALSE(b.hasError());

    // A copy of a buffer over caller memory owns its bytes.
    uint8_t memory[8] = {5, 0, 0, 0};
    RpcBuffer over(memory, sizeof memory, 4);
    RpcBuffer owned;
    owned = over;
    memory[0] = 6;
    EXPECT_EQ(owned.getInt(), 5);
    owned.storeInt(1);
    // The store went to the copy's own memory; written through, it would have put a 1 here.
    EXPECT_EQ(memory[4], 0);
}

TEST(RpcBufferTest, EmptyBuffersBehave)
{
    RpcBuffer b;
    EXPECT_EQ(b.getSize(), 0u);
    EXPECT_EQ(b.peekInt(), 0);
    uint8_t none[1];
    EXPECT_TRUE(b.getBlob(none, 0));
    b.storeBlob(nullptr, 0);
    EXPECT_EQ(b.getSize(), 0u);
    EXPECT_FALSE(b.hasError());
    RpcBuffer zero(static_cast<uint32_t>(0));
    zero.storeInt(3);
    EXPECT_EQ(zero.getInt(), 3);
    // A null block counts as capacity 0 whatever size is claimed, so a store is dropped and does
    // not touch the pointer.
    RpcBuffer nullMemory(nullptr, 100);
    EXPECT_EQ(nullMemory.getCapacity(), 0u);
    nullMemory.storeInt(1);
    EXPECT_FALSE(nullMemory.fits());
}

}
}}}
