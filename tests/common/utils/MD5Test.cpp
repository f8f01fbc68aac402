#include "common/utils/MD5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/TempDirs.h"

namespace qrn { namespace common { namespace utils {
namespace {

std::string hexOf(const uint8_t digest[MD5::DIGEST_SIZE])
{
    char text[2 * MD5::DIGEST_SIZE + 1];
    for (size_t i = 0; i < MD5::DIGEST_SIZE; ++i) {
        std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    }
    return text;
}

// Digest of `data` fed in pieces of `piece` bytes (0: all at once).
std::string digestInPieces(const std::vector<uint8_t>& data, size_t piece)
{
    MD5 md5;
    md5.init();
    if (piece == 0) {
        md5.update(data.data(), data.size());
    } else {
        for (size_t pos = 0; pos < data.size(); pos += piece) {
            md5.update(data.data() + pos, std::min(piece, data.size() - pos));
        }
    }
    md5.update(nullptr, 0);
    uint8_t digest[MD5::DIGEST_SIZE];
    md5.final(digest);
    return hexOf(digest);
}

std::vector<uint8_t> bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Deterministic noise so that every run checks the same inputs.
std::vector<uint8_t> noise(size_t length, uint32_t seed)
{
    std::vector<uint8_t> out(length);
    for (auto& b : out) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    return out;
}

std::string md5sumOf(const std::vector<uint8_t>& data)
{
    static const std::string dir = qrn::test::makeProcessTempDir("qrn-md5-");
    std::string name = dir + "/data-XXXXXX";
    char* path = &name[0];
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
    std::string command = std::string("md5sum ") + path;
    FILE* pipe = popen(command.c_str(), "r");
    char line[128] = {0};
    EXPECT_NE(fgets(line, sizeof line, pipe), nullptr);
    pclose(pipe);
    unlink(path);
    return std::string(line).substr(0, 32);
}

TEST(MD5Test, Rfc1321TestSuite)
{
    const struct { const char* text; const char* digest; } suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : suite) {
        EXPECT_EQ(digestInPieces(bytes(c.text), 0), c.digest) << '"' << c.text << '"';
    }
}

TEST(MD5Test, HexDigestIsUpperCase)
{
    EXPECT_EQ(MD5::hexDigest(""), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(MD5::hexDigest("abc"), "900150983CD24FB0D6963F7D28E17F72");
}

// Lengths around both padding branches and the block size, whole and in
// pieces, against the system's md5sum.
TEST(MD5Test, AgreesWithMd5sumWholeAndInPieces)
{
    const size_t lengths[] = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 65536 + 7};
    for (size_t length : lengths) {
        std::vector<uint8_t> data = noise(length, static_cast<uint32_t>(length));
        const std::string expected = md5sumOf(data);
        for (size_t piece : {0, 1, 63, 64, 65}) {
            EXPECT_EQ(digestInPieces(data, piece), expected) << "length " << length << " piece " << piece;
        }
    }
}

TEST(MD5Test, CopyFinishesSeparatelyAndFinalResetsForReuse)
{
    const std::vector<uint8_t> head = bytes("message "), tail = bytes("digest");
    MD5 md5;
    md5.init();
    md5.update(head.data(), head.size());
    MD5 copy = md5;
    md5.update(tail.data(), tail.size());
    uint8_t digest[MD5::DIGEST_SIZE];
    md5.final(digest);
    EXPECT_EQ(hexOf(digest), "f96b697d7cb7938d525a2f31aaf161d0");
    copy.final(digest);
    EXPECT_EQ(hexOf(digest), digestInPieces(head, 0));

    md5.init();
    md5.update("abc", 3);
    md5.final(digest);
    EXPECT_EQ(hexOf(digest), "900150983cd24fb0d6963f7d28e17f72");
}

}
}}}
