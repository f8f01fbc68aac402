// Opening cover locator chains: ranges, the empty chain, the picture format,
// and the refused tokens. Chains through the Ogg layer are checked with real
// Vorbis covers by the Vorbis comment reader's tests.
#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/media/demux/Sequence.h"
#include "lib/media/demux/SequenceChain.h"
#include "tests/lib/media/demux/MemoryReader.h"

using namespace qrn::media::demux;

namespace {

std::vector<uint8_t> counting(size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

std::string readAll(Sequence* sequence)
{
    std::string out;
    char buffer[64];
    while (uint32_t n = sequence->read(buffer, sizeof buffer))
        out.append(buffer, n);
    return out;
}

} // namespace

TEST(SequenceChain, OpensRangesBase64AndFormat)
{
    test::MemoryReader file(counting(100));
    SequenceChain chain;
    std::string bytes = readAll(chain.open("r:A:4:", &file));
    EXPECT_EQ(bytes, std::string("\x0a\x0b\x0c\x0d", 4));
    EXPECT_EQ(chain.getFormat(), 0);

    EXPECT_EQ(readAll(chain.open("", &file)).size(), 100u);

    test::MemoryReader text(std::vector<uint8_t>{'x', 'x', 'A', 'A', 'E', 'C', 'A', 'w', 'Q', 'F', 'x'});
    // Skip 2 bytes, a window of 8, base64 without its first decoded byte.
    EXPECT_EQ(readAll(chain.open("r:2:8:b:1:T:3:", &text)), std::string("\x01\x02\x03\x04\x05", 5));
    EXPECT_EQ(chain.getFormat(), 3);
    chain.clear();
    EXPECT_EQ(chain.getFormat(), 0);
}

TEST(SequenceChain, RefusesUnknownTokensAndBufferedUnsync)
{
    test::MemoryReader file(counting(100));
    SequenceChain chain;
    struct Case {
        const char* chain;
        const char* message;
    };
    for (const Case& c : {Case{"x:1:", "'x' geht erst recht nich"},
                          Case{"r:2:40:u:4:1:", "geht nich"},
                          Case{"r:2:40:q", "'q' geht erst recht nich"}}) {
        try {
            chain.open(c.chain, &file);
            ADD_FAILURE() << c.chain;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message) << c.chain;
        }
    }
}
