// Reads files through the HTTP file reader from real servers on loopback:
// python's http.server (no range support), a range-capable python server and
// minidlna, and checks the bytes against the source with md5sum.
#include "lib/media/upnp/http/FileReader.h"

#include <gtest/gtest.h>

#include "lib/media/upnp/http/Client.h"
#include "tests/lib/media/upnp/http/LocalServers.h"

namespace qrn { namespace media { namespace upnp { namespace http {
namespace {

using namespace test;

// Small against the test files, so one copy takes many reads: 600 * 1024 + 123 bytes need 150 full
// reads and one of 123 bytes.
const uint32_t kReadSize = 4096;

// Reads the whole file in 4 KiB reads until a read returns 0, writes what
// came to `outPath`.
void readInPieces(FileReader& reader, const std::string& outPath)
{
    std::string all;
    std::string buffer(kReadSize, '\0');
    for (;;) {
        // The offset is the number of bytes received so far, so a short read only moves the next
        // one. A read of 0 ends the copy whatever its cause; a copy cut short then shows in the
        // digests.
        uint32_t n = reader.read(static_cast<int64_t>(all.size()), &buffer[0], kReadSize);
        if (n == 0) {
            break;
        }
        all.append(buffer, 0, n);
    }
    writeWholeFile(outPath, all);
}

// Gives each test its own temporary folder and a running client. Readers are locals of the test
// body and hold a pointer to the client, so they are gone before TearDown stops it.
class RealServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A subfolder is served, which keeps the copies written to the outer folder out of the
        // served files.
        m_Media = m_Dir.path() + "/media";
        runCommand("mkdir -p '" + m_Media + "'");
        m_Client.start();
    }
    void TearDown() override { m_Client.stop(); }

    void expectSameFile(const std::string& source, const std::string& copy)
    {
        std::string md5 = md5OfFile(source);
        // A failed md5sum gives an empty string, and two empty strings would compare equal; the
        // length check rules that out.
        ASSERT_EQ(32u, md5.size());
        EXPECT_EQ(md5, md5OfFile(copy));
    }

    TempDir m_Dir;
    std::string m_Media;
    Client m_Client;
};

TEST_F(RealServerTest, PythonHttpServerWithoutRangeSupport)
{
    std::string source = m_Media + "/noise.bin";
    // The odd 123 bytes make the last read a partial one.
    writeRandomFile(source, 600 * 1024 + 123, 1);
    PythonHttpServer server(m_Media);
    ASSERT_TRUE(server.isUp());
    FileReader reader(&m_Client, "http://127.0.0.1:" + std::to_string(server.getPort()) + "/noise.bin");
    EXPECT_EQ(600 * 1024 + 123, reader.getSize());
    readInPieces(reader, m_Dir.path() + "/copy.bin");
    expectSameFile(source, m_Dir.path() + "/copy.bin");
}

TEST_F(RealServerTest, RangeServerOnOneKeptConnection)
{
    std::string source = m_Media + "/noise.bin";
    // That is 768 reads of 4 KiB and 17 bytes more, enough to show whether reads share one
    // response.
    writeRandomFile(source, 3 * 1024 * 1024 + 17, 2);
    RangeServer server(m_Media, m_Dir.path());
    ASSERT_TRUE(server.isUp());
    FileReader reader(&m_Client, "http://127.0.0.1:" + std::to_string(server.getPort()) + "/noise.bin");
    EXPECT_EQ(3 * 1024 * 1024 + 17, reader.getSize());
    readInPieces(reader, m_Dir.path() + "/copy.bin");
    expectSameFile(source, m_Dir.path() + "/copy.bin");
    // One response for all the reads, over one connection.
    EXPECT_EQ(1u, server.countRequests());
    EXPECT_EQ(1u, server.countConnections());
}

TEST_F(RealServerTest, MiniDlnaServesAScannedTrack)
{
    std::string source = m_Media + "/tone.mp3";
    // runCommand drops the exit status, so the word "made" marks success. ffmpeg's errors are sent
    // to the same output and appear in the failure message.
    std::string made = runCommand("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=15 -b:a 128k '"
                                  + source + "' 2>&1 && echo made");
    ASSERT_NE(std::string::npos, made.find("made")) << made;
    // The track must exist before minidlna starts: its configuration turns inotify off, so it is
    // not told of files added later.
    MiniDlna server(m_Media, m_Dir.path() + "/minidlna");
    ASSERT_TRUE(server.isUp()) << server.describe();
    // Being up does not mean that the scan is over, hence the separate wait for the item.
    std::string item = server.findItemPath("tone.mp3", 30000);
    ASSERT_FALSE(item.empty()) << server.describe();
    FileReader reader(&m_Client, "http://127.0.0.1:" + std::to_string(server.getPort()) + item);
    EXPECT_EQ(static_cast<int64_t>(readWholeFile(source).size()), reader.getSize());
    readInPieces(reader, m_Dir.path() + "/copy.mp3");
    expectSameFile(source, m_Dir.path() + "/copy.mp3");
    // The checks above do not carry the server's output, so it is added once here if one of them
    // failed.
    if (HasFailure()) {
        ADD_FAILURE() << server.describe();
    }
}

}
}}}}
