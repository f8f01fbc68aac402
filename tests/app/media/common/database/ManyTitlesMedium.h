// Test and bench support: a medium of many tagged MP3 titles written in one
// go, each an ID3v2.3 tag (title, album, artist, track; ISO-8859-1 texts)
// before the same short MPEG stream that ffmpeg made once. Titles are three
// words drawn from a given list, then a number; folders hold 100 files.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/app/hmi/i18n/I18nTestData.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database { namespace test {

// One ID3v2.3 text frame, ISO-8859-1.
inline void textFrame(std::string& tag, const char* id, const std::string& text)
{
    const uint32_t size = static_cast<uint32_t>(text.size() + 1);
    tag += id;
    for (int shift = 24; shift >= 0; shift -= 8) {
        tag += static_cast<char>((size >> shift) & 0xFF);
    }
    tag += std::string(3, '\0') + text;
}

inline std::string id3Tag(const std::string& title, const std::string& album, const std::string& artist,
                          uint32_t track)
{
    std::string frames;
    textFrame(frames, "TIT2", title);
    textFrame(frames, "TALB", album);
    textFrame(frames, "TPE1", artist);
    textFrame(frames, "TRCK", std::to_string(track));
    const uint32_t size = static_cast<uint32_t>(frames.size());
    std::string tag("ID3\x03\x00\x00", 6);
    for (int shift = 21; shift >= 0; shift -= 7) {
        tag += static_cast<char>((size >> shift) & 0x7F);
    }
    return tag + frames;
}

// Writes `titles` files below `medium` (folders f0, f1, ...); the MPEG body
// is made in `work`. Album i/20 and artist i%100 for title i. False when a
// tool or a write failed.
inline bool makeManyTitles(const std::string& work, const std::string& medium, uint32_t titles,
                           const std::vector<std::string>& words, uint32_t seed)
{
    const std::string body = work + "/body.mp3";
    if (qrn::hmi::i18n::test::runCommand("ffmpeg -v error -y -f lavfi -i sine=d=0.2 -b:a 32k -id3v2_version 0 "
                                         "-write_xing 0 '" + body + "'") != 0) {
        return false;
    }
    std::ifstream in(body, std::ios::binary);
    const std::string audio((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::mt19937 random(seed);
    for (uint32_t i = 0; i < titles; ++i) {
        const std::string folder = medium + "/f" + std::to_string(i / 100);
        if (i % 100 == 0 && qrn::hmi::i18n::test::runCommand("mkdir -p '" + folder + "'") != 0) {
            return false;
        }
        std::string title;
        for (int w = 0; w < 3; ++w) {
            title += (w == 0 ? "" : " ") + words[random() % words.size()];
        }
        title += " " + std::to_string(random() % 1000);
        std::ofstream out(folder + "/t" + std::to_string(i) + ".mp3", std::ios::binary);
        out << id3Tag(title, "Album " + std::to_string(i / 20), "Artist " + std::to_string(i % 100), i % 20 + 1)
            << audio;
        if (!out) {
            return false;
        }
    }
    return !audio.empty();
}

}}}}}}
