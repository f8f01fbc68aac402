// Cover locators: the builder's token chains, and taking texts apart
// (header prefix, plain ranges), as tables of cases.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lib/media/demux/CoverLocator.h"
#include "lib/media/demux/LocatorBuilder.h"
#include "lib/media/demux/LocatorText.h"

using namespace qrn::media::demux;

namespace {

// Checks the locator language in both directions: LocatorBuilder turns method calls into a token
// chain, and splitLocatorPrefix and getPlainRange take such texts apart. The tests run tables of
// rows through a loop, and one test feeds the builder's output to both parsing functions, so the
// two sides have to agree. The last test checks the mappings for cover kinds, picture types, MIME
// texts and file names.
struct BuildCase {
    const char* name;
    std::function<void(LocatorBuilder&)> steps;
    const char* text;
};

}

TEST(LocatorBuilder, WritesTheTokenChains)
{
    // Numbers are written in hex, and a zero becomes an empty field. A second range counts from
    // the start of the first: 100 + 10 = 0x6E, with the new length 40 = 0x28. Buffered unsync
    // bytes go back to the range, 0x100 - 4 = 0xFC and 0x40 + 4 = 0x44, unless the range starts
    // too early for that; then the count stays in the u token.
    const BuildCase cases[] = {
        {"range and type", [](LocatorBuilder& b) { b.addRange(0x1F, 0x5A3); b.addType(3); }, "r:1F:5A3:T:3:"},
        {"range at offset 0", [](LocatorBuilder& b) { b.addRange(0, 0x5A); }, "r::5A:"},
        {"ranges compose", [](LocatorBuilder& b) { b.addRange(100, 50); b.addRange(10, 40); }, "r:6E:28:"},
        {"unsync moves the range back", [](LocatorBuilder& b) { b.addRange(0x100, 0x40); b.addUnsync(4, true); },
         "r:FC:44:u::1:"},
        {"unsync before the range start keeps buffered", [](LocatorBuilder& b) { b.addRange(2, 0x40); b.addUnsync(4, true); },
         "r:2:40:u:4:1:"},
        {"unsync chain", [](LocatorBuilder& b) { b.addRange(10, 0x200); b.addUnsync(0, false); b.addRange(0x20, 0x30); b.addType(2); },
         "r:A:200:u:::r:20:30:T:2:"},
        {"base64 and ogg", [](LocatorBuilder& b) { b.addOgg(); b.addRange(0x40, 0x80); b.addBase64(0x2A); b.addType(4); },
         "o:r:40:80:b:2A:T:4:"},
        {"negative type sign-extended", [](LocatorBuilder& b) { b.addType(-1); }, "T:FFFFFFFFFFFFFFFF:"},
        {"large numbers", [](LocatorBuilder& b) { b.addRange(0x123456789ALL, 0x10); }, "r:123456789A:10:"},
    };
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(c.name);
        LocatorBuilder builder;
        builder.reset("");
        c.steps(builder);
        EXPECT_EQ(c.text, builder.getText());
        // getText flushes a copy only: asking twice gives the same text.
        EXPECT_EQ(c.text, builder.getText());
    }

    LocatorBuilder builder;
    // This range is still pending when reset comes, and must be dropped with the old text instead
    // of following "F/".
    builder.addRange(5, 6);
    builder.reset("F/");
    EXPECT_EQ("F/", builder.getText());
}

TEST(LocatorText, SplitsTheHeaderPrefix)
{
    struct Case {
        const char* locator;
        const char* prefix;
        const char* rest;
    } cases[] = {
        {"H#1:2#F/r::10:", "H#1:2#", "F/r::10:"},
        {"H#x#D/cover.jpg", "H#x#", "D/cover.jpg"},
        {"H##F/x", "unchanged", "H##F/x"},
        {"H#abc", "unchanged", "H#abc"},
        {"F/r:1:2:", "unchanged", "F/r:1:2:"},
        {"", "unchanged", ""},
        {"H#", "unchanged", "H#"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locator);
        // The start values tell an untouched string from a cleared one: without a complete,
        // non-empty H#...# prefix, prefix keeps its value while rest still receives the whole
        // locator.
        std::string prefix = "unchanged";
        std::string rest = "old";
        splitLocatorPrefix(c.locator, prefix, rest);
        EXPECT_EQ(c.prefix, prefix);
        EXPECT_EQ(c.rest, rest);
    }
}

TEST(LocatorText, FindsPlainRanges)
{
    // A plain chain has exactly one range, closed by its colon, and no u, b or o token; T and the
    // unknown x do not matter.
    struct Case {
        const char* chain;
        bool plain;
        const char* range;
    } cases[] = {
        {"r:A:4:T:2:", true, "A:4"},
        {"T:3:r::5A:", true, ":5A"},
        {"r:1F:5A3:", true, "1F:5A3"},
        {"r:A:200:u:::r:20:30:T:2:", false, ""},
        {"r:40:80:b:2A:T:4:", false, ""},
        {"o:r:40:80:", false, ""},
        {"T:2:", false, ""},
        {"r:1:2:r:3:4:", false, ""},
        {"", false, ""},
        {"r:1:", false, ""},
        {"r:1:2", false, ""},
        {"x:r:1:2:", true, "1:2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chain);
        std::string range = "";
        EXPECT_EQ(c.plain, getPlainRange(c.chain, range));
        EXPECT_EQ(c.range, range);
    }
}

TEST(LocatorText, BuiltChainsReadBack)
{
    LocatorBuilder builder;
    builder.reset("");
    builder.addRange(0x10, 0x20);
    builder.addRange(0x5, 0x7);
    builder.addType(3);
    std::string prefix;
    std::string rest;
    // The two ranges compose to 0x10 + 0x5 = 0x15 with length 7, which must survive the prefix and
    // the "F/" around it.
    splitLocatorPrefix("H#meta#F/" + builder.getText(), prefix, rest);
    ASSERT_EQ("H#meta#", prefix);
    ASSERT_EQ(0u, rest.compare(0, 2, "F/"));
    std::string range;
    ASSERT_TRUE(getPlainRange(rest.substr(2), range));
    EXPECT_EQ("15:7", range);
}

TEST(CoverRanking, EveryPairOfKindsAndEveryPictureType)
{
    // Rank of each kind 0..7; lower is better, kind 0 (none) is worst.
    const int rank[8] = {8, 7, 1, 2, 5, 6, 4, 3};
    // Both loops run to 8, one past the last kind, to show that an unknown kind neither wins nor
    // is replaced.
    for (int32_t current = 0; current <= 8; ++current) {
        for (int32_t candidate = 0; candidate <= 8; ++candidate) {
            // The bounds are tested first because rank[8] does not exist. The strict comparison
            // makes equal kinds lose, so the earlier cover stays.
            bool expected = current < 8 && candidate < 8 && rank[candidate] < rank[current];
            EXPECT_EQ(expected, isBetterCover(current, candidate)) << current << " <- " << candidate;
        }
    }
    const int32_t kinds[] = {7, 1, 1, 2, 3, 4, 5, 1, 6, 1, 1};
    for (uint32_t type = 0; type < 11; ++type) {
        EXPECT_EQ(kinds[type], pictureTypeToCoverKind(type)) << type;
    }
    // The largest unsigned value must take the fallback kind 1 too; a signed comparison would see
    // it as -1.
    EXPECT_EQ(1, pictureTypeToCoverKind(0xFFFFFFFFu));
    // Matching is exact: a different case or a trailing space gives the fallback 1.
    struct Mime {
        const char* text;
        int32_t format;
    } mimes[] = {{"image/png", 2},         {"image/jpeg", 3},     {"image/jpg", 3},          {"image/pjpeg", 3},
                 {"image/gif", 4},         {"image/bmp", 5},      {"image/x-bmp", 5},        {"image/x-ms-bmp", 5},
                 {"image/x-windows-bmp", 5}, {"image/JPEG", 1},   {"image/png ", 1},         {"", 1},
                 {"image/tiff", 1}};
    for (const Mime& m : mimes) {
        EXPECT_EQ(m.format, mimeTypeToPictureFormat(m.text)) << m.text;
    }
    EXPECT_EQ("D/folder.jpg", makeFileLocator("folder.jpg"));
}
