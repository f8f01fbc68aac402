// The line-oriented playlist forms: M3U (one reference per line, '#' lines
// are comments and extension lines) and PLS (the "FileN=" key lines, and
// bare lines taken whole). Each reference goes to Playlist::addReference.
#pragma once

#include <string>

namespace qrn { namespace media { namespace playlist {

class LineReader;
class Playlist;
class TreeContext;

class LinePlaylistReader {
public:
    static void readM3U(Playlist& playlist, LineReader& reader, TreeContext& context);
    static void readPLS(Playlist& playlist, LineReader& reader, TreeContext& context);

    // The reference of one trimmed PLS line; false when the line has none.
    static bool parsePLSLine(const std::string& line, std::string& reference);

private:
    // Reads the trimmed lines that are neither empty nor comments until the
    // end, a broken line, an early stop or a refused reference.
    template <typename LineHandler>
    static void readLines(Playlist& playlist, LineReader& reader, LineHandler handler);
};

}}}
