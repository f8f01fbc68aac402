// Test support: a medium made at test time on disk: folders with small MPEG
// files that carry ID3v2.3 tags (title, album, artist, genre, track) and
// playlist files, with the numbers of each.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database { namespace test {

// One ID3v2.3 text frame with ISO-8859-1 text.
inline std::string id3Frame(const char* id, const std::string& text)
{
    std::string frame(id, 4);
    const uint32_t size = static_cast<uint32_t>(text.size() + 1);
    frame += static_cast<char>(size >> 24);
    frame += static_cast<char>(size >> 16);
    frame += static_cast<char>(size >> 8);
    frame += static_cast<char>(size);
    frame += std::string(2, '\0');
    frame += '\0';
    return frame + text;
}

// A file of an ID3v2.3 tag followed by a few bytes of no audio.
inline void writeTaggedFile(const std::string& path, const std::string& title, const std::string& album,
                            const std::string& artist, const std::string& genre, int track)
{
    const std::string frames = id3Frame("TIT2", title) + id3Frame("TALB", album) + id3Frame("TPE1", artist) +
                               id3Frame("TCON", genre) + id3Frame("TRCK", std::to_string(track));
    const uint32_t size = static_cast<uint32_t>(frames.size());
    std::string tag = "ID3";
    tag += '\x03';
    tag += '\0';
    tag += '\0';
    tag += static_cast<char>((size >> 21) & 0x7F);
    tag += static_cast<char>((size >> 14) & 0x7F);
    tag += static_cast<char>((size >> 7) & 0x7F);
    tag += static_cast<char>(size & 0x7F);
    std::ofstream(path, std::ios::binary) << tag << frames << std::string(16, '\0');
}

struct TaggedTree {
    uint32_t folders = 0;  // without the root
    uint32_t files = 0;
    uint32_t playlists = 0;
    uint32_t albums = 0;
};

// Makes `top` folders below root, each with `sub` sub-folders; every folder
// holds `perFolder` tagged files (one album per folder, artists and genres
// shared across folders) and every top folder a playlist.
inline TaggedTree makeTaggedTree(const std::string& root, uint32_t top, uint32_t sub, uint32_t perFolder)
{
    TaggedTree tree;
    mkdir(root.c_str(), 0755);
    // Every third folder's album has mixed artists, the others one artist.
    auto fill = [&](const std::string& folder, const std::string& album) {
        mkdir(folder.c_str(), 0755);
        const uint32_t number = tree.folders++;
        ++tree.albums;
        for (uint32_t i = 0; i < perFolder; ++i) {
            const uint32_t n = tree.files++;
            const uint32_t artist = number % 3 == 0 ? n % 97 : number % 97;
            writeTaggedFile(folder + "/track" + std::to_string(i) + ".mp3", "Title " + std::to_string(n), album,
                            "Artist " + std::to_string(artist), "Genre " + std::to_string(n % 11),
                            static_cast<int>(i + 1));
        }
    };
    for (uint32_t t = 0; t < top; ++t) {
        const std::string folder = root + "/Folder " + std::to_string(t);
        fill(folder, "Album " + std::to_string(t));
        std::ofstream(folder + "/list.m3u") << "track0.mp3\n";
        ++tree.playlists;
        for (uint32_t s = 0; s < sub; ++s) {
            fill(folder + "/Sub " + std::to_string(s), "Album " + std::to_string(t) + "." + std::to_string(s));
        }
    }
    return tree;
}

}}}}}}
