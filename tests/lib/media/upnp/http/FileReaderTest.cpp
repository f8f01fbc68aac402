#include "lib/media/upnp/http/FileReader.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "common/errors/Error.h"
#include "lib/media/demux/IOError.h"
#include "lib/media/demux/LocatorBuilder.h"
#include "lib/media/demux/ReadAbort.h"
#include "lib/media/upnp/http/Client.h"
#include "tests/lib/media/upnp/http/ScriptedServer.h"

namespace qrn { namespace media { namespace upnp { namespace http {
namespace {

using qrn::media::demux::ByteBuffer;
using qrn::media::demux::IOError;
using test::ScriptedServer;
using test::makeReply;

std::string readerContent(size_t size)
{
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        content[i] = static_cast<char>(i * 31 + i / 251);
    }
    return content;
}

class FileReaderTest : public ::testing::Test {
protected:
    FileReaderTest() : m_Content(readerContent(5000)) {}
    void SetUp() override { m_Client.start(); }
    void TearDown() override { m_Client.stop(); }

    std::string read(FileReader& reader, int64_t position, uint32_t size)
    {
        std::string buffer(size, '\0');
        uint32_t n = reader.read(position, &buffer[0], size);
        return buffer.substr(0, n);
    }
    ScriptedServer::Reply ranges(const ScriptedServer::Request& request)
    {
        return test::serveRanges(m_Content, request);
    }
    // The answer to the request cut after `bodyBytes` of its body, the
    // connection closed.
    ScriptedServer::Reply cutAfter(const ScriptedServer::Request& request, size_t bodyBytes)
    {
        ScriptedServer::Reply reply = ranges(request);
        reply.bytes.resize(reply.bytes.find("\r\n\r\n") + 4 + bodyBytes);
        reply.close = true;
        return reply;
    }

    std::string m_Content;
    Client m_Client;
};

// The first response, asked at construction from the start to the end,
// tells the size and serves the reads that follow it, also one back to
// bytes it held.
TEST_F(FileReaderTest, FirstResponseGivesTheSizeAndReadsStopAtTheEnd)
{
    ScriptedServer server([&](const ScriptedServer::Request& r) { return ranges(r); });
    FileReader reader(&m_Client, server.getUrl("/music/a.mp3"));
    EXPECT_EQ(5000, reader.getSize());
    EXPECT_TRUE(m_Content.substr(0, 4000) == read(reader, 0, 4000));
    EXPECT_TRUE(m_Content.substr(4000, 1000) == read(reader, 4000, 4096));
    auto requests = server.getRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_NE(std::string::npos, requests[0].head.find("GET /music/a.mp3 HTTP/1.1\r\n"));
    EXPECT_NE(std::string::npos, requests[0].head.find("Range: bytes=0-\r\n"));
    // At and beyond the end: 0 bytes and no request.
    EXPECT_EQ("", read(reader, 5000, 10));
    EXPECT_EQ("", read(reader, 7000, 10));
    EXPECT_EQ("", read(reader, 10, 0));
    EXPECT_EQ(1u, server.getRequests().size());
    // Back to the start, which the buffer still holds.
    EXPECT_TRUE(m_Content.substr(0, 4096) == read(reader, 0, 4096));
    EXPECT_EQ(1u, server.getRequests().size());
    qrn::media::demux::LocatorBuilder builder;
    builder.reset("old");
    EXPECT_TRUE(reader.describe(builder));
    EXPECT_EQ("", builder.getText());
}

// Sequential reads of any size come from one response; only a seek outside
// the read-ahead asks again.
TEST_F(FileReaderTest, SequentialReadsShareOneResponse)
{
    m_Content = readerContent(3 * FileReader::ReadAheadSize + 12345);
    ScriptedServer server([&](const ScriptedServer::Request& r) { return ranges(r); });
    FileReader reader(&m_Client, server.getUrl("/f"));
    ASSERT_EQ(static_cast<int64_t>(m_Content.size()), reader.getSize());
    std::string all;
    for (uint32_t size : {1u, 4096u, 3u, 1048576u, 70000u}) {
        all += read(reader, static_cast<int64_t>(all.size()), size);
    }
    while (all.size() < m_Content.size()) {
        std::string piece = read(reader, static_cast<int64_t>(all.size()), 4096);
        ASSERT_FALSE(piece.empty());
        all += piece;
    }
    EXPECT_TRUE(all == m_Content);
    EXPECT_EQ(1u, reader.getRequestCount());
    EXPECT_EQ(1u, server.getRequests().size());
    // A backward seek, and a forward one beyond what was read ahead.
    EXPECT_EQ(m_Content.substr(100, 10), read(reader, 100, 10));
    EXPECT_EQ(m_Content.substr(2500000, 10), read(reader, 2500000, 10));
    EXPECT_EQ(m_Content.substr(2500010, 10), read(reader, 2500010, 10));
    ASSERT_EQ(3u, server.getRequests().size());
    EXPECT_NE(std::string::npos, server.getRequests()[2].head.find("Range: bytes=2500000-\r\n"));
}

TEST_F(FileReaderTest, ServerWithoutRangesIsReadOnceFrontToBack)
{
    m_Content = readerContent(2 * FileReader::ReadAheadSize + 777);
    ScriptedServer server([&](const ScriptedServer::Request&) {
        ScriptedServer::Reply reply;
        reply.bytes = makeReply("200 OK", "Content-Length: " + std::to_string(m_Content.size()) + "\r\n", m_Content);
        return reply;
    });
    FileReader reader(&m_Client, server.getUrl("/f"));
    EXPECT_EQ(static_cast<int64_t>(m_Content.size()), reader.getSize());
    std::string all;
    for (int64_t pos = 0; pos < 300000; pos += 1024) {
        all += read(reader, pos, 1024);
    }
    // A forward seek drops the bytes up to the new position.
    all.resize(600000, '\0');
    std::string rest;
    for (int64_t pos = 600000; pos < static_cast<int64_t>(m_Content.size()); pos += 65536) {
        rest += read(reader, pos, 65536);
    }
    EXPECT_TRUE(m_Content.substr(0, 300000) == all.substr(0, 300000));
    EXPECT_TRUE(m_Content.substr(600000) == rest);
    EXPECT_EQ("", read(reader, static_cast<int64_t>(m_Content.size()), 1024));
    // One response for the whole file.
    EXPECT_EQ(1u, server.getRequests().size());
    // Only a backward seek opens the file again.
    EXPECT_EQ(m_Content.substr(10, 20), read(reader, 10, 20));
    EXPECT_EQ(2u, server.getRequests().size());
}

TEST_F(FileReaderTest, SmallPiecesAreCopiedContiguously)
{
    ScriptedServer server([&](const ScriptedServer::Request& r) {
        ScriptedServer::Reply reply = ranges(r);
        reply.pieceSize = 97;
        return reply;
    });
    FileReader reader(&m_Client, server.getUrl("/f"));
    EXPECT_EQ(m_Content.substr(100, 3000), read(reader, 100, 3000));
}

TEST_F(FileReaderTest, ErrorAnswerOfAReadThrows)
{
    std::atomic<int> count(0);
    ScriptedServer server([&](const ScriptedServer::Request& r) {
        if (++count == 1) {
            return cutAfter(r, 1000);
        }
        ScriptedServer::Reply reply;
        reply.bytes = makeReply("404 Not Found", "Content-Length: 0\r\n", "");
        return reply;
    });
    FileReader reader(&m_Client, server.getUrl("/f"));
    ASSERT_EQ(5000, reader.getSize());
    std::string buffer(100, '\0');
    try {
        reader.read(2000, &buffer[0], 100);
        FAIL() << "no exception";
    } catch (const IOError& e) {
        EXPECT_STREQ("HttpReader::waitForReadData: got no data and no end of file yet", e.what());
    }
}

TEST_F(FileReaderTest, BytesAreNeverPlacedAtTheWrongOffset)
{
    // The server answers every read with a range that starts 100 bytes late.
    std::atomic<int> count(0);
    ScriptedServer server([&](const ScriptedServer::Request& r) {
        if (++count == 1) {
            return cutAfter(r, 500);
        }
        ScriptedServer::Reply reply;
        reply.bytes = makeReply("206 P", "Content-Range: bytes 1100-1199/5000\r\n", m_Content.substr(1100, 100));
        return reply;
    });
    FileReader reader(&m_Client, server.getUrl("/f"));
    std::string buffer(200, '\0');
    EXPECT_THROW(reader.read(1000, &buffer[0], 200), IOError);
}

TEST_F(FileReaderTest, DisagreeingRangeAndLengthDoNotSpoilTheNextRead)
{
    // After a first answer cut short, the server sends the range it claims
    // but says the whole file follows, and then sends more: those bytes
    // must not become the next answer.
    std::atomic<int> count(0);
    ScriptedServer server([&](const ScriptedServer::Request& r) {
        if (++count == 1) {
            return cutAfter(r, 1000);
        }
        ScriptedServer::Reply reply = ranges(r);
        size_t at = reply.bytes.find("Content-Length: ");
        reply.bytes.replace(at, reply.bytes.find("\r\n", at) - at, "Content-Length: 5000");
        reply.bytes += "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nBAD";
        return reply;
    });
    FileReader reader(&m_Client, server.getUrl("/f"));
    EXPECT_EQ(m_Content.substr(0, 100), read(reader, 0, 100));
    EXPECT_EQ(m_Content.substr(2000, 100), read(reader, 2000, 100));
    EXPECT_EQ(m_Content.substr(1500, 100), read(reader, 1500, 100));
    EXPECT_EQ(3, server.getConnectionCount());
}

// A seek beyond the buffer asks again, and that answer is cut 500 bytes
// before its end.
TEST_F(FileReaderTest, ConnectionCutDuringAReadGivesWhatArrivedAndAsksAgainThere)
{
    m_Content = readerContent(2000000);
    std::atomic<int> count(0);
    ScriptedServer server([&](const ScriptedServer::Request& r) {
        ScriptedServer::Reply reply = ranges(r);
        if (++count == 2) {
            reply.bytes.resize(reply.bytes.size() - 500);
            reply.close = true;
        }
        return reply;
    });
    FileReader reader(&m_Client, server.getUrl("/f"));
    EXPECT_EQ(m_Content.substr(0, 100), read(reader, 0, 100));
    const std::string cut = read(reader, 1900000, 100000);
    EXPECT_TRUE(m_Content.substr(1900000, 99500) == cut) << cut.size() << " bytes";
    EXPECT_TRUE(m_Content.substr(1999500, 500) == read(reader, 1999500, 1000));
    ASSERT_EQ(3u, server.getRequests().size());
    EXPECT_NE(std::string::npos, server.getRequests()[2].head.find("Range: bytes=1999500-\r\n"));
}

TEST_F(FileReaderTest, DestroyingDuringAReadCancelsIt)
{
    std::atomic<int> count(0);
    ScriptedServer server([&](const ScriptedServer::Request& r) {
        ScriptedServer::Reply reply = ranges(r);
        if (++count == 1) {
            // Head and a little data, then nothing until the test ends.
            reply.bytes.resize(reply.bytes.find("\r\n\r\n") + 14);
        }
        return reply;
    });
    std::string buffer(4000, '\0');
    {
        FileReader reader(&m_Client, server.getUrl("/f"));
        ByteBuffer view(reinterpret_cast<uint8_t*>(&buffer[0]), 4000);
        reader.startRead(0, view);
        EXPECT_EQ(10u, reader.waitForReadData(10));
        EXPECT_TRUE(reader.isReading());
        EXPECT_EQ(10u, reader.getValidBytes());
    }
    EXPECT_EQ(m_Content.substr(0, 10), buffer.substr(0, 10));
    // The client goes on serving other readers afterwards.
    FileReader next(&m_Client, server.getUrl("/f"));
    EXPECT_EQ(m_Content.substr(20, 30), read(next, 20, 30));
}

// A server that drips its answer (200 and a length, no ranges), byte by
// byte: the construction waits for the head, a read for the bytes it asks.
// An abort from another thread ends either wait at once and fails every
// later read; a reader made while the abort holds fails without a request,
// and after a reset the server is asked again.
TEST_F(FileReaderTest, AnAbortEndsAWaitOnADrippingServerAtOnce)
{
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: 100000\r\n\r\n";
    // The head drips too, or comes at once and only the body drips.
    for (bool inProbe : {true, false}) {
        SCOPED_TRACE(inProbe ? "abort while the head drips" : "abort during a read");
        ScriptedServer server([&](const ScriptedServer::Request&) {
            ScriptedServer::Reply drip;
            drip.bytes = head + std::string(100000, 'x');
            drip.firstPiece = inProbe ? 0 : head.size();
            drip.pieceSize = 1;
            drip.pauseMs = 100;
            return drip;
        });
        qrn::media::demux::ReadAbort readAbort;
        // Taken before the stopper starts its 300 ms: the wait can end no
        // earlier than that.
        const auto start = std::chrono::steady_clock::now();
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            readAbort.abort();
        });
        try {
            FileReader reader(&m_Client, server.getUrl("/drip.mp3"), &readAbort);
            EXPECT_FALSE(inProbe) << "the construction returned without the head";
            EXPECT_EQ(100000, reader.getSize());
            std::string buffer(8192, '\0');
            EXPECT_THROW(reader.read(0, &buffer[0], 8192), IOError);
            EXPECT_THROW(reader.read(500, &buffer[0], 10), IOError);
        } catch (const IOError&) {
            EXPECT_TRUE(inProbe);
        }
        const auto took = std::chrono::steady_clock::now() - start;
        stopper.join();
        EXPECT_GE(took, std::chrono::milliseconds(300));
        EXPECT_LT(took, std::chrono::milliseconds(800));
        // A head that came is an answer; reads that failed are none.
        EXPECT_EQ(inProbe ? 0u : 1u, readAbort.getAnswers());
        const size_t asked = server.getRequests().size();
        EXPECT_THROW(FileReader(&m_Client, server.getUrl("/drip.mp3"), &readAbort), IOError);
        EXPECT_EQ(asked, server.getRequests().size());
        readAbort.reset();
        if (!inProbe) {
            FileReader again(&m_Client, server.getUrl("/drip.mp3"), &readAbort);
            EXPECT_EQ(100000, again.getSize());
            EXPECT_EQ(asked + 1, server.getRequests().size());
        }
    }
}

// A server that sends each head at once and its body only later, as one
// slow to answer every request does: the construction returns with the
// head, the reads are served from that same answer once its body comes,
// and the ReadAbort counts the head and each read served, so that the job's
// owner sees the server answer.
TEST_F(FileReaderTest, ASlowServerIsAskedOnceAndItsAnswersAreCounted)
{
    ScriptedServer server([&](const ScriptedServer::Request& r) {
        ScriptedServer::Reply reply = ranges(r);
        reply.firstPiece = reply.bytes.find("\r\n\r\n") + 4;
        reply.pieceSize = reply.bytes.size();
        reply.pauseMs = 300;
        return reply;
    });
    qrn::media::demux::ReadAbort readAbort;
    FileReader reader(&m_Client, server.getUrl("/slow.mp3"), &readAbort);
    EXPECT_EQ(5000, reader.getSize());
    EXPECT_EQ(1u, readAbort.getAnswers());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_Content.substr(0, 10), read(reader, 0, 10));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150)) << "the body came later";
    EXPECT_EQ(2u, readAbort.getAnswers());
    EXPECT_EQ(m_Content.substr(10, 4000), read(reader, 10, 4000));
    EXPECT_EQ(3u, readAbort.getAnswers());
    EXPECT_EQ(1u, server.getRequests().size());
}

TEST_F(FileReaderTest, StoppedClientMakesReadsFail)
{
    ScriptedServer server([&](const ScriptedServer::Request& r) { return cutAfter(r, 1000); });
    FileReader reader(&m_Client, server.getUrl("/f"));
    EXPECT_EQ(m_Content.substr(0, 1000), read(reader, 0, 1000));
    m_Client.stop();
    std::string buffer(10, '\0');
    EXPECT_THROW(reader.read(2000, &buffer[0], 10), IOError);
}

// An http URL without a port means port 80 (URLTest); no other scheme's.
TEST_F(FileReaderTest, UnusableAddressesAreRefused)
{
    for (const char* url : {"http://server.local:8200/x", "https://10.0.0.1/x", "/x", "http://10.0.0.1:0/x",
                            "http://10.0.0.1:/x"}) {
        EXPECT_THROW(FileReader(&m_Client, url), qrn::common::errors::Error) << url;
    }
}

TEST_F(FileReaderTest, FailedProbeLeavesAnEmptyFile)
{
    ScriptedServer server(
        test::answerWith(makeReply("302 Found", "Location: http://10.0.0.1:80/y\r\nContent-Length: 0\r\n", "")));
    FileReader reader(&m_Client, server.getUrl("/f"));
    EXPECT_EQ(0, reader.getSize());
    EXPECT_EQ("", read(reader, 0, 10));
    EXPECT_EQ(1u, server.getRequests().size());
}

TEST_F(FileReaderTest, StreamWithoutLengthIsReadUntilItEnds)
{
    ScriptedServer server(test::answerWith(makeReply("200 OK", "Transfer-Encoding: chunked\r\n",
                                                     "3e8\r\n" + m_Content.substr(0, 1000) + "\r\n0\r\n\r\n")));
    FileReader reader(&m_Client, server.getUrl("/live"));
    EXPECT_EQ(0, reader.getSize());
    EXPECT_EQ(m_Content.substr(500, 400), read(reader, 500, 400));
    EXPECT_EQ(m_Content.substr(900, 100), read(reader, 900, 400));
    EXPECT_EQ("", read(reader, 1000, 400));
}

}
}}}}
