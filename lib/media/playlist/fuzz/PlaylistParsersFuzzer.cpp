// libFuzzer target for the playlist readers: the input is parsed as one of
// the five playlist forms (picked by the first byte, which also picks how
// many bytes the source hands out per read), every reference is turned into
// a link and resolved against a small tree, and the playlist is flattened
// and unloaded as the tree context does it. Anything read from a medium may
// reach these parsers.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

using namespace qrn::media::playlist;

namespace {

class PieceSequence : public qrn::media::demux::Sequence {
public:
    PieceSequence(const uint8_t* data, size_t size, uint32_t piece) : m_Data(data), m_Size(size), m_Piece(piece) {}
    uint32_t read(void* destination, uint32_t n) override
    {
        size_t count = std::min<size_t>({n, m_Piece, m_Size - m_Position});
        std::memcpy(destination, m_Data + m_Position, count);
        m_Position += count;
        return static_cast<uint32_t>(count);
    }
    int64_t skip(int64_t) override { return 0; }
    bool describe(qrn::media::demux::LocatorBuilder&) override { return false; }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    uint32_t m_Piece;
    size_t m_Position = 0;
};

class Names : public SortPredicate {
public:
    int compare(const std::string& a, const std::string& b) override { return a.compare(b); }
    bool isSameName(const std::string& a, const std::string& b) override
    {
        return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
    }
};

bool endsWith(const std::string& text, const char* tail)
{
    size_t n = std::strlen(tail);
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, tail) == 0;
}

// The fuzz input is the text of "/m/list"; "/m" holds a folder, two files
// and a second playlist whose text is the same input.
class FuzzReader : public TreeReader {
public:
    FuzzReader(const uint8_t* data, size_t size, uint32_t format, uint32_t piece)
        : m_Data(data), m_Size(size), m_Format(format), m_Piece(piece)
    {
    }
    void readDirectory(Directory& directory, std::vector<Item*>& items) override
    {
        if (directory.getParent() != nullptr) {
            items.push_back(new File(&directory, "x.mp3", 9, 1, 0));
            return;
        }
        items.push_back(new Directory(&directory, "Sub", 2));
        items.push_back(new File(&directory, "a.mp3", 3, 1, 0));
        items.push_back(new File(&directory, "b.mp3", 4, 1, 0));
        items.push_back(new Playlist(&directory, m_Format, "list", 5));
        items.push_back(new Playlist(&directory, m_Format, "other.m3u", 6));
    }
    void readPlaylist(Playlist& playlist, TreeContext& context) override
    {
        PieceSequence sequence(m_Data, m_Size, m_Piece);
        uint8_t buffer[512];
        LineReader reader(sequence, buffer, sizeof(buffer));
        playlist.read(reader, context);
    }
    bool addPlaylistEntry(Playlist& playlist, const std::string& name, const std::string& reference) override
    {
        Directory* base = static_cast<Directory*>(playlist.getParent());
        if (endsWith(reference, ".mp3")) {
            playlist.addOwnedEntry(new FileLink(&playlist, base, name, reference, 1));
        } else if (endsWith(reference, ".m3u") || endsWith(reference, "list")) {
            playlist.addOwnedEntry(new PlaylistLink(&playlist, name, reference, m_Format));
        }
        return true;
    }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    uint32_t m_Format;
    uint32_t m_Piece;
};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    uint32_t format = data[0] % 5;
    uint32_t piece = 1 + (data[0] >> 3) * 17;
    FuzzReader reader(data + 1, size - 1, format, piece);
    Names names;
    Directory root(nullptr, "/m", 1);
    {
        TreeContext context(reader, names, &root);
        context.read(&root);
        std::string path = "list";
        Playlist* list = static_cast<Playlist*>(context.resolvePath(&root, path));
        if (list == nullptr) {
            abort();
        }
        context.read(list);
        for (uint32_t i = 0; i < list->getNumItems(); ++i) {
            list->resolveEntry(i, context);
            if (list->getChild(i) == nullptr) {
                abort();
            }
        }
        context.unloadIdleGroups(&root, 1000000);
    }
    return 0;
}
