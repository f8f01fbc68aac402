/*
 * Feeds HTTP response heads to a Response through test::feedInPieces and checks what it made of
 * them. The feeder takes a piece size, reports through done that the Response has finished, and
 * returns the bytes left behind the head. A table covers status lines, lengths, ranges and
 * chunking under several piece sizes, as the result must not depend on how the bytes arrive. The
 * other tests look at the header map, at lengths that cannot be used and at both sides of the size
 * limit. A Response keeps its parsing state, so each run starts with a new one.
 */
#include "lib/media/upnp/http/Response.h"

#include <gtest/gtest.h>

#include "tests/lib/media/upnp/http/SplitFeeder.h"

namespace qrn { namespace media { namespace upnp { namespace http {
namespace {

// One text to feed and what the Response must report after it. Where hasLength or hasRange is
// false, the numbers that go with it are expected to be 0.
struct HeadCase {
    std::string text;
    bool complete;
    uint16_t status;
    bool hasLength;
    uint64_t length;
    bool hasRange;
    uint64_t rangeStart, rangeLength, rangeTotal;
    bool chunked;
    std::string rest;
};

// A range includes both ends, so 0-0 has length 1 and 5-9 has length 5. One that ends before it
// starts, or reaches the total (0-100 of 100), still counts as present but with all its numbers 0.
// 18446744073709551616 is 2^64, one more than uint64_t holds, so no length is reported. In the 2x0
// row the x ends the head with status 200, and the rest starts at the 0 behind it. An unfinished
// head shows what was read so far, such as status 20.
const HeadCase kHeads[] = {
    {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-0/1234\r\n\r\nX", true, 206, false, 0, true, 0, 1, 1234,
     false, "X"},
    {"HTTP/1.1 200 OK\r\ncontent-length: 42\r\n\r\n", true, 200, true, 42, false, 0, 0, 0, false, ""},
    {"HTTP/1.1 200 OK\r\nContent-Length: 4x\r\n\r\n", true, 200, false, 0, false, 0, 0, 0, false, ""},
    {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n", true, 200, false, 0, false, 0, 0, 0, false, ""},
    {"HTTP/1.1 200 OK\r\ntransfer-encoding: CHUNKED\r\n\r\n", true, 200, false, 0, false, 0, 0, 0, true, ""},
    {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", true, 200, false, 0, false, 0, 0, 0, false, ""},
    {"HTTP/1.1 206 P\r\nContent-Range: bytes 9-3/100\r\n\r\n", true, 206, false, 0, true, 0, 0, 0, false, ""},
    {"HTTP/1.1 206 P\r\nContent-Range: bytes 0-99/100\r\n\r\n", true, 206, false, 0, true, 0, 100, 100, false, ""},
    {"HTTP/1.1 206 P\r\nContent-Range: bytes 0-100/100\r\n\r\n", true, 206, false, 0, true, 0, 0, 0, false, ""},
    {"HTTP/1.1 206 P\r\nContent-Range: bytes 0-9/*\r\n\r\n", true, 206, false, 0, false, 0, 0, 0, false, ""},
    {"HTTP/1.1 206 P\r\nContent-Range: Bytes 0-9/10\r\n\r\n", true, 206, false, 0, false, 0, 0, 0, false, ""},
    {"HTTP/1.1 206 P\r\nContent-Range:  bytes  5 - 9 / 10\r\n\r\n", true, 206, false, 0, true, 5, 5, 10, false, ""},
    {"HTTP/1.1 206 P\r\nContent-Range: bytes 5-9/10x\r\n\r\n", true, 206, false, 0, true, 5, 5, 10, false, ""},
    {"HTTP/1.1 206 P\r\nContent-Range: bytes -9/10\r\n\r\n", true, 206, false, 0, false, 0, 0, 0, false, ""},
    {"HTTP/1.1 206 P\r\nContent-Range: bytes 5-9\r\n\r\n", true, 206, false, 0, false, 0, 0, 0, false, ""},
    {"HTTP/1.1 404\r\n\r\n", true, 404, false, 0, false, 0, 0, 0, false, ""},
    {"HTTP/1.1 404\nContent-Length: 2\n\nab", true, 404, true, 2, false, 0, 0, 0, false, "ab"},
    {"HTTP/1.1 \r\n\r\n", true, 200, false, 0, false, 0, 0, 0, false, "\n\r\n"},
    {"HTTP/1.1   301 Moved\r\nLocation: /x\r\n\r\n", true, 301, false, 0, false, 0, 0, 0, false, ""},
    {"\nHTTP/1.1 404 Not Found\r\n\r\n", true, 200, false, 0, false, 0, 0, 0, false, "HTTP/1.1 404 Not Found\r\n\r\n"},
    {"\r\nX", true, 200, false, 0, false, 0, 0, 0, false, "\nX"},
    {"HTTP/1.1 2x0 OK\r\n\r\n", true, 200, false, 0, false, 0, 0, 0, false, "0 OK\r\n\r\n"},
    {"ICY 200 OK\r\n\r\nmp3", true, 200, false, 0, false, 0, 0, 0, false, "mp3"},
    {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", false, 200, true, 5, false, 0, 0, 0, false, ""},
    {"HTTP/1.1 20", false, 20, false, 0, false, 0, 0, 0, false, ""},
};

void expectHead(const HeadCase& c, const Response& response, bool done, const std::string& rest, size_t piece)
{
    // All rows share these checks, so a failure has to name its text and piece size.
    SCOPED_TRACE(c.text + " piece " + std::to_string(piece));
    EXPECT_EQ(c.complete, done);
    EXPECT_EQ(c.complete, response.isComplete());
    EXPECT_EQ(c.status, response.getStatusCode());
    EXPECT_EQ(c.hasLength, response.hasContentLength());
    EXPECT_EQ(c.length, response.getContentLength());
    EXPECT_EQ(c.hasRange, response.hasContentRange());
    EXPECT_EQ(c.rangeStart, response.getRangeStart());
    EXPECT_EQ(c.rangeLength, response.getRangeLength());
    EXPECT_EQ(c.rangeTotal, response.getRangeTotal());
    EXPECT_EQ(c.chunked, response.isChunked());
    EXPECT_EQ(c.rest, rest);
}

TEST(ResponseTest, HeadTableGivesTheSameResultForEverySplit)
{
    for (const HeadCase& c : kHeads) {
        // Size 1 puts a cut between any two bytes, also inside a CR LF pair; the text's own size
        // delivers it in one go.
        for (size_t piece : {size_t(1), size_t(2), size_t(5), size_t(13), c.text.size()}) {
            Response response;
            bool done = false;
            std::string rest = test::feedInPieces(response, c.text, piece, done);
            expectHead(c, response, done, rest, piece);
        }
    }
}

TEST(ResponseTest, HeaderMapIsCaseInsensitiveAndKeepsTheLaterValue)
{
    std::string text = "HTTP/1.1 200 OK\r\nLocation: /a\r\nlocation: /b\r\nContent-Length: 3\r\n\r\n";
    Response response;
    bool done = false;
    test::feedInPieces(response, text, text.size(), done);
    ASSERT_TRUE(done);
    std::string value = "untouched";
    EXPECT_TRUE(response.getHeader("LoCaTiOn", value));
    EXPECT_EQ("/b", value);
    // Set again so that a failed lookup that wrote to value would show.
    value = "untouched";
    // Content-Length was in the head, but it is reported through getContentLength and not found in
    // the map.
    EXPECT_FALSE(response.getHeader("Content-Length", value));
    EXPECT_FALSE(response.getHeader("Content-Type", value));
    EXPECT_EQ("untouched", value);
    EXPECT_EQ("HTTP/1.1", response.getVersion());
}

TEST(ResponseTest, ALengthThatCannotFrameTheBodyMarksTheResponse)
{
    // Repeating the same length is accepted and a missing one is no error; a sign, trailing
    // letters, overflow or two different values are bad.
    const struct { std::string lengths; bool bad; } cases[] = {
        {"Content-Length: 12\r\n", false},
        {"Content-Length: 12\r\ncontent-length: 12\r\n", false},
        {"", false},
        {"Content-Length: -1\r\n", true},
        {"Content-Length: 4x\r\n", true},
        {"Content-Length: 99999999999999999999999\r\n", true},
        {"Content-Length: 12\r\nContent-Length: 13\r\n", true},
    };
    for (const auto& c : cases) {
        std::string text = "HTTP/1.1 200 OK\r\n" + c.lengths + "\r\n";
        Response response;
        bool done = false;
        test::feedInPieces(response, text, text.size(), done);
        // A bad length does not stop the parsing: the head still completes and only the flag
        // tells.
        EXPECT_TRUE(done);
        EXPECT_EQ(c.bad, response.hasBadContentLength()) << c.lengths;
    }
}

TEST(ResponseTest, HeadBeyondTheLimitIsGivenUp)
{
    std::string text = "HTTP/1.1 200 OK\r\n";
    // Stops 1 to 52 bytes past the limit, as each filler line has 52 bytes. No blank line follows,
    // so only the limit can finish the head.
    while (text.size() <= Response::maxHeadSize) {
        text += "X-Filler: 0123456789012345678901234567890123456789\r\n";
    }
    for (size_t piece : {size_t(2048), text.size()}) {
        Response response;
        bool done = false;
        test::feedInPieces(response, text, piece, done);
        EXPECT_TRUE(done);
        EXPECT_TRUE(response.isTooLarge());
        EXPECT_FALSE(response.isMalformed());
    }
    // A head that ends beyond the limit, also in the piece that crosses it.
    for (size_t piece : {size_t(2048), size_t(Response::maxHeadSize), text.size() + 2}) {
        Response response;
        bool done = false;
        // With a piece of text.size() + 2 the blank line arrives together with the excess, and
        // finding the end must not hide that the head is too long.
        test::feedInPieces(response, text + "\r\n", piece, done);
        EXPECT_TRUE(done) << piece;
        EXPECT_TRUE(response.isTooLarge()) << piece;
    }
    // A long status line counts as well.
    Response response;
    std::string endless = "HTTP/1.1 200 " + std::string(Response::maxHeadSize + 10, 'x');
    bool done = false;
    test::feedInPieces(response, endless, 1000, done);
    EXPECT_TRUE(done);
    EXPECT_TRUE(response.isTooLarge());
}

TEST(ResponseTest, HeadJustBelowTheLimitIsAccepted)
{
    std::string head = "HTTP/1.1 200 OK\r\nX: ";
    // The 4 bytes kept back are for the closing CR LF CR LF: 20 bytes so far, maxHeadSize - 24 of
    // filler and 4 more give exactly maxHeadSize, which is still allowed.
    head += std::string(Response::maxHeadSize - head.size() - 4, 'v');
    head += "\r\n\r\n";
    ASSERT_EQ(Response::maxHeadSize, head.size());
    Response response;
    bool done = false;
    // The body follows directly; its bytes must not count towards the head's limit.
    std::string rest = test::feedInPieces(response, head + "body", 2048, done);
    EXPECT_TRUE(done);
    EXPECT_FALSE(response.isTooLarge());
    EXPECT_EQ("body", rest);
}

}
}}}}
