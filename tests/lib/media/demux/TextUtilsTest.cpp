/*
 * Fixes the edge cases of the text helpers: which characters are trimmed, how ASCII case is
 * folded, what null pointers give, and the byte order of little-endian fields.
 */
#include <gtest/gtest.h>

#include "lib/media/demux/TextUtils.h"

using namespace qrn::media::demux;

TEST(TextUtilsTest, TrimRemovesBlanksAndTabsOnly)
{
    EXPECT_EQ("", trim(" \t \t"));
    EXPECT_EQ("a b", trim(" \ta b\t "));
    EXPECT_EQ("x\n", trim("x\n"));
    EXPECT_EQ("\r x", trim("\r x"));
}

TEST(TextUtilsTest, StartsWithNoCase)
{
    const char* line = "title=Song";
    // A match returns the position just behind the prefix, here 6 characters on, so the caller can
    // read the value directly. An empty prefix therefore returns the text itself.
    EXPECT_EQ(line + 6, startsWithNoCase(line, "TITLE="));
    EXPECT_STREQ("Song", startsWithNoCase(line, "TITLE="));
    EXPECT_EQ(nullptr, startsWithNoCase("TITL", "TITLE="));
    EXPECT_EQ(nullptr, startsWithNoCase(nullptr, "A"));
    EXPECT_EQ(nullptr, startsWithNoCase("A", nullptr));
    EXPECT_EQ(line, startsWithNoCase(line, ""));
    // Only ASCII letters are folded: bytes above 0x7F must match exactly.
    EXPECT_EQ(nullptr, startsWithNoCase("\xe4x", "\xc4x"));
}

TEST(TextUtilsTest, EqualsNoCaseComparesExactlyN)
{
    EXPECT_TRUE(equalsNoCase("abc", "ABD", 2));
    EXPECT_FALSE(equalsNoCase("abc", "ABD", 3));
    EXPECT_TRUE(equalsNoCase("x", "y", 0));
    // A null pointer is unequal even for a length of 0, where two real texts are equal.
    EXPECT_FALSE(equalsNoCase(nullptr, "y", 0));
    // NUL characters compare like any other.
    EXPECT_TRUE(equalsNoCase("a\0b", "A\0B", 3));
    EXPECT_FALSE(equalsNoCase("a\0b", "A\0C", 3));
}

TEST(TextUtilsTest, LittleEndianFields)
{
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0xF4};
    EXPECT_EQ(0x0201, readLE16(bytes));
    EXPECT_EQ(0xF4030201u, readLE32(bytes));
    uint8_t guid[16];
    uint8_t src[16];
    for (int i = 0; i < 16; ++i)
        src[i] = static_cast<uint8_t>(i * 17);
    copyGuid(guid, src);
    EXPECT_EQ(0, memcmp(guid, src, 16));
}
