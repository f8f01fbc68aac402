/*
 * Feeds the header parser the same text in pieces of several sizes and compares the collected
 * fields, the done flag and the unread rest with a table. The parser hands its fields to a
 * collector through a callback, so each run gets a fresh collector and parser. A second test gives
 * a finished parser more input and expects it back untouched.
 */
#include "lib/media/upnp/http/HeaderParser.h"

#include <gtest/gtest.h>
#include <utility>
#include <vector>

#include "tests/lib/media/upnp/http/SplitFeeder.h"

namespace qrn { namespace media { namespace upnp { namespace http {
namespace {

class Collector : public HeaderConsumer {
public:
    void handleHeader(std::string name, std::string value) override { headers.emplace_back(name, value); }
    std::vector<std::pair<std::string, std::string>> headers;
};

typedef std::vector<std::pair<std::string, std::string>> Headers;

TEST(HeaderParserTest, LineTableGivesTheSameResultForEverySplit)
{
    // A folded line is dropped, a line without a colon or without a name gives no field, blanks
    // before a value go while those after it stay, and a lone CR vanishes. The F row has no empty
    // line, so it is never done.
    const struct { std::string head; bool done; Headers headers; std::string rest; } cases[] = {
        {"Host: a\r\nX-Y:  b c \r\n\r\nBODY", true, {{"Host", "a"}, {"X-Y", "b c "}}, "BODY"},
        {"A:\r\n\r\n", true, {{"A", ""}}, ""},
        {"A: 1\r\n folded\r\nB: 2\r\n\r\n", true, {{"A", "1"}, {"B", "2"}}, ""},
        {"no colon\r\nNoColon\r\nC: 3\r\n\r\n", true, {{"C", "3"}}, ""},
        {": empty name\r\nD: 4\n\n", true, {{"D", "4"}}, ""},
        {"Tab\tName: v\t\r\n\r\n", true, {{"Tab\tName", "v\t"}}, ""},
        {"E: a\rb\r\n\r\n", true, {{"E", "ab"}}, ""},
        {"\r\nafter", true, {}, "after"},
        {"F: 5\r\n", false, {{"F", "5"}}, ""},
        {"G: x:y\r\n\r\n", true, {{"G", "x:y"}}, ""},
    };
    for (const auto& c : cases) {
        // Size 1 also splits between CR and LF; the last size feeds the text whole.
        for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(7), c.head.size()}) {
            Collector collector;
            HeaderParser parser(collector);
            bool done = false;
            std::string rest = test::feedInPieces(parser, c.head, piece, done);
            EXPECT_EQ(c.done, done) << c.head << " piece " << piece;
            EXPECT_EQ(c.headers, collector.headers) << c.head << " piece " << piece;
            EXPECT_EQ(c.rest, rest) << c.head << " piece " << piece;
        }
    }
}

TEST(HeaderParserTest, FinishedParserConsumesNothing)
{
    Collector collector;
    HeaderParser parser(collector);
    std::string text = "\r\nX: 1\r\n";
    ConstCharView view(text.data(), static_cast<uint32_t>(text.size()));
    EXPECT_TRUE(parser.consume(view));
    // Of the 8 bytes the empty line takes 2, which leaves 6.
    EXPECT_EQ(6u, view.getSize());
    EXPECT_TRUE(parser.consume(view));
    EXPECT_EQ(6u, view.getSize());
    EXPECT_TRUE(collector.headers.empty());
}

}
}}}}
