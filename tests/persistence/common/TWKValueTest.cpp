// The engineering-menu value format byte for byte, the raw buffer's wire
// form, and the menu side's reader of values.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/ipc/RpcBuffer.h"
#include "persistence/common/RawBuffer.h"
#include "persistence/common/TWKValueReader.h"
#include "persistence/common/TWKValueWriter.h"
#include "tests/persistence/HexText.h"

namespace qrn { namespace test {

using common::ipc::RpcBuffer;
using halden2::persistence::common::RawBuffer;
using halden2::persistence::common::TWKValueReader;
using halden2::persistence::common::TWKValueWriter;

// Each case writes one value through a fresh writer, compares the whole buffer as hex text, then
// hands the same bytes to the reader, so a change to only one side of the format fails here.
TEST(TWKValueWriter, ItemsAreTaggedBigEndianAndCountedInTheLengthWord)
{
    // The expected hex is split into literals by field, which the compiler joins: length word,
    // then tag, byte count and payload for an item, then a zero word as terminator.
    struct Case {
        const char* name;
        std::function<void(TWKValueWriter&)> items;
        const char* bytes;
    };
    // The length word is little-endian, unlike the rest, and counts what follows it, terminator
    // included. For uint32 5 that is tag 4 + count 4 + payload 4 + terminator 4 = 16, hence
    // 10000000.
    const Case cases[] = {
        {"uint32 5", [](TWKValueWriter& w) { w.writeUInt32(5); },
         "10000000" "00000003" "00000004" "00000005" "00000000"},
        {"text -", [](TWKValueWriter& w) { w.writeString("-"); }, "0d000000" "00000008" "00000001" "2d" "00000000"},
        {"empty text", [](TWKValueWriter& w) { w.writeString(""); }, "0c000000" "00000008" "00000000" "00000000"},
        {"int16 -2", [](TWKValueWriter& w) { w.writeInt16(-2); }, "0e000000" "00000006" "00000002" "fffe" "00000000"},
        {"int8 -1", [](TWKValueWriter& w) { w.writeInt8(-1); }, "0d000000" "00000005" "00000001" "ff" "00000000"},
        {"every kind",
         [](TWKValueWriter& w) {
             // Payloads of 1, 2, 4 and 2 bytes, each behind 8 bytes of tag and count, plus the
             // terminator: 9 + 10 + 12 + 10 + 4 = 45, or 0x2d.
             w.writeUInt8(0xAB);
             w.writeUInt16(0x1234);
             w.writeInt32(-3);
             w.writeString("ok");
         },
         "2d000000" "00000001" "00000001" "ab" "00000002" "00000002" "1234" "00000007" "00000004" "fffffffd"
         "00000008" "00000002" "6f6b" "00000000"},
        {"nothing", [](TWKValueWriter&) {}, "04000000" "00000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RpcBuffer buffer;
        // Old content must vanish in begin(); if it stayed, the comparison below would not start
        // at the length word.
        buffer.storeString("left over");
        TWKValueWriter writer;
        writer.begin(buffer);
        c.items(writer);
        writer.writeTerminator();
        EXPECT_EQ(c.bytes, hexOf(buffer.getData(), buffer.getSize()));

        std::vector<TWKValueReader::Item> items;
        std::string error;
        EXPECT_TRUE(TWKValueReader::read(buffer.getData(), buffer.getSize(), items, error)) << error;
    }
}

TEST(TWKValueReader, DescribesItemsAndRefusesMalformedValues)
{
    std::vector<TWKValueReader::Item> items;
    std::string error;
    // The length 0x20 is 9 bytes for the int8, 10 for the int16, 9 for the text and 4 for the
    // terminator.
    std::vector<uint8_t> good = bytesOf("20000000" "00000005" "00000001" "ff" "00000006" "00000002" "fffe"
                                      "00000008" "00000001" "2d" "00000000");
    // An assertion, because describe() below has nothing meaningful to show unless the read filled
    // the items.
    ASSERT_TRUE(TWKValueReader::read(good.data(), static_cast<uint32_t>(good.size()), items, error)) << error;
    EXPECT_EQ("i8:-1 i16:-2 str:\"-\"", TWKValueReader::describe(items));

    const char* bad[] = {
        "",                                                       // no length word
        "08000000" "00000000",                                    // length beyond the bytes
        "0c000000" "00000003" "00000004" "00000000",              // item beyond the length
        "0d000000" "00000004" "00000001" "01" "00000000",         // tag 4 is not used
        "0d000000" "00000003" "00000001" "01" "00000000",         // a uint32 of one byte
        "10000000" "00000003" "00000004" "00000005" "00000001",   // no terminator
        "02000000" "0000",                                        // length shorter than a terminator
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        // The empty text gives an empty vector, whose data() may be null, so the reader has to
        // refuse on the size before it touches a byte.
        std::vector<uint8_t> bytes = bytesOf(text);
        EXPECT_FALSE(TWKValueReader::read(bytes.data(), static_cast<uint32_t>(bytes.size()), items, error));
    }
}

TEST(RawBuffer, TravelsAsCountAndBytesAndReadsNoMoreThanIsLeft)
{
    // Three bytes go in without a count of their own; the 03000000 expected below is added by
    // serialize().
    RpcBuffer source;
    source.storeBlob("abc", 3);
    RawBuffer raw(source);
    RpcBuffer wire;
    raw.serialize(wire);
    EXPECT_EQ("03000000616263", hexOf(wire.getData(), wire.getSize()));

    RawBuffer empty;
    RpcBuffer none;
    empty.serialize(none);
    EXPECT_EQ("00000000", hexOf(none.getData(), none.getSize()));
    EXPECT_EQ(nullptr, empty.getData());

    struct Case {
        const char* wire;
        const char* bytes;
    };
    // The count is only an upper bound: 10 with two bytes left gives two, and 0xffffffff with one
    // left gives one. A count of 0 leaves the trailing ffff unread, and two bytes are too few for
    // a count at all.
    for (const Case& c : {Case{"03000000616263", "616263"}, Case{"0a0000006162", "6162"},
                          Case{"ffffffff61", "61"}, Case{"00000000ffff", ""}, Case{"0100", ""}}) {
        SCOPED_TRACE(c.wire);
        std::vector<uint8_t> bytes = bytesOf(c.wire);
        RpcBuffer in(bytes.data(), static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(bytes.size()));
        // Starting from a filled buffer makes the cases with an empty result show that
        // deserialize() drops the earlier content.
        RawBuffer read(source);
        read.deserialize(in);
        // An empty buffer may return null data, so hexOf is called only when there is something to
        // print.
        EXPECT_EQ(c.bytes, read.getData() ? hexOf(read.getData(), read.getSize()) : std::string());
    }
}

}}
