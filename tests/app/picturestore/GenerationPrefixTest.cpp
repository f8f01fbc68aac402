/*
 * Checks the pair of functions that put a generation number in front of a path, as "SALT#3#"
 * before the path, and take it off again. One test pins the exact text written, one decides which
 * inputs count as prefixed, and the last one sends paths through both.
 */
#include "app/picturestore/GenerationPrefix.h"

#include <gtest/gtest.h>

namespace ps = qrn::halden2::picturestore;

TEST(GenerationPrefixTest, AddsGenerationInDecimal)
{
    EXPECT_EQ("SALT#3#/qrn/var/picturestore/f0012", ps::addGenerationPrefix("/qrn/var/picturestore/f0012", 3));
    EXPECT_EQ("SALT#-1#x", ps::addGenerationPrefix("x", -1));
    EXPECT_EQ("SALT#0#", ps::addGenerationPrefix("", 0));
}

TEST(GenerationPrefixTest, StripsOnlyACompletePrefix)
{
    // Anything without a complete prefix at its very start must come back unchanged. The match is
    // case-sensitive, while an empty generation, as in "SALT##", still counts.
    const struct { const char* in; const char* out; } cases[] = {
        {"SALT#3#/qrn/var/picturestore/f0012", "/qrn/var/picturestore/f0012"},
        {"SALT#12#/a#b", "/a#b"},          // only the first "#" after the prefix ends it
        {"SALT##/a", "/a"},
        {"SALT#", "SALT#"},                 // not longer than five characters
        {"SALT#3", "SALT#3"},               // no closing "#"
        {"salt#3#/a", "salt#3#/a"},
        {"/media/usb0/SALT#3#x", "/media/usb0/SALT#3#x"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.out, ps::stripGenerationPrefix(c.in)) << c.in;
}

TEST(GenerationPrefixTest, StripUndoesAdd)
{
    for (const char* path : {"/p/f0001", "/a#b/c", ""})
        EXPECT_EQ(path, ps::stripGenerationPrefix(ps::addGenerationPrefix(path, 41)));
}
