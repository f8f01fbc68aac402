// Reads the M3U text of a pushed playlist, fed in raw chunks as the control
// point sends them, into a Playlist: "#EXTINF" lines give the title of the
// next URI line, other comment lines are skipped, and every other line is a
// URI taken as it is (the track changer decides what it can play). The
// renderer's AVTransport feeds it on the HTTP server thread; netplay reads
// M3U files with it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "app/media/network/Playlist.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

class PlaylistParser {
public:
    // A line keeps its first 4096 bytes.
    static constexpr size_t MAX_LINE = 4096;

    PlaylistParser() : m_Playlist(new Playlist) {}

    void append(const char* bytes, size_t count);
    // Ends the text (a last line without LF counts) and hands over the
    // playlist; the parser starts afresh.
    std::unique_ptr<Playlist> finish();
    // Drops a half-read text.
    void clear();

private:
    void processLine();

    std::string m_Line;
    std::string m_Title;
    std::unique_ptr<Playlist> m_Playlist;
};

}}}}
