// Media files with an embedded cover for the picture tests, made with Debian
// tools from one JPEG: ID3v2.3 and 2.4 MP3s (ffmpeg), a FLAC PICTURE block
// (metaflac) and an Ogg METADATA_BLOCK_PICTURE comment (vorbiscomment); and
// the "F#" id of a file's cover by the tag reader's cover locator.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app/media/common/database/TagReader.h"
#include "lib/media/demux/TrackMetadata.h"
#include "tests/support/MediaCache.h"

namespace qrn { namespace test { namespace covers {

inline std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeAll(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline void put32(std::string& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((v >> shift) & 0xFF);
    }
}

inline std::string base64(const std::string& in)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t v = static_cast<uint8_t>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<uint8_t>(in[i + 1]) << 8;
        if (i + 2 < in.size()) v |= static_cast<uint8_t>(in[i + 2]);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < in.size() ? table[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? table[v & 63] : '=';
    }
    return out;
}

// The FLAC picture block (front cover, image/jpeg) that Vorbis comments
// carry base64-coded.
inline std::string pictureBlock(const std::string& jpeg)
{
    std::string block;
    put32(block, 3);
    const std::string mime = "image/jpeg";
    put32(block, static_cast<uint32_t>(mime.size()));
    block += mime;
    put32(block, 0);
    for (int i = 0; i < 4; ++i) {
        put32(block, 0);
    }
    put32(block, static_cast<uint32_t>(jpeg.size()));
    return block + jpeg;
}

// Makes dir/cover.jpg and, in dir/media, v23.mp3, v24.mp3, f.flac and o.ogg
// carrying it; false when a tool failed. The files but the Ogg comment come
// from the test media cache.
inline bool makeCoverMedia(const std::string& dir)
{
    const std::string sine = " -f lavfi -i sine=d=1 ";
    const std::string command = "mkdir -p media && "
        "ffmpeg -v error -y -f lavfi -i testsrc=s=96x72 -frames:v 1 cover.jpg && "
        "ffmpeg -v error -y" + sine + "-i cover.jpg -map 0 -map 1 -c:v copy -id3v2_version 3 media/v23.mp3 && "
        "ffmpeg -v error -y" + sine + "-i cover.jpg -map 0 -map 1 -c:v copy -id3v2_version 4 media/v24.mp3 && "
        "ffmpeg -v error -y" + sine + "media/f.flac && metaflac --import-picture-from=cover.jpg media/f.flac && "
        "ffmpeg -v error -y" + sine + "-c:a libvorbis media/o.ogg";
    if (!makeCachedMedia(dir, command)) {
        return false;
    }
    writeAll(dir + "/block.txt", "METADATA_BLOCK_PICTURE=" + base64(pictureBlock(readAll(dir + "/cover.jpg"))));
    return std::system(("cd " + dir + " && vorbiscomment -a -c block.txt media/o.ogg").c_str()) == 0;
}

// The cover locator the tag reader finds in a file ("F/..."), or empty.
inline std::string coverLocator(const std::string& path, int32_t type)
{
    qrn::halden2::media::common::database::TagReader reader(
        nullptr, qrn::halden2::media::common::database::TagReader::KeepWhatWasRead);
    qrn::media::demux::TrackMetadata tags;
    const int fd = ::open(path.c_str(), O_RDONLY);
    reader.readTag(fd, static_cast<uint32_t>(type), tags);
    ::close(fd);
    return tags.getCoverLocator();
}

// The "F#" id of a file's embedded cover, or empty.
inline std::string coverId(const std::string& path, int32_t type)
{
    const std::string locator = coverLocator(path, type);
    return locator.compare(0, 2, "F/") == 0 ? "F#" + locator.substr(2) + "|" + path : std::string();
}

}}}
