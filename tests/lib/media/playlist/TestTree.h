// Test support of the play tree: byte-order names, an in-memory folder tree
// read through the TreeReader interface, and a Sequence over a string that
// delivers its bytes in pieces of a chosen size.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <strings.h>
#include <vector>

#include "lib/media/demux/Sequence.h"
#include "lib/media/playlist/Directory.h"
#include "lib/media/playlist/File.h"
#include "lib/media/playlist/FileLink.h"
#include "lib/media/playlist/LineReader.h"
#include "lib/media/playlist/Playlist.h"
#include "lib/media/playlist/PlaylistLink.h"
#include "lib/media/playlist/SortPredicate.h"
#include "lib/media/playlist/TreeContext.h"
#include "lib/media/playlist/TreeReader.h"

namespace qrn { namespace media { namespace playlist { namespace test {

// Sorting is case-sensitive while name matching is not, so two names can match and still compare
// as different: "R1.MP3" sorts before "r1.mp3" but counts as the same name.
class ByteOrderPredicate : public SortPredicate {
public:
    int compare(const std::string& a, const std::string& b) override { return a.compare(b); }
    bool isSameName(const std::string& a, const std::string& b) override
    {
        // strcasecmp stops at a zero byte, so the length test also keeps apart names that differ
        // only behind one.
        return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
    }
};

class StringSequence : public qrn::media::demux::Sequence {
public:
    // The text is copied, so the sequence does not depend on the caller's string. The default
    // piece is the largest uint32_t and therefore never shortens a read.
    explicit StringSequence(const std::string& data, uint32_t piece = 0xFFFFFFFF) : m_Data(data), m_Piece(piece) {}
    uint32_t read(void* destination, uint32_t n) override
    {
        // The smallest of request, piece and remaining bytes wins. Ten bytes with a piece of 4
        // arrive as 4, 4, 2 and then 0, which marks the end.
        size_t count = std::min<size_t>({n, m_Piece, m_Data.size() - m_Position});
        std::memcpy(destination, m_Data.data() + m_Position, count);
        m_Position += count;
        return static_cast<uint32_t>(count);
    }
    int64_t skip(int64_t n) override
    {
        // Clipped at the end of the data, and the count really skipped is returned. The piece size
        // plays no part here.
        int64_t count = std::min<int64_t>(n, static_cast<int64_t>(m_Data.size() - m_Position));
        m_Position += static_cast<size_t>(count);
        return count;
    }
    bool describe(qrn::media::demux::LocatorBuilder&) override { return false; }

private:
    std::string m_Data;
    uint32_t m_Piece;
    size_t m_Position = 0;
};

// A tree held as text: every folder path lists its entries; names ending in
// ".mp3" are files, ".m3u", ".pls", ".asx" and ".smil" playlists (whose text
// is looked up by path), everything else folders. Item ids are stable per
// path. Playlist entries ending in ".mp3" become file links, those with a
// playlist extension playlist links.
class MemoryTreeReader : public TreeReader {
public:
    std::map<std::string, std::vector<std::string>> folders;
    std::map<std::string, std::string> playlists;
    // Name and reference of each reported entry in order, including those that lead to no link.
    std::vector<std::pair<std::string, std::string>> references;
    std::string failingPath;
    // Counted before the lookup, so reads of unknown or failing folders count too.
    int directoryReads = 0;

    void readDirectory(Directory& directory, std::vector<Item*>& items) override
    {
        ++directoryReads;
        std::string path = directory.getPath();
        auto it = folders.find(path);
        // A folder without a listing reads as empty, not as an error.
        if (it == folders.end()) {
            return;
        }
        for (const std::string& name : it->second) {
            // The id comes from the full path, so a folder that is unloaded and listed again gets
            // new items with the old ids.
            items.push_back(makeItem(directory, name, idOf(path + "/" + name)));
            // Thrown after the first item is in the list, so the caller is left with a partial
            // result to clean up. A failing folder without entries does not throw.
            if (path == failingPath) {
                throw std::runtime_error("listing failed");
            }
        }
    }
    void readPlaylist(Playlist& playlist, TreeContext& context) override
    {
        auto it = playlists.find(playlist.getPath());
        if (it == playlists.end()) {
            return;
        }
        StringSequence sequence(it->second);
        uint8_t buffer[512];
        LineReader reader(sequence, buffer, sizeof(buffer));
        playlist.read(reader, context);
        // Fails only after the whole text was read, so the playlist may already hold entries when
        // the exception leaves.
        if (playlist.getPath() == failingPath) {
            throw std::bad_alloc();
        }
    }
    bool addPlaylistEntry(Playlist& playlist, const std::string& name, const std::string& reference) override
    {
        references.emplace_back(name, reference);
        if (endsWith(reference, ".mp3")) {
            // The kind check guards the cast; a playlist whose parent is not a folder passes a
            // null base.
            Directory* base = playlist.getParent() != nullptr && playlist.getParent()->getKind() == Item::KindDirectory
                                  ? static_cast<Directory*>(playlist.getParent())
                                  : nullptr;
            playlist.addOwnedEntry(new FileLink(&playlist, base, name, reference, 1));
        } else if (int format = playlistFormat(reference); format >= 0) {
            playlist.addOwnedEntry(new PlaylistLink(&playlist, name, reference, format));
        }
        return true;
    }

    // Ids are handed out in order of first request: 100, 101 and so on. Entries are never removed,
    // so no id is given twice, and the ids stay clear of the small ones that tests choose
    // themselves.
    uint32_t idOf(const std::string& path)
    {
        auto it = m_Ids.find(path);
        if (it != m_Ids.end()) {
            return it->second;
        }
        uint32_t id = static_cast<uint32_t>(m_Ids.size() + 100);
        m_Ids[path] = id;
        return id;
    }

    static bool endsWith(const std::string& text, const char* tail)
    {
        size_t n = std::strlen(tail);
        // The size test comes first, since the subtraction would wrap for a text shorter than the
        // tail.
        return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, tail) == 0;
    }
    static int playlistFormat(const std::string& name)
    {
        if (endsWith(name, ".m3u")) {
            return Playlist::FormatM3U;
        }
        if (endsWith(name, ".pls")) {
            return Playlist::FormatPLS;
        }
        if (endsWith(name, ".asx")) {
            return Playlist::FormatASX;
        }
        if (endsWith(name, ".smil")) {
            return Playlist::FormatSMIL;
        }
        return -1;
    }

private:
    // The new item knows its parent but is not yet among the parent's children; readDirectory only
    // passes it on in the list.
    static Item* makeItem(Directory& parent, const std::string& name, uint32_t id)
    {
        if (endsWith(name, ".mp3")) {
            return new File(&parent, name, id, 1, 0);
        }
        if (int format = playlistFormat(name); format >= 0) {
            return new Playlist(&parent, static_cast<uint32_t>(format), name, id);
        }
        return new Directory(&parent, name, id);
    }

    std::map<std::string, uint32_t> m_Ids;
};

// The names of a group's children as "name" (or "name(status)" when asked).
inline std::vector<std::string> childNames(const Group& group)
{
    std::vector<std::string> names;
    // Children marked as removed are still counted by getNumItems, so their names appear as well.
    for (uint32_t i = 0; i < group.getNumItems(); ++i) {
        names.push_back(group.getChild(i)->getName());
    }
    return names;
}

}}}}
