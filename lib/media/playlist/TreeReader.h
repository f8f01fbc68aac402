// The source of a play tree's content: lists a folder's entries as new
// items and reads a playlist file into its playlist. The tree context calls
// it when a walk first needs a group; the file-system tree reader is the
// implementation for mounted partitions.
#pragma once

#include <string>
#include <vector>

namespace qrn { namespace media { namespace playlist {

class Directory;
class Item;
class Playlist;
class TreeContext;

class TreeReader {
public:
    virtual ~TreeReader() {}
    // Appends newly created items for the folder's current content; the
    // caller takes ownership of them.
    virtual void readDirectory(Directory& directory, std::vector<Item*>& items) = 0;
    // Reads the playlist's file; every entry found comes back through
    // addPlaylistEntry.
    virtual void readPlaylist(Playlist& playlist, TreeContext& context) = 0;
    // Creates and adds the link for one entry: `name` is the entry's file
    // name part, `reference` its whole text. False ends the reading.
    virtual bool addPlaylistEntry(Playlist& playlist, const std::string& name, const std::string& reference) = 0;
};

}}}
