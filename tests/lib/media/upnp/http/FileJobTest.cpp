/*
 * Runs FileJob objects through a Client against a ScriptedServer whose answers each test lays
 * down, and compares what the listener was told with what the answer should lead to. The job's
 * calls arrive in a RecordingListener, which keeps body bytes in its own list and writes the other
 * calls to a JobJournal. A test posts a job, waits on the journal for its final call, and then
 * looks at the bytes, the events, the log and the requests the server received.
 */
#include "lib/media/upnp/http/FileJob.h"

#include <gtest/gtest.h>
#include <mutex>

#include "lib/media/upnp/http/Client.h"
#include "lib/media/upnp/http/Response.h"
#include "tests/lib/media/upnp/http/LogCapture.h"
#include "tests/lib/media/upnp/http/RecordingJob.h"
#include "tests/lib/media/upnp/http/ScriptedServer.h"

namespace qrn { namespace media { namespace upnp { namespace http {
namespace {

using test::JobJournal;
using test::LogCapture;
using test::ScriptedServer;
using test::makeReply;

// Records the listener calls; data pieces are kept with their offsets.
class RecordingListener : public FileJob::Listener {
public:
    explicit RecordingListener(JobJournal& journal) : m_Journal(journal) {}

    void handleData(FileJob*, uint64_t offset, ConstCharView data) override
    {
        // An empty delivery must not open a run, or the tests that expect getPieces() to be empty
        // would see an entry without bytes.
        if (data.isEmpty()) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Bytes extend the last run only if they start exactly where it ends: a run at 1000
        // holding 700 bytes goes on at 1700. A gap, an overlap or a repeat starts a new run, so
        // comparing with a single expected piece also checks order and continuity.
        if (m_Pieces.empty() || m_Pieces.back().first + m_Pieces.back().second.size() != offset) {
            m_Pieces.emplace_back(offset, std::string());
        }
        m_Pieces.back().second.append(data.getData(), data.getSize());
    }
    // The calls that pass true are the ones that close a job's expected event list. The entry from
    // handleErrorResponse precedes them and goes in without the flag.
    void handleEnd(FileJob*) override { m_Journal.add("end", true); }
    void handleFailure(FileJob*) override { m_Journal.add("failure", true); }
    void handleAbort(FileJob*) override { m_Journal.add("abort", true); }
    void handleRedirect(FileJob*, const std::string& location) override
    {
        m_Journal.add("redirect " + location, true);
    }
    // Successful answers come through here too: the tests expect kind 1 for 200 and 206, 0 for
    // 302, and 2 for an answer that ends in failure.
    void handleErrorResponse(FileJob*, const Response& response, int kind) override
    {
        m_Journal.add("kind " + std::to_string(kind) + " status " + std::to_string(response.getStatusCode()));
    }

    // Contiguous runs of received bytes: (file offset, bytes).
    std::vector<std::pair<uint64_t, std::string>> getPieces()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Pieces;
    }

private:
    JobJournal& m_Journal;
    std::mutex m_Mutex;
    std::vector<std::pair<uint64_t, std::string>> m_Pieces;
};

// The i / 26 term shifts each row of 26 letters by one, so index 0 gives 'a' but index 26 gives
// 'b'. The pattern repeats only after 676 bytes, which makes data delivered under a wrong offset
// show up in a comparison.
std::string makeContent(size_t size)
{
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        content[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    }
    return content;
}

class FileJobTest : public ::testing::Test {
protected:
    FileJobTest() : m_Content(makeContent(5000)), m_Listener(m_Journal), m_Log("qrn.media.http.FileJob") {}
    void SetUp() override { m_Client.start(); }
    // Runs after the test body, when its local servers and listeners are already gone. A job with
    // a local listener must therefore have made its last call before that scope ends.
    void TearDown() override { m_Client.stop(); }

    // A length of 0 means no setRange call, so the whole file is asked for. The range is set
    // before posting because the job may run from then on. A failed ASSERT leaves only this
    // helper, and the calling test continues.
    void fetch(ScriptedServer& server, uint64_t first, uint64_t length, const std::string& path = "/f")
    {
        FileJob* job = new FileJob(server.getAddress(), path, &m_Listener);
        if (length != 0) {
            job->setRange(first, length);
        }
        m_Client.postNewJob(job);
        ASSERT_TRUE(m_Journal.waitForFinals(1));
    }
    std::vector<std::pair<uint64_t, std::string>> expected(uint64_t first, uint64_t length)
    {
        return {{first, m_Content.substr(first, length)}};
    }

    std::string m_Content;
    JobJournal m_Journal;
    RecordingListener m_Listener;
    LogCapture m_Log;
    // Declared last, so it is destroyed before the listener and the journal that its jobs report
    // to.
    Client m_Client;
};

TEST_F(FileJobTest, ExactRangeIsDeliveredWithoutNote)
{
    ScriptedServer server([&](const ScriptedServer::Request& r) { return test::serveRanges(m_Content, r); });
    fetch(server, 1000, 1000);
    EXPECT_EQ(expected(1000, 1000), m_Listener.getPieces());
    EXPECT_EQ((std::vector<std::string>{"kind 1 status 206", "end"}), m_Journal.events);
    EXPECT_TRUE(m_Log.getLines().empty());
    ASSERT_EQ(1u, server.getRequests().size());
    // The last position is inclusive: 1000 + 1000 - 1 = 1999. The whole head is compared, so any
    // additional header fails the test.
    EXPECT_EQ("GET /f HTTP/1.1\r\nHost: " + server.getAddress().toString() + "\r\nRange: bytes=1000-1999\r\n\r\n",
              server.getRequests()[0].head);
}

TEST_F(FileJobTest, WholeFileAnswerToARangeRequestIsCutToTheRange)
{
    ScriptedServer server([&](const ScriptedServer::Request&) {
        ScriptedServer::Reply reply;
        reply.bytes = makeReply("200 OK", "Content-Length: 5000\r\n", m_Content);
        // With pieces of 700 bytes, the 1000 wanted bytes cannot arrive in one piece, so the cut
        // has to hold across deliveries.
        reply.pieceSize = 700;
        return reply;
    });
    fetch(server, 1000, 1000);
    EXPECT_EQ(expected(1000, 1000), m_Listener.getPieces());
    EXPECT_EQ((std::vector<std::string>{"kind 1 status 200", "end"}), m_Journal.events);
    EXPECT_TRUE(m_Log.contains("server did not accept byte range"));
}

TEST_F(FileJobTest, ModifiedRangeIsCutAndLabelledWithTruePositions)
{
    // Asked: bytes 1000..1999. Earlier answers are cut to the asked bytes,
    // later ones keep their true position and leave a gap.
    const struct { uint64_t first; uint64_t length; uint64_t deliveredAt; uint64_t delivered; } cases[] = {
        {900, 1100, 1000, 1000},
        {1500, 1000, 1500, 500},
        {0, 5000, 1000, 1000},
    };
    // The first case sends 900..1999 and loses 100 bytes in front; the second sends 1500..2499 and
    // keeps the 500 up to 1999; the third is cut on both sides.
    for (const auto& c : cases) {
        std::string range = "bytes " + std::to_string(c.first) + "-" + std::to_string(c.first + c.length - 1) + "/5000";
        ScriptedServer server(test::answerWith(
            makeReply("206 P", "Content-Range: " + range + "\r\n", m_Content.substr(c.first, c.length))));
        JobJournal journal;
        RecordingListener listener(journal);
        FileJob* job = new FileJob(server.getAddress(), "/f", &listener);
        job->setRange(1000, 1000);
        m_Client.postNewJob(job);
        ASSERT_TRUE(journal.waitForFinals(1));
        EXPECT_EQ(expected(c.deliveredAt, c.delivered), listener.getPieces()) << range;
    }
    // The log capture spans the loop, so this is one line per case.
    EXPECT_EQ(3u, m_Log.getLines().size());
    EXPECT_TRUE(m_Log.contains("server modified byte range"));
}

TEST_F(FileJobTest, PartialAnswerWithoutRangeIsAnError)
{
    // The ten bytes match the length asked for, but without a Content-Range nothing says where
    // they belong, so none may be delivered.
    ScriptedServer server(test::answerWith(makeReply("206 P", "Content-Length: 10\r\n", m_Content.substr(0, 10))));
    fetch(server, 1000, 10);
    EXPECT_TRUE(m_Listener.getPieces().empty());
    EXPECT_EQ((std::vector<std::string>{"kind 2 status 206", "failure"}), m_Journal.events);
}

TEST_F(FileJobTest, RedirectAndErrorAreReportedWithoutData)
{
    // The bodies end in different ways: by Content-Length, by a status that has no body, and by a
    // zero chunk.
    const struct { std::string reply; std::vector<std::string> events; } cases[] = {
        {makeReply("302 Found", "Location: http://10.0.0.1:80/y\r\nContent-Length: 4\r\n", "body"),
         {"kind 0 status 302", "redirect http://10.0.0.1:80/y"}},
        {makeReply("404 Not Found", "Content-Length: 4\r\n", "body"), {"kind 2 status 404", "failure"}},
        {makeReply("304 Not Modified", "", ""), {"kind 2 status 304", "failure"}},
        {makeReply("500 Oops", "Transfer-Encoding: chunked\r\n", "4\r\nbody\r\n0\r\n\r\n"),
         {"kind 2 status 500", "failure"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        ScriptedServer server(test::answerWith(c.reply));
        JobJournal journal;
        RecordingListener listener(journal);
        m_Client.postNewJob(new FileJob(server.getAddress(), "/f", &listener));
        ASSERT_TRUE(journal.waitForFinals(1));
        // A second job on the same connection proves the body was framed.
        m_Client.postNewJob(new FileJob(server.getAddress(), "/f", &listener));
        // The journal is kept from the first job, so the count goes up to 2 and the events are
        // expected twice.
        ASSERT_TRUE(journal.waitForFinals(2));
        std::vector<std::string> twice = c.events;
        twice.insert(twice.end(), c.events.begin(), c.events.end());
        EXPECT_EQ(twice, journal.events);
        EXPECT_TRUE(listener.getPieces().empty());
    }
}

TEST_F(FileJobTest, RetrySendsTheIdenticalRequest)
{
    ScriptedServer server([&](const ScriptedServer::Request& r) {
        // The first connection closes without a byte, so the retry shows up as a second request.
        if (r.connection == 1) {
            ScriptedServer::Reply reply;
            reply.close = true;
            return reply;
        }
        return test::serveRanges(m_Content, r);
    });
    fetch(server, 10, 20);
    EXPECT_EQ(expected(10, 20), m_Listener.getPieces());
    auto requests = server.getRequests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(requests[0].head, requests[1].head);
    EXPECT_NE(std::string::npos, requests[0].head.find("Range: bytes=10-29\r\n"));
}

TEST_F(FileJobTest, CancelBeforeItRunsGivesOneAbort)
{
    // Nine bytes of a promised 100 leave the first job unfinished, which keeps the second one
    // waiting behind it.
    ScriptedServer server(test::answerWith(makeReply("200 OK", "Content-Length: 100\r\n", "only part")));
    JobJournal blockerJournal;
    RecordingListener blocker(blockerJournal);
    m_Client.postNewJob(new FileJob(server.getAddress(), "/block", &blocker));
    uint32_t id = m_Client.postNewJob(new FileJob(server.getAddress(), "/f", &m_Listener));
    // Cancelling only after the blocker's request has arrived makes sure that the blocker is the
    // job being served.
    ASSERT_TRUE(server.waitForRequests(1));
    m_Client.cancelJob(id);
    ASSERT_TRUE(m_Journal.waitForFinals(1));
    // Stopping aborts the blocker, so its journal can be checked and its local listener can go out
    // of scope.
    m_Client.stop();
    EXPECT_EQ((std::vector<std::string>{"abort"}), m_Journal.events);
    EXPECT_EQ(1, blockerJournal.count("abort"));
}

TEST_F(FileJobTest, PathCannotAddHeaderLines)
{
    ScriptedServer server([&](const ScriptedServer::Request& r) { return test::serveRanges(m_Content, r); });
    fetch(server, 0, 0, "/a b\r\nX-Evil: 1");
    ASSERT_EQ(1u, server.getRequests().size());
    // Position 0 means the head begins with this line: the space and the line break are
    // percent-encoded, so the path stays within the request line.
    EXPECT_EQ(0u, server.getRequests()[0].head.find("GET /a%20b%0d%0aX-Evil:%201 HTTP/1.1\r\n"));
    EXPECT_EQ(expected(0, 5000), m_Listener.getPieces());
}

}
}}}}
