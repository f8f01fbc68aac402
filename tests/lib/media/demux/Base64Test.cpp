/*
 * Checks the Base64 encoder and decoder, first on short strings worked out by hand and then on
 * generated data. The hand-made cases fix the lenient side of the decoder: missing or surplus
 * padding is accepted, and bits that do not fill a byte are dropped. The comparison with the
 * external tool needs a base64 command on the path and a writable temporary directory.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "lib/media/demux/Base64.h"
#include "tests/support/TempDirs.h"

using namespace qrn::media::demux;

TEST(Base64Test, DecodeGroupsAndPadding)
{
    // A, Q, I, D are the values 0, 16, 8, 3; their 24 bits 000000 010000 001000 000011 regroup to
    // the bytes 1, 2, 3.
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), base64Decode("AQID"));
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), base64Decode("AQID=="));
    EXPECT_EQ((std::vector<uint8_t>{1}), base64Decode("AQ"));
    EXPECT_EQ((std::vector<uint8_t>{1}), base64Decode("AQ=="));
    // One character carries 6 bits, too few for a byte.
    EXPECT_TRUE(base64Decode("A").empty());
    EXPECT_TRUE(base64Decode("").empty());
    // Characters outside the alphabet stand for 0 and never fail.
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0}), base64Decode(std::string("*\0!~", 4)));
}

TEST(Base64Test, EncodeAndLength)
{
    const uint8_t one[] = {1};
    const uint8_t two[] = {1, 2};
    const uint8_t three[] = {1, 2, 3};
    EXPECT_EQ("AQ==", base64Encode(one, 1));
    EXPECT_EQ("AQI=", base64Encode(two, 2));
    EXPECT_EQ("AQID", base64Encode(three, 3));
    EXPECT_EQ("", base64Encode(nullptr, 0));
    // The length leaves out the padding: one byte needs 2 characters, although base64Encode
    // returns 4 with its two '='.
    EXPECT_EQ(2u, base64EncodedLength(1));
    EXPECT_EQ(3u, base64EncodedLength(2));
    EXPECT_EQ(4u, base64EncodedLength(3));
    EXPECT_EQ(6u, base64EncodedLength(4));
}

// Checked against the system's base64 tool over every byte value and all
// three remainder lengths.
TEST(Base64Test, MatchesCoreutilsBase64)
{
    std::vector<uint8_t> data;
    for (int i = 0; i < 256 * 3 + 2; ++i)
        data.push_back(static_cast<uint8_t>((i * 37) ^ (i >> 3)));
    // The lengths are 768, 769 and 770, which leave 0, 1 and 2 bytes after the last full group of
    // three.
    for (size_t length : {data.size() - 2, data.size() - 1, data.size()}) {
        qrn::test::TempDir dir;
        const std::string file = dir.path() + "/data";
        const char* path = file.c_str();
        int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(static_cast<ssize_t>(length), write(fd, data.data(), length));
        close(fd);
        // -w0 turns off line wrapping, whose newlines would not match the encoder's single line.
        std::string cmd = std::string("base64 -w0 ") + path;
        FILE* pipe = popen(cmd.c_str(), "r");
        ASSERT_NE(nullptr, pipe);
        std::string expected;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0)
            expected.append(buf, n);
        pclose(pipe);
        unlink(path);
        EXPECT_EQ(expected, base64Encode(data.data(), static_cast<uint32_t>(length)));
        std::vector<uint8_t> decoded = base64Decode(expected);
        EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + length), decoded);
    }
}
