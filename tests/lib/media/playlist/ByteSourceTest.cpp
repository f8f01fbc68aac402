// The byte sources under the playlist readers: a file read through the file
// reader and a sequential window of it, and the line reader's look-ahead
// and failure handling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "lib/media/demux/FileHandleReader.h"
#include "lib/media/demux/IOError.h"
#include "lib/media/demux/LocatorBuilder.h"
#include "lib/media/demux/SequentialReader.h"
#include "lib/media/playlist/LineReader.h"

#include "tests/support/TempDirs.h"

namespace {

using qrn::media::demux::FileHandleReader;
using qrn::media::demux::IOError;
using qrn::media::demux::LocatorBuilder;
using qrn::media::demux::SequentialReader;
using qrn::media::playlist::LineReader;

// Makes a fresh directory member and writes the given bytes to a file in it. O_EXCL makes the open
// fail if the name already exists, so the content is exactly what the test passed in.
class TempFile {
public:
    explicit TempFile(const std::string& content)
    {
        path = m_Dir.path() + "/file";
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        // A non-fatal check, because the fatal gtest macros return and cannot be used in a
        // constructor. A short write is reported but the test goes on.
        EXPECT_EQ(static_cast<ssize_t>(content.size()), write(fd, content.data(), content.size()));
        close(fd);
    }
    qrn::test::TempDir m_Dir;
    std::string path;
};

TEST(ByteSource, FileReaderReadsToTheEndAndSeeksBack)
{
    TempFile file("0123456789");
    int fd = open(file.path.c_str(), O_RDONLY);
    FileHandleReader reader(fd);
    EXPECT_EQ(10, reader.getSize());
    char buffer[16] = {};
    EXPECT_EQ(0u, reader.read(10, buffer, 10));
    // The arguments are offset, target and count. At offset 9 of 10 bytes a request for 10 yields
    // the one byte left, and at offset 10 it yields 0 without an error.
    EXPECT_EQ(1u, reader.read(9, buffer, 10));
    EXPECT_EQ('9', buffer[0]);
    EXPECT_EQ(3u, reader.read(2, buffer, 3));
    // Reading offset 2 twice gives "234" both times, so the offset passed in decides the place,
    // not an earlier read.
    EXPECT_EQ(3u, reader.read(2, buffer + 3, 3));
    EXPECT_EQ("234234", std::string(buffer, 6));
    EXPECT_EQ(0u, reader.read(0, buffer, 0));
    LocatorBuilder builder;
    EXPECT_TRUE(reader.describe(builder));
    EXPECT_EQ("", builder.getText());

    // The window starts at 3 and is 4 bytes long, so it covers "3456". Reading takes "34", the
    // skip passes '5', and a request for 5 is cut to '6', which leaves "346" in the buffer.
    SequentialReader window(&reader, 3, 4);
    EXPECT_EQ(2u, window.read(buffer, 2));
    EXPECT_EQ(1, window.skip(1));
    EXPECT_EQ(1u, window.read(buffer + 2, 5));
    EXPECT_EQ(0u, window.read(buffer + 3, 5));
    EXPECT_EQ("346", std::string(buffer, 3));
    // Two bytes back from the window's end is '5', so the next read gives "56" although 8 bytes
    // were asked for.
    window.stepBack(2);
    EXPECT_EQ(2u, window.read(buffer, 8));
    EXPECT_EQ("56", std::string(buffer, 2));
    close(fd);
}

TEST(ByteSource, FileReaderThrowsOnAFailedRead)
{
    // A directory opens but cannot be read.
    int fd = open("/tmp", O_RDONLY | O_DIRECTORY);
    FileHandleReader reader(fd);
    char buffer[4];
    EXPECT_THROW(reader.read(0, buffer, sizeof(buffer)), IOError);
    close(fd);

    // A file that shrank after the reader took its size.
    TempFile file("abcdef");
    fd = open(file.path.c_str(), O_RDWR);
    FileHandleReader shrunk(fd);
    // The reader still holds size 6 while the file now has 2 bytes. Offset 4 is inside the
    // remembered size but yields no data, which must be an error and not a silent end.
    ASSERT_EQ(0, ftruncate(fd, 2));
    try {
        shrunk.read(4, buffer, 2);
        ADD_FAILURE() << "no exception";
    } catch (const IOError& e) {
        EXPECT_STREQ("FileHandleReader::read: got no data and no end of file yet", e.what());
    }
    close(fd);
}

// The first read delivers up to five bytes, "ab", a line feed and "cd". A later read throws, so
// whatever the first call did not fetch is lost.
class FailingSequence : public qrn::media::demux::Sequence {
public:
    uint32_t read(void* destination, uint32_t n) override
    {
        if (m_Calls++ > 0) {
            throw IOError("gone");
        }
        std::memcpy(destination, "ab\ncd", std::min<uint32_t>(n, 5));
        return std::min<uint32_t>(n, 5);
    }
    int64_t skip(int64_t) override { return 0; }
    bool describe(LocatorBuilder&) override { return false; }

private:
    int m_Calls = 0;
};

TEST(ByteSource, LineReaderTreatsAFailingSourceAsTheEnd)
{
    FailingSequence source;
    uint8_t buffer[8];
    LineReader reader(source, buffer, sizeof(buffer));
    uint8_t head[4];
    // Peeking leaves the bytes in place: the first readLine below still returns "ab" from the
    // start.
    EXPECT_EQ(4u, reader.peek(head, 4));
    EXPECT_EQ(0, std::memcmp(head, "ab\nc", 4));
    std::string line;
    EXPECT_TRUE(reader.readLine(line, 512, 4096));
    EXPECT_EQ("ab", line);
    // "cd" has no line ending. The throwing refill ends the line, and its text is still delivered
    // before readLine reports false. The consumed count is 2 + 1 + 2 = 5.
    EXPECT_TRUE(reader.readLine(line, 512, 4096));
    EXPECT_EQ("cd", line);
    EXPECT_FALSE(reader.readLine(line, 512, 4096));
    EXPECT_EQ(-1, reader.getChar());
    EXPECT_EQ(5u, reader.getConsumed());
}

}
