/*
 * Feeds chunked bodies to the decoder in pieces and compares the bytes that reach a sink with the
 * expected data. consume moves the caller's view past what it used and returns true once the
 * decoder is done, which covers both a complete body and a broken one; hasFailed and isFinished
 * tell these apart.
 */
#include "lib/media/upnp/http/ChunkedDecoder.h"

#include <gtest/gtest.h>

#include "tests/lib/media/upnp/http/SplitFeeder.h"

namespace qrn { namespace media { namespace upnp { namespace http {
namespace {

class Sink : public DataConsumer {
public:
    // Appends, because one chunk may arrive in several calls when the input is split.
    void handleData(ConstCharView data) override { bytes.append(data.getData(), data.getSize()); }
    std::string bytes;
};

TEST(ChunkedDecoderTest, BodyTableGivesTheSameResultForEverySplit)
{
    // done is also true for a broken body. The row of sixteen F digits is neither: it is within
    // the digit limit, and the decoder still waits for the line end.
    const struct { std::string body; bool done; bool failed; std::string data; std::string rest; } cases[] = {
        {"4\r\nWiki\r\n5;name=value\r\npedia\r\n0\r\nTrailer: x\r\n\r\nNEXT", true, false, "Wikipedia", "NEXT"},
        {"0\r\n\r\n", true, false, "", ""},
        {"0\n\n", true, false, "", ""},
        {"A\r\n0123456789\r\n0\r\n\r\n", true, false, "0123456789", ""},
        {"a \r\n0123456789\r\n00\r\n\r\n", true, false, "0123456789", ""},
        {" 3\r\nabc\r\n0 ; ext\r\n\r\n", true, false, "abc", ""},
        {"0000000000000003\r\nabc\r\n0\r\n\r\n", true, false, "abc", ""},
        // At most 16 digits in all, leading zeros counted.
        {"00000000000000003\r\nabc\r\n0\r\n\r\n", true, true, "", ""},
        {"0000000000000000000000000000000000000003\r\nabc\r\n", true, true, "", ""},
        {"3\r\nabc\r\n", false, false, "abc", ""},
        {"3\r\nab", false, false, "ab", ""},
        {"zz\r\n", true, true, "", ""},
        {"\r\n", true, true, "", ""},
        {";ext\r\n", true, true, "", ""},
        {"1 2\r\n", true, true, "", ""},
        {"3x\r\nabc", true, true, "", ""},
        {"10000000000000000\r\n", true, true, "", ""},
        {"FFFFFFFFFFFFFFFF", false, false, "", ""},
        {"2\r\nab\r\n-1\r\n", true, true, "ab", ""},
    };
    for (const auto& c : cases) {
        // The small pieces cut through size digits, line ends and chunk data, so the decoder must
        // carry its state from call to call.
        for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(7), c.body.size()}) {
            SCOPED_TRACE(c.body + " piece " + std::to_string(piece));
            Sink sink;
            ChunkedDecoder decoder(sink);
            bool done = false;
            std::string rest = test::feedInPieces(decoder, c.body, piece, done);
            EXPECT_EQ(c.done, done);
            EXPECT_EQ(c.failed, decoder.hasFailed());
            EXPECT_EQ(c.done && !c.failed, decoder.isFinished());
            EXPECT_EQ(c.data, sink.bytes);
            // What is left over after a failure is not compared; those rows just leave rest empty.
            if (!c.failed) {
                EXPECT_EQ(c.rest, rest);
            }
        }
    }
}

TEST(ChunkedDecoderTest, FinishedDecoderConsumesNothing)
{
    Sink sink;
    ChunkedDecoder decoder(sink);
    // The body takes the first 5 of 11 bytes. The other 6 look like another chunk and must stay in
    // the view, however often consume is called.
    std::string text = "0\r\n\r\n1\r\nx\r\n";
    ConstCharView view(text.data(), static_cast<uint32_t>(text.size()));
    EXPECT_TRUE(decoder.consume(view));
    EXPECT_EQ(6u, view.getSize());
    EXPECT_TRUE(decoder.consume(view));
    EXPECT_EQ(6u, view.getSize());
    EXPECT_EQ("", sink.bytes);
}

}
}}}}
