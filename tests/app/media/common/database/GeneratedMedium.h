// Test support: a medium made at test time with ffmpeg on a tmpfs mounted
// for the test (so that its free blocks and file nodes, the medium stamp,
// belong to it alone), and what the reference tools say about it: the tags
// ffprobe reports, the inode numbers stat reports and the stamp stat -f
// reports. The database rows are read with the sqlite3 tool.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/media/decoder/mp3/CommandOutput.h"
#include "tests/support/MediaCache.h"

namespace qrn { namespace halden2 { namespace media { namespace common { namespace database { namespace test {

// Mounts a small tmpfs on the folder; false (nothing mounted) when this
// process may not mount.
inline bool mountTmpfs(const std::string& folder, const std::string& size = "16m")
{
    ::mkdir(folder.c_str(), 0755);
    return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
}

inline void unmountTmpfs(const std::string& folder) { ::umount2(folder.c_str(), MNT_DETACH); }

inline int run(const std::string& command) { return std::system(command.c_str()); }

// Runs `command` in the folder `root` (it may also write next to it, in
// "..") through the build folder's media cache: a medium's files are made
// once by ffmpeg, which costs most of a database test's processor time, and
// copied after.
inline bool makeCachedFiles(const std::string& root, const std::string& command)
{
    const std::string entry = qrn::test::cachedMediaEntry(command);
    return !entry.empty() &&
           run("cp -a '" + entry + "/medium/.' '" + root + "/' && cd '" + entry +
               "' && for f in *; do [ \"$f\" = medium ] || cp -a \"$f\" '" + root + "/..'; done") == 0;
}

// A, with three tagged MP3 tracks (one with an embedded JPEG cover), a
// folder.jpg; B, with a FLAC and an Ogg file without title and an M4A
// file; C, with a zero-byte and an unreadable file.
inline bool makeMedium(const std::string& root)
{
    const std::string sine = " -f lavfi -i sine=f=440:d=1 ";
    const std::string cover = "../cover.jpg";
    const std::string cmd =
        "mkdir -p A B C && ffmpeg -v error -y -f lavfi -i color=c=blue:s=80x60 -frames:v 1 " +
        cover + " && ffmpeg -v error -y -f lavfi -i color=c=red:s=64x48 -frames:v 1 A/folder.jpg" +
        " && ffmpeg -v error -y" + sine + " -i " + cover +
        " -map 0 -map 1 -c:v copy -id3v2_version 3 -metadata title='One' -metadata album='Alpha' "
        "-metadata artist='Ann' -metadata track=1 A/01.mp3" +
        " && ffmpeg -v error -y" + sine + "-metadata title='Two' -metadata album='Alpha' -metadata artist='Ann' "
        "-metadata track=2 A/02.mp3" +
        " && ffmpeg -v error -y" + sine + "-metadata title='Three' -metadata album='Alpha' -metadata artist='Bob' "
        "-metadata track=3 A/03.mp3" +
        " && ffmpeg -v error -y" + sine + "-metadata title='Flac' -metadata album='Beta' -metadata artist='Cid' B/f.flac" +
        " && ffmpeg -v error -y" + sine + "-c:a libvorbis -metadata album='Beta' B/untitled.ogg" +
        " && ffmpeg -v error -y" + sine + "-c:a aac -metadata title='Mp4' -metadata artist='Dee' B/m.m4a" +
        " && : > C/zero.mp3 && head -c 3000 /dev/urandom > C/locked.mp3 && chmod 000 C/locked.mp3";
    return makeCachedFiles(root, cmd);
}

inline std::string trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) {
        s.pop_back();
    }
    return s;
}

// One tag of a file as ffprobe reports it (the container's, else the
// first stream's); empty when it has none.
inline std::string probeTag(const std::string& path, const std::string& tag)
{
    const std::string out = qrn::test::captureCommand("ffprobe -v error -show_entries format_tags=" + tag +
                                                      ":stream_tags=" + tag + " -of default=nw=1:nk=1 '" + path +
                                                      "' 2>/dev/null");
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (!trim(line).empty()) {
            return trim(line);
        }
    }
    return std::string();
}

// The low 32 bits of the inode number.
inline uint32_t inodeOf(const std::string& path)
{
    return static_cast<uint32_t>(std::strtoull(trim(qrn::test::captureCommand("stat -c %i '" + path + "'")).c_str(),
                                               nullptr, 10));
}

// Free blocks plus free file nodes, as stat -f reports them.
inline uint64_t stampOf(const std::string& path)
{
    std::istringstream in(qrn::test::captureCommand("stat -f -c '%f %d' '" + path + "'"));
    uint64_t blocks = 0;
    uint64_t nodes = 0;
    in >> blocks >> nodes;
    return blocks + nodes;
}

// The rows of a query by the sqlite3 tool, one line each, fields by "|".
inline std::vector<std::string> sqliteRows(const std::string& file, const std::string& sql)
{
    std::istringstream in(qrn::test::captureCommand("sqlite3 '" + file + "' \"" + sql + "\" 2>&1"));
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);) {
        rows.push_back(line);
    }
    return rows;
}

inline std::string sqliteValue(const std::string& file, const std::string& sql)
{
    const std::vector<std::string> rows = sqliteRows(file, sql);
    return rows.empty() ? std::string() : rows[0];
}

// Files rows: "ID|Name|Title|Album|Artist", ordered by ID.
inline std::vector<std::string> fileRows(const std::string& file)
{
    return sqliteRows(file,
                      "SELECT f.ID, f.Name, f.Title, IFNULL(al.Name,''), IFNULL(ar.Name,'') FROM Files f "
                      "LEFT JOIN Albums al ON al.ID=f.AlbumID LEFT JOIN Artists ar ON ar.ID=f.ArtistID ORDER BY f.ID");
}

}}}}}}
