/*
 * Checks the server side of HTTP without sockets: request heads are parsed from strings, the
 * processor turns them into response instances, and the response text is compared byte by byte or
 * by its start. One helper feeds a head in pieces of a chosen size, another runs a request through
 * the whole path and collects the answer. The tests cover parsing and its limits first, then the
 * choice of handler and error answers, and last ranges, HEAD and whether the connection stays
 * open.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/media/upnp/http/ErrorInstance.h"
#include "lib/media/upnp/http/Request.h"
#include "lib/media/upnp/http/RequestProcessor.h"
#include "lib/media/upnp/http/ResponseHead.h"
#include "lib/media/upnp/http/StringInstance.h"

namespace qrn { namespace media { namespace upnp { namespace http {
namespace {

// Parses text in pieces of pieceSize; returns the bytes left after the head.
std::string parseInPieces(Request& request, const std::string& text, size_t pieceSize, bool& done)
{
    done = false;
    size_t pos = 0;
    while (pos < text.size() && !done) {
        size_t n = std::min(pieceSize, text.size() - pos);
        ConstCharView view(text.data() + pos, static_cast<uint32_t>(n));
        done = request.parse(view);
        // parse shrinks the view by what it used. If 40 of 1000 bytes are left in the view, pos
        // moves on by 960, so after the loop it stands at the first byte that was not read.
        pos += n - view.getSize();
    }
    return text.substr(pos);
}

// Answers every request for its path with a StringInstance of the given body.
class PathHandler : public RequestHandler {
public:
    PathHandler(const std::string& path, const std::string& body) : m_Path(path), m_Body(body) {}
    RequestInstance* handleRequest(std::unique_ptr<Request>& request) override
    {
        // Null means that this handler does not want the request, and the processor goes on to the
        // next one.
        if (request->getPath() != m_Path) {
            return nullptr;
        }
        return new StringInstance(*request, "text/xml", m_Body);
    }

private:
    std::string m_Path;
    std::string m_Body;
};

// All the bytes of a response and whether the connection would stay open after it.
struct Answer {
    std::string text;
    bool keepAlive;
};

// Plays the part of the connection: parse the head, create the instance, report the end of the
// request, then fetch the response until a piece is empty. The order matters, since the instance
// is made from the parsed request.
Answer answer(RequestInstanceFactory& factory, const std::string& head)
{
    std::unique_ptr<Request> request(new Request);
    bool done = false;
    parseInPieces(*request, head, head.size(), done);
    EXPECT_TRUE(done) << head;
    // A handler gets the owning pointer by reference and may move the request out, so the request
    // is not used after this.
    std::unique_ptr<RequestInstance> instance(factory.createInstance(request));
    instance->handleEnd();
    Answer result{std::string(), instance->isKeepAlive()};
    // Stops a response that never ends from hanging the test. Ten calls allow nine pieces with
    // data and the empty one that ends them.
    for (int i = 0; i < 10; ++i) {
        ConstCharView piece = instance->getResponseData();
        if (piece.isEmpty()) {
            return result;
        }
        result.text.append(piece.getData(), piece.getSize());
    }
    ADD_FAILURE() << "the response never ended";
    return result;
}

TEST(RequestTest, RequestLineAndHeadersForEverySplit)
{
    // The method is turned to upper case while the path keeps its case. The two framing headers
    // are read into their own fields and then not found by getHeader, and of two equal names the
    // later value wins.
    const std::string head =
        "get /Dev/X HTTP/1.1\r\nHost: a\r\nContent-Length: 12\r\nTransfer-Encoding: Chunked\r\nx-a: 1\r\nX-A: 2\r\n\r\nBODY";
    for (size_t piece : {size_t(1), size_t(3), head.size()}) {
        Request request;
        bool done = false;
        EXPECT_EQ("BODY", parseInPieces(request, head, piece, done));
        EXPECT_TRUE(done);
        EXPECT_FALSE(request.isMalformed());
        EXPECT_EQ("GET", request.getMethod());
        EXPECT_EQ("/Dev/X", request.getPath());
        EXPECT_EQ("HTTP/1.1", request.getVersion());
        EXPECT_EQ(12u, request.getContentLength());
        EXPECT_TRUE(request.isChunked());
        // A lookup that fails must leave the caller's value alone: it is still "2" after two
        // misses.
        std::string value = "untouched";
        EXPECT_TRUE(request.getHeader("x-A", value));
        EXPECT_EQ("2", value);
        EXPECT_FALSE(request.getHeader("Content-Length", value));
        EXPECT_FALSE(request.getHeader("Missing", value));
        EXPECT_EQ("2", value);
    }
}

TEST(RequestTest, RequestLineTable)
{
    // A line without a version counts as HTTP/0.9 and ends the head at once, without an empty
    // line. A line found malformed keeps the default HTTP/1.0. The row with a zero byte gives its
    // length, 19, because a plain literal would end at that byte. Of two different lengths the
    // first, 7, is kept, and 4294967296 is 2 to the power of 32, which a 32-bit field would turn
    // into 0.
    const struct { std::string head; bool malformed; std::string method, path, version; uint64_t length; } cases[] = {
        {"GET /x\n", false, "GET", "/x", "HTTP/0.9", 0},
        {"GET  /x \r\n", false, "GET", "/x", "HTTP/0.9", 0},
        {"\r\nGET / HTTP/1.1\r\n\r\n", true, "", "", "HTTP/1.0", 0},
        {" GET / HTTP/1.1\r\n", true, "", "", "HTTP/1.0", 0},
        {"GET \n", true, "GET", "", "HTTP/1.0", 0},
        {std::string("GET /a\0b HTTP/1.1\r\n", 19), true, "GET", "/a", "HTTP/1.0", 0},
        // A length that cannot frame the body makes the head malformed; the
        // version stays, and the answer is 400.
        {"POST /c HTTP/1.1\r\nContent-Length: abc\r\n\r\n", true, "POST", "/c", "HTTP/1.1", 0},
        {"POST /c HTTP/1.1\r\nContent-Length: 7\r\nContent-Length: 8\r\n\r\n", true, "POST", "/c", "HTTP/1.1", 7},
        {"POST /c HTTP/1.1\r\nContent-Length: 4294967296\r\n\r\n", false, "POST", "/c", "HTTP/1.1", 4294967296ull},
    };
    for (const auto& c : cases) {
        Request request;
        bool done = false;
        // One byte at a time, so no row depends on a line arriving whole.
        parseInPieces(request, c.head, 1, done);
        EXPECT_TRUE(done) << c.head;
        EXPECT_EQ(c.malformed, request.isMalformed()) << c.head;
        EXPECT_EQ(c.method, request.getMethod()) << c.head;
        EXPECT_EQ(c.path, request.getPath()) << c.head;
        EXPECT_EQ(c.version, request.getVersion()) << c.head;
        EXPECT_EQ(c.length, request.getContentLength()) << c.head;
    }
}

TEST(RequestTest, HeadLimitsMakeTheRequestMalformedWithTheirStatus)
{
    RequestProcessor processor;
    // The run of letters alone is as long as the limit, so the line is over it with "GET /" in
    // front.
    const std::string longLine = "GET /" + std::string(Request::MAX_LINE, 'a') + " HTTP/1.1\r\n\r\n";
    std::string manyLines = "GET / HTTP/1.1\r\n";
    // The <= adds one line more than the limit allows.
    for (uint32_t i = 0; i <= Request::MAX_HEADER_LINES; ++i) {
        manyLines += "H" + std::to_string(i) + ": v\r\n";
    }
    manyLines += "\r\n";
    const std::string bigHead = "GET / HTTP/1.1\r\nX: " + std::string(Request::MAX_HEAD, 'v') + "\r\n\r\n";
    const struct { std::string head; std::string status; } cases[] = {
        {longLine, "414 URI Too Long"},
        {manyLines, "431 Request Header Fields Too Large"},
        {bigHead, "431 Request Header Fields Too Large"},
    };
    for (const auto& c : cases) {
        Request request;
        bool done = false;
        std::string rest = parseInPieces(request, c.head, 1000, done);
        EXPECT_TRUE(done);
        EXPECT_TRUE(request.isMalformed());
        EXPECT_EQ(c.status, request.getLimitStatus());
        // The rest is not empty because the parser gives up before the final empty line; it does
        // not read an oversized head to its end.
        EXPECT_FALSE(rest.empty()) << "parsing stops at the limit";
        Answer a = answer(processor, c.head);
        // The answer names HTTP/1.0 although each of these request lines says HTTP/1.1. A find
        // result of 0 means that the text starts with it.
        EXPECT_EQ(0u, a.text.find("HTTP/1.0 " + c.status + "\r\n")) << a.text.substr(0, 60);
        EXPECT_FALSE(a.keepAlive);
    }
    // Right at the limits the request is still read.
    std::string fits = "GET / HTTP/1.1\r\n";
    // With < the count is exactly the limit, one line fewer than in manyLines.
    for (uint32_t i = 0; i < Request::MAX_HEADER_LINES; ++i) {
        fits += "H" + std::to_string(i) + ": v\r\n";
    }
    Request request;
    bool done = false;
    parseInPieces(request, fits + "\r\n", 7, done);
    EXPECT_TRUE(done);
    EXPECT_FALSE(request.isMalformed());
}

TEST(RequestProcessorTest, ErrorAnswersAndHandlerOrder)
{
    // Without handlers, a well-formed request gets 501 and a malformed one 400. The body repeats
    // the status, "501 Not implemented", which is 19 bytes. The request without a version gets
    // this body alone, with no head.
    RequestProcessor processor;
    EXPECT_EQ("HTTP/1.1 501 Not implemented\r\nContent-Type: text/plain\r\nConnection: close\r\n"
              "Content-Length: 19\r\n\r\n501 Not implemented",
              answer(processor, "GET /a HTTP/1.1\r\n\r\n").text);
    EXPECT_EQ("HTTP/1.0 400 Bad Request\r\nContent-Type: text/plain\r\nConnection: close\r\n"
              "Content-Length: 15\r\n\r\n400 Bad Request",
              answer(processor, "\r\n").text);
    EXPECT_EQ("501 Not implemented", answer(processor, "GET /a\n").text);

    processor.addRequestHandler(new PathHandler("/a", "first"));
    // Handlers are asked in the order they were added, so this one is never reached for /a.
    processor.addRequestHandler(new PathHandler("/a", "second"));
    processor.addRequestHandler(new PathHandler("/b", "bee"));
    Answer a = answer(processor, "GET /a HTTP/1.1\r\n\r\n");
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/xml\r\n\r\nfirst", a.text);
    EXPECT_TRUE(a.keepAlive);
    EXPECT_NE(std::string::npos, answer(processor, "GET /b HTTP/1.1\r\n\r\n").text.find("\r\n\r\nbee"));
    // Paths are compared with their case, so /A finds no handler.
    EXPECT_EQ(0u, answer(processor, "GET /A HTTP/1.1\r\n\r\n").text.find("HTTP/1.1 501"));
    EXPECT_EQ(0u, answer(processor, "GET /a/ HTTP/1.1\r\n\r\n").text.find("HTTP/1.1 501")) << "paths match exactly";
}

TEST(StringInstanceTest, RangesHeadAndPersistence)
{
    std::string body;
    for (int i = 0; i < 1000; ++i) {
        // The repeating alphabet makes a wrong offset visible: byte 500 is "g", as 500 % 26 is 6.
        body += static_cast<char>('a' + i % 26);
    }
    RequestProcessor processor;
    processor.addRequestHandler(new PathHandler("/d", body));
    // An open end runs to byte 999, -100 means the last 100 bytes, and an end of 2000 is cut to
    // 999, which leaves 500 bytes. A start at 1000 lies just past the body and gives 416. Ranges
    // that are reversed, multiple, blank after the equals sign or too big for 64 bits are ignored,
    // and the whole body comes with 200, as it does for a range on POST.
    const struct { std::string extra; std::string method; std::string status; std::string range; size_t offset, count; } cases[] = {
        {"Range: bytes=0-99\r\n", "GET", "206 Partial Content", "bytes 0-99/1000", 0, 100},
        {"Range: bytes=900-\r\n", "GET", "206 Partial Content", "bytes 900-999/1000", 900, 100},
        {"Range: bytes=-100\r\n", "GET", "206 Partial Content", "bytes 900-999/1000", 900, 100},
        {"Range: bytes =500-2000\r\n", "GET", "206 Partial Content", "bytes 500-999/1000", 500, 500},
        {"Range: bytes=1000-\r\n", "GET", "416 Requested range not satisfiable", "bytes */1000", 0, 0},
        {"Range: bytes=5-3\r\n", "GET", "200 OK", "", 0, 1000},
        {"Range: bytes=0-1,5-6\r\n", "GET", "200 OK", "", 0, 1000},
        {"Range: bytes= 5-6\r\n", "GET", "200 OK", "", 0, 1000},
        {"Range: bytes=99999999999999999999-\r\n", "GET", "200 OK", "", 0, 1000},
        {"Range: bytes=0-99\r\n", "POST", "200 OK", "", 0, 1000},
        {"", "HEAD", "200 OK", "", 0, 0},
    };
    for (const auto& c : cases) {
        Answer a = answer(processor, c.method + " /d HTTP/1.1\r\n" + c.extra + "\r\n");
        std::string expected = "HTTP/1.1 " + c.status + "\r\n";
        // HEAD announces the length a GET would send.
        size_t announced = c.method == "HEAD" ? body.size() : c.count;
        expected += "Content-Length: " + std::to_string(announced) + "\r\n";
        if (!c.range.empty()) {
            expected += "Content-Range: " + c.range + "\r\n";
        }
        // A count of 0 makes the expected body empty, for HEAD as for 416.
        expected += "Content-Type: text/xml\r\n\r\n" + body.substr(c.offset, c.count);
        EXPECT_EQ(expected, a.text) << c.method << " " << c.extra;
    }

    // HTTP/1.1 stays open unless the client asks to close, in whatever case it writes the word.
    // HTTP/1.0 is closed even when keep-alive is asked for; that client is told so with a close
    // line, while one that sent no Connection header gets none.
    const struct { std::string head; bool keepAlive; bool closeLine; } persistence[] = {
        {"GET /d HTTP/1.1\r\n\r\n", true, false},
        {"GET /d HTTP/1.1\r\nConnection: CLOSE\r\n\r\n", false, true},
        {"GET /d HTTP/1.0\r\n\r\n", false, false},
        {"GET /d HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false, true},
    };
    for (const auto& p : persistence) {
        Answer a = answer(processor, p.head);
        EXPECT_EQ(p.keepAlive, a.keepAlive) << p.head;
        EXPECT_EQ(p.closeLine, a.text.find("Connection: close\r\n") != std::string::npos) << p.head;
    }
    // Without a version the answer is the bare body.
    Answer simple = answer(processor, "GET /d\n");
    EXPECT_EQ(body, simple.text);
    // Such an answer has no length, so closing the connection is what marks its end.
    EXPECT_FALSE(simple.keepAlive);
}

}
}}}}
