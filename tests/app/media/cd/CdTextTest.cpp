// CD-Text answers back to the disc's bytes: trimming, the U+ED00 escapes of
// non-UTF-8 bytes, the Windows-1252 table, and what is dropped.
#include <gtest/gtest.h>

#include "app/media/cd/CdText.h"

using qrn::halden2::media::cd::cdTextBytes;

TEST(CdText, AnswersBecomeTheDiscsBytes)
{
    const struct {
        const char* answer;
        const char* bytes;
    } cases[] = {
        {"  plain text \t", "plain text"},
        {"caf\xc3\xa9", "caf\xe9"},                  // U+00E9 -> 0xE9
        {"\xe2\x82\xac 5", "\x80 5"},               // U+20AC (euro) -> 0x80 in Windows-1252
        {"x\xee\xb6\x81y", "x\x81y"},                // U+ED81: the escaped byte 0x81
        {"x\xee\xb8\x81y", "xy"},                    // U+EE01: above U+EDFF, dropped
        {"\xe4\xb8\xad!", "!"},                      // U+4E2D: not in Windows-1252
        {"a\xffz", "az"},                            // a stray byte is no code point
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.bytes, cdTextBytes(c.answer)) << c.answer;
    }
}
