/*
 * Checks the UTF-8, UTF-16 and Latin-1 conversions in two ways: longer text is compared with the
 * output of iconv, and edge cases with byte strings written out by hand. The iconv helper works on
 * raw bytes, so code points go in through a little-endian UTF-32 packer, and UTF-16 comes back as
 * byte pairs that the test joins itself. Broken input is expected to turn into U+FFFD, one for
 * each bad byte of UTF-8 and one for each unpaired surrogate of UTF-16.
 */
#include "common/charset/Charset.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <iconv.h>
#include <string>
#include <vector>

namespace qrn { namespace common { namespace charset {
namespace {

// The C library's converter, as a reference we did not write.
std::string iconvConvert(const char* to, const char* from, const std::string& in)
{
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // Four output bytes per input byte cover every conversion used here, so iconv cannot stop for
    // lack of room.
    std::string out(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = &out[0];
    size_t dstLeft = out.size();
    size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    EXPECT_NE(rc, static_cast<size_t>(-1)) << errno;
    iconv_close(cd);
    // iconv lowers dstLeft by what it writes, so the difference is the length of the result.
    out.resize(out.size() - dstLeft);
    return out;
}

std::string utf32le(const std::vector<uint32_t>& cps)
{
    std::string s;
    for (uint32_t cp : cps) {
        for (int i = 0; i < 4; ++i) {
            // Low byte first whatever the host's byte order: 0x20AC becomes AC 20 00 00.
            s += static_cast<char>(cp >> (8 * i));
        }
    }
    return s;
}

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(CharsetTest, AppendUtf8AgreesWithIconvAcrossTheRanges)
{
    std::vector<uint32_t> cps = {0x01, 0x41, 0x7F, 0x80, 0xE4, 0x7FF, 0x800, 0x20AC, 0xD7FF, 0xE000,
                                 0xFFFD, 0xFFFF, 0x10000, 0x1F3B5, 0x10FFFF};
    // The odd step varies the low bits of the samples. Surrogates are left out because they are no
    // characters and have no valid UTF-8 form to compare.
    for (uint32_t cp = 0x100; cp < 0x30000; cp += 0x3F1) {
        if (cp < 0xD800 || cp > 0xDFFF) {
            cps.push_back(cp);
        }
    }
    std::string ours;
    for (uint32_t cp : cps) {
        appendUtf8(ours, cp);
    }
    EXPECT_EQ(ours, iconvConvert("UTF-8", "UTF-32LE", utf32le(cps)));
    EXPECT_TRUE(isValidUtf8(ours.data(), ours.size()));

    const std::u16string utf16 = utf8ToUtf16(ours);
    const std::string refUtf16 = iconvConvert("UTF-16LE", "UTF-8", ours);
    // Must stop the test on a mismatch, since the loop below indexes refUtf16 by the length of
    // utf16.
    ASSERT_EQ(utf16.size() * 2, refUtf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        // Without the casts, a byte from 0x80 up would be sign-extended where char is signed and
        // spoil the upper half.
        uint16_t ref = static_cast<uint8_t>(refUtf16[2 * i]) | (static_cast<uint8_t>(refUtf16[2 * i + 1]) << 8);
        ASSERT_EQ(utf16[i], ref) << i;
    }
    EXPECT_EQ(utf16ToUtf8(utf16), ours);
}

TEST(CharsetTest, AppendUtf8SkipsZeroAndReplacesWhatIsNoCharacter)
{
    std::string s;
    appendUtf8(s, 0);
    EXPECT_EQ(s, "");
    appendUtf8(s, 0x110000);
    appendUtf8(s, 0xD800);
    appendUtf8(s, 0xFFFFFFFF);
    EXPECT_EQ(s, kReplacement + kReplacement + kReplacement);
}

TEST(CharsetTest, Latin1BecomesUtf8UpToTheFirstZero)
{
    // The literal is split after \xDF because a hex escape would take the following e as another
    // digit.
    const std::string latin1("Gr\xFC\xDF" "e \xA9\x7F", 8);
    EXPECT_EQ(latin1ToUtf8(latin1), iconvConvert("UTF-8", "ISO-8859-1", latin1));
    EXPECT_EQ(latin1ToUtf8(std::string("ab\0\xE4", 4)), "ab");
    EXPECT_EQ(latin1ToUtf8(""), "");
}

TEST(CharsetTest, InvalidUtf8IsRejectedAndDecodedAsReplacement)
{
    const struct { const char* what; std::string bytes; } invalid[] = {
        {"overlong slash", "\xC0\xAF"},
        {"overlong three bytes", "\xE0\x80\xAF"},
        {"surrogate", "\xED\xA0\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80"},
        {"lead F5", "\xF5\x80\x80\x80"},
        {"lone continuation", "\x80"},
        {"cut sequence", "\xE2\x82"},
        {"bad continuation", "\xE2\x41\xAC"},
        {"FE byte", "\xFE"},
    };
    for (const auto& c : invalid) {
        EXPECT_FALSE(isValidUtf8(c.bytes.data(), c.bytes.size())) << c.what;
        size_t pos = 0;
        EXPECT_EQ(decodeUtf8(c.bytes.data(), c.bytes.size(), pos), 0xFFFDu) << c.what;
        // Only one byte is consumed even if the lead byte announces more, so decoding resumes at
        // the next byte and the A in E2 41 AC is not lost.
        EXPECT_EQ(pos, 1u) << c.what;
    }
    EXPECT_TRUE(isValidUtf8("", 0));
    EXPECT_TRUE(isValidUtf8(kReplacement.data(), kReplacement.size()));

    // Each broken byte becomes one replacement; the rest survives.
    EXPECT_EQ(utf8ToUtf16("a\xE2\x82z"), (std::u16string{u'a', 0xFFFD, 0xFFFD, u'z'}));
}

// Valid text stays as it is (a zero included); every byte of a broken
// sequence becomes one replacement. A cut never splits a character.
TEST(CharsetTest, TextIsMadeValidAndCutAtCharacterBoundaries)
{
    const std::string music = "\xF0\x9F\x8E\xB5";
    EXPECT_EQ(toValidUtf8("Caf\xC3\xA9 " + music + std::string("\0z", 2)),
              "Caf\xC3\xA9 " + music + std::string("\0z", 2));
    EXPECT_EQ(toValidUtf8("Caf\xE9"), "Caf" + kReplacement);
    EXPECT_EQ(toValidUtf8("\xED\xA0\x80!"), kReplacement + kReplacement + kReplacement + "!");
    const std::string text = "a\xC3\xA9" + music;    // characters end at 1, 3 and 7
    const size_t cuts[][2] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {6, 3}, {7, 7}, {100, 7}};
    for (const auto& c : cuts) {
        // c[0] is the limit in bytes, c[1] the expected length. Limit 6 falls inside the character
        // that starts at 3, so the cut moves back to 3.
        EXPECT_EQ(c[1], utf8CutLength(text, c[0])) << c[0];
    }
}

TEST(CharsetTest, Utf16SurrogatesPairOrBecomeReplacements)
{
    // 0x10000 + (0x3C << 10) + 0x3B5 gives U+1F3B5.
    const char16_t pair[] = {0xD83C, 0xDFB5};
    EXPECT_EQ(utf16ToUtf8(pair, 2), "\xF0\x9F\x8E\xB5");
    const char16_t loneHigh[] = {0xD83C, u'x'};
    EXPECT_EQ(utf16ToUtf8(loneHigh, 2), kReplacement + "x");
    const char16_t loneLow[] = {0xDFB5};
    EXPECT_EQ(utf16ToUtf8(loneLow, 1), kReplacement);
    const char16_t cutPair[] = {0xD83C};
    EXPECT_EQ(utf16ToUtf8(cutPair, 1), kReplacement);
    // A zero is kept here, whereas appendUtf8 drops it.
    const char16_t withZero[] = {u'a', 0, u'b'};
    EXPECT_EQ(utf16ToUtf8(withZero, 3), std::string("a\0b", 3));
}

}
}}}
