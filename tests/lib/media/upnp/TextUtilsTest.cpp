/*
 * Checks the small text helpers: number parsing, trimming and quoting, XML and percent escapes,
 * clock times, service type versions and the id counter. Most tests walk a table and print the
 * failing row's text. The number parsers report success as a bool and write their output only
 * then, which the tables check with a preset value. The decoders instead pass through what they
 * cannot read. The tests share no state, so they can run in any order.
 */
#include "lib/media/upnp/TextUtils.h"

#include <gtest/gtest.h>

namespace qrn { namespace media { namespace upnp {
namespace {

// One row of the parse table; value counts only where ok is true.
struct UnsignedCase {
    const char* text;
    int base;
    bool ok;
    uint32_t value;
};

TEST(TextUtilsTest, ParseUnsignedFollowsTheTrailingRules)
{
    // Blanks may stand on either side of the number, but not inside it or after a sign. A minus
    // wraps modulo 2^32, so -1 gives 4294967295 and -4294967295 gives 1. The magnitude itself must
    // fit 32 bits, which is why -4294967296 is refused rather than wrapped to 0.
    const UnsignedCase cases[] = {
        {"42", 10, true, 42},
        {"42\r\n", 10, true, 42},
        {"42 \t", 10, true, 42},
        {"  7", 10, true, 7},
        {"+7", 10, true, 7},
        {"42x", 10, false, 0},
        {"4 2", 10, false, 0},
        {"", 10, false, 0},
        {"   ", 10, false, 0},
        {"4294967295", 10, true, 4294967295u},
        {"4294967296", 10, false, 0},
        {"99999999999999999999999", 10, false, 0},
        {"ff", 16, true, 255},
        {"0x1F", 16, true, 31},
        {"1.5", 10, false, 0},
        {"-1", 10, true, 4294967295u},
        {" -4294967295", 10, true, 1},
        {"-0", 10, true, 0},
        {"-4294967296", 10, false, 0},
        {"-18446744073709551615", 10, false, 0},
        {"- 1", 10, false, 0},
    };
    for (const auto& c : cases) {
        // A preset that no row yields, so a refused text that still wrote its output would show.
        uint32_t value = 12345;
        EXPECT_EQ(c.ok, parseUnsigned(c.text, value, c.base)) << c.text;
        EXPECT_EQ(c.ok ? c.value : 12345u, value) << c.text;
    }
    // The literal is split because \03 would be read as a single octal escape. The NUL must count
    // as a bad character, not as the end of the number 12.
    std::string withNul("12\0" "3", 4);
    uint32_t value = 0;
    EXPECT_FALSE(parseUnsigned(withNul, value, 10));
}

TEST(TextUtilsTest, ParseUnsigned64AndSigned)
{
    uint64_t big = 0;
    EXPECT_TRUE(parseUnsigned64("18446744073709551615", big, 10));
    EXPECT_EQ(UINT64_MAX, big);
    // One more than the largest 64-bit value: it must be refused, not wrapped to 0.
    EXPECT_FALSE(parseUnsigned64("18446744073709551616", big, 10));
    EXPECT_FALSE(parseUnsigned64("12 x", big, 10));
    int32_t s = 0;
    EXPECT_TRUE(parseSigned("-12\r\n", s, 10));
    EXPECT_EQ(-12, s);
    EXPECT_FALSE(parseSigned("2147483648", s, 10));
    EXPECT_FALSE(parseSigned("-", s, 10));
}

TEST(TextUtilsTest, ContentLengthIsPlainDecimalDigitsWithinSignedSixtyFourBits)
{
    // Stricter than parseUnsigned: no sign, no leading blank, no hex prefix, only trailing blanks.
    // The upper limit is 2^63 - 1 although the output is unsigned, so 9223372036854775808 is
    // refused.
    const struct { std::string text; bool ok; uint64_t value; } cases[] = {
        {"0", true, 0},
        {"262144", true, 262144},
        {"12 \t", true, 12},
        {"0012", true, 12},
        {"4294967296", true, 4294967296ull},
        {"9223372036854775807", true, 9223372036854775807ull},
        {"9223372036854775808", false, 0},
        {"99999999999999999999999", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {"12abc", false, 0},
        {"1 2", false, 0},
        {"0x10", false, 0},
        {"5, 5", false, 0},
        {"", false, 0},
        {" ", false, 0},
    };
    for (const auto& c : cases) {
        uint64_t value = 77;
        EXPECT_EQ(c.ok, parseContentLength(c.text, value)) << c.text;
        EXPECT_EQ(c.ok ? c.value : 77u, value) << c.text;
    }
}

TEST(TextUtilsTest, CaseAndPrefixComparisons)
{
    EXPECT_TRUE(equalsIgnoreCase("Content-Length", "CONTENT-length"));
    EXPECT_TRUE(equalsIgnoreCase("", ""));
    EXPECT_FALSE(equalsIgnoreCase("chunked", "chunked "));
    EXPECT_FALSE(equalsIgnoreCase("abc", "ab"));
    EXPECT_EQ("CONTENT-TYPE: X1", toUpper("content-Type: x1"));
    EXPECT_TRUE(hasDottedPrefix("qrn.media", "qrn"));
    EXPECT_TRUE(hasDottedPrefix("qrn", "qrn"));
    // The prefix has to end at a dot or at the end of the text, so qrn does not match qrnx.media.
    EXPECT_FALSE(hasDottedPrefix("qrnx.media", "qrn"));
    EXPECT_FALSE(hasDottedPrefix("qr", "qrn"));
}

TEST(TextUtilsTest, TrimQuoteAndEscape)
{
    EXPECT_EQ("a b", trim(" \t a b\r\n"));
    EXPECT_EQ("a \n", trimLeft("\r\n a \n"));
    EXPECT_EQ(" a", trimRight(" a \t"));
    EXPECT_EQ("", trim(" \r\n\t"));
    EXPECT_EQ("abc", unquote("\"abc\""));
    EXPECT_EQ("", unquote("\"\""));
    // A lone quote is both the first and the last character, but it is not a pair and must stay.
    EXPECT_EQ("\"", unquote("\""));
    EXPECT_EQ("\"abc", unquote("\"abc"));
    EXPECT_EQ("a\\\"b\\\\c", escapeQuotes("a\"b\\c"));
    EXPECT_EQ("&lt;a href=&quot;x&quot;&gt;&apos;&amp;&apos;", escapeXml("<a href=\"x\">'&'"));
    // The text form leaves both kinds of quotes alone and escapes only the ampersand and the angle
    // brackets.
    EXPECT_EQ("&lt;a href=\"x\"&gt;'&amp;'", escapeXmlText("<a href=\"x\">'&'"));
}

TEST(TextUtilsTest, EscapeControlsKeepsTextOnOneHarmlessLine)
{
    const struct { const char* in; const char* out; } cases[] = {
        {"Living Room", "Living Room"},
        {"a\nforged line", "a\\x0aforged line"},
        {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
        {"tab\tcr\rdel\x7f", "tab\\x09cr\\x0ddel\\x7f"},
        {"say \"hi\" \\o/", "say \\\"hi\\\" \\\\o/"},
        {"csi\xc2\x9b" "2J nbsp\xc2\xa0 \xc3\xa9", "csi\\u009b2J nbsp\xc2\xa0 \xc3\xa9"},
        {"end\xc2", "end\xc2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, escapeControls(c.in)) << c.in;
    }
}

TEST(TextUtilsTest, UnescapeXmlTable)
{
    // Numeric references are decoded from 1 to 255; 0, 256 and unknown names stay as written. In
    // the row with two ampersands the first is kept, and the second still starts a reference.
    const struct { const char* in; const char* out; } cases[] = {
        {"a &amp; b", "a & b"},
        {"&lt;&gt;&quot;&apos;", "<>\"'"},
        {"&#65;&#x42;&#x6a;", "ABj"},
        {"&#0;", "&#0;"},
        {"&#256;", "&#256;"},
        {"&#x100;", "&#x100;"},
        {"&#12a;", "&#12a;"},
        {"&nbsp;x", "&nbsp;x"},
        {"fish & chips", "fish & chips"},
        {"tail &", "tail &"},
        {"&&amp;", "&&"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, unescapeXml(c.in)) << c.in;
    }
    // The result is the single byte ff, not the two-byte UTF-8 form of U+00FF.
    EXPECT_EQ(std::string("\xff"), unescapeXml("&#255;"));
}

TEST(TextUtilsTest, PercentEncodingTable)
{
    // Each row is checked in both directions. The hex digits are written in lower case, and bytes
    // above 7f are encoded one by one.
    const struct { std::string plain; const char* encoded; } cases[] = {
        {"a b", "a%20b"},
        {"\n", "%0a"},
        {"AZaz09!'()*-._~", "AZaz09!'()*-._~"},
        {"/?&=%", "%2f%3f%26%3d%25"},
        {"\xc3\xa4", "%c3%a4"},
        {std::string("\0", 1), "%00"},
        {"\x7f", "%7f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.encoded, percentEncode(c.plain)) << c.encoded;
        EXPECT_EQ(c.plain, percentDecode(c.encoded)) << c.encoded;
    }
    // These work in one direction only. A single hex digit at the end is still decoded, so %4
    // gives byte 04, whereas a percent sign with no hex digit after it stays.
    const struct { const char* in; const char* out; } decodes[] = {
        {"%4", "\x04"},
        {"%g1", "%g1"},
        {"%", "%"},
        {"100%", "100%"},
        {"%41%4a", "AJ"},
        {"%zz%41", "%zzA"},
    };
    for (const auto& c : decodes) {
        EXPECT_EQ(c.out, percentDecode(c.in)) << c.in;
    }
}

TEST(TextUtilsTest, TimeTexts)
{
    // Each further field multiplies the sum so far by 60, so four fields reach 60 * 60 * 60 =
    // 216000. An unread seconds field counts as 0 but keeps its place: 0:01:05.5x gives 1 * 60 + 0
    // = 60.
    const struct { const char* text; uint32_t seconds; } parses[] = {
        {"1:02:03", 3723},
        // The fraction of the seconds is dropped; an unreadable one leaves
        // the field unread.
        {"0:00:05.500", 5},
        {"0:01:30.5", 90},
        {"1:00:00.25", 3600},
        {"0:00:07.1/4", 7},
        {"0:01:05.5x", 60},
        {"0:01:05.4/3", 60},
        {"0:01:05.", 60},
        {"0:01:.5", 60},
        {"NOT_IMPLEMENTED", 0},
        {"42", 42},
        {"1:00:00:00", 216000},
        {"", 0},
        {":5", 5},
    };
    for (const auto& c : parses) {
        EXPECT_EQ(c.seconds, parseTime(c.text)) << c.text;
    }
    // Each field is capped at 99 and passes its remainder on. For 360000 the hours take 99 * 3600
    // = 356400, and the remaining 3600 seconds print as 60 minutes.
    const struct { uint32_t seconds; const char* text; } formats[] = {
        {0, "00:00:00"},
        {5, "00:00:05"},
        {3723, "01:02:03"},
        {359999, "99:59:59"},
        {360000, "99:60:00"},
        {UINT32_MAX, "99:99:99"},
    };
    for (const auto& c : formats) {
        EXPECT_EQ(c.text, formatTime(c.seconds)) << c.seconds;
    }
}

TEST(TextUtilsTest, TypeCompatibility)
{
    const char* av3 = "urn:schemas-upnp-org:service:AVTransport:3";
    const char* av1 = "urn:schemas-upnp-org:service:AVTransport:1";
    // The first type is the one offered, the second the one needed: a higher version serves a
    // lower one, not the reverse.
    EXPECT_TRUE(isTypeCompatible(av3, av1));
    EXPECT_FALSE(isTypeCompatible(av1, av3));
    EXPECT_TRUE(isTypeCompatible(av1, av1));
    EXPECT_FALSE(isTypeCompatible("urn:schemas-upnp-org:service:RenderingControl:3", av1));
    // Without a version after a colon a type does not even match itself.
    EXPECT_FALSE(isTypeCompatible("AVTransport", "AVTransport"));
    EXPECT_FALSE(isTypeCompatible("urn:x:10", "urn:xy:1"));
    EXPECT_FALSE(isTypeCompatible("urn:x:a", "urn:x:1"));
}

TEST(TextUtilsTest, NextIdSkipsZero)
{
    uint32_t counter = 0;
    EXPECT_EQ(1u, nextId(counter));
    // The second call from here steps past the maximum, where a plain increment would return 0.
    counter = UINT32_MAX - 1;
    EXPECT_EQ(UINT32_MAX, nextId(counter));
    EXPECT_EQ(1u, nextId(counter));
    EXPECT_EQ(2u, nextId(counter));
}

}
}}}
