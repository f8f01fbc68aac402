// The markup playlist forms, read with the XmlTokenizer: ASX (href of ref
// elements), SMIL and WPL (src of media and audio elements) and entry lists
// (playstring of entry elements). Element and attribute names match without
// regard to case; every other token is ignored.
#pragma once

namespace qrn { namespace media { namespace playlist {

class LineReader;
class Playlist;
class TreeContext;

class MarkupPlaylistReader {
public:
    // Reads the playlist's file in the playlist's markup format.
    static void read(Playlist& playlist, LineReader& reader, TreeContext& context);
};

}}}
