// Test support: the files of the medium of the database browsing and play
// tests, made with ffmpeg (no copyrighted material).
#pragma once

#include <string>

#include "tests/app/media/common/database/GeneratedMedium.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database { namespace test {

// A: album "Alpha" by Ann (Rock), files named against their track order,
// with folder.jpg; B: "Éclair" by bob (Jazz); C: "Mix" by Ann (Jazz); L:
// twelve titles of 200 characters by Cid; a playlist of two titles.
inline bool makeBrowseMedium(const std::string& root)
{
    const std::string sine = "ffmpeg -v error -y -f lavfi -i sine=f=440:d=1 ";
    const auto tags = [](const std::string& title, const std::string& album, const std::string& artist,
                         const std::string& genre, int track) {
        return "-metadata title='" + title + "' -metadata album='" + album + "' -metadata artist='" + artist +
               "' -metadata genre='" + genre + "' -metadata track=" + std::to_string(track) + " ";
    };
    std::string cmd = std::string("mkdir -p A B C L") +
                      " && ffmpeg -v error -y -f lavfi -i color=c=red:s=64x48 -frames:v 1 A/folder.jpg";
    cmd += " && " + sine + tags("Zulu", "Alpha", "Ann", "Rock", 1) + "A/z.mp3";
    cmd += " && " + sine + tags("yankee", "Alpha", "Ann", "Rock", 2) + "A/y.mp3";
    cmd += " && " + sine + tags("Xray", "Alpha", "Ann", "Rock", 3) + "A/x.mp3";
    cmd += " && " + sine + tags("Émile", "Éclair", "bob", "Jazz", 2) + "B/a.mp3";
    cmd += " && " + sine + tags("alpha", "Éclair", "bob", "Jazz", 1) + "B/b.mp3";
    cmd += " && " + sine + tags("Ça va", "Mix", "Ann", "Jazz", 1) + "C/c.mp3";
    cmd += " && for i in $(seq 10 21); do " + sine + "-metadata title=\"T$i$(printf 'x%.0s' $(seq 1 197))\" " +
           "-metadata album=Long -metadata artist=Cid -metadata track=$i L/l$i.mp3; done";
    cmd += " && printf 'A/x.mp3\\nB/b.mp3\\n' > list.m3u";
    return makeCachedFiles(root, cmd);
}

}}}}}}
