// A playlist file of the medium in the play tree. Reading it (through the
// tree context and its reader) parses the file in its format, turns every
// reference into a link that the playlist owns, and enters the links in play
// order; nested playlists are then replaced by their content and file links
// by the files they name when they are played.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/media/playlist/Group.h"
#include "lib/media/playlist/PlaylistEntry.h"

namespace qrn { namespace media { namespace common {
class Loggable;
}}}

namespace qrn { namespace media { namespace playlist {

class Link;
class LineReader;
class TreeContext;

class Playlist : public Group {
public:
    // A playlist holds at most this many entries, read or expanded: a
    // file of millions of lines or playlists that name each other several
    // times would otherwise fill the memory.
    static constexpr uint32_t MaxEntries = 10000;

    // Formats: the parser used for the file.
    enum Format : uint32_t { FormatM3U = 0, FormatASX = 1, FormatPLS = 2, FormatSMIL = 3, FormatEntryList = 4 };

    Playlist(Group* parent, uint32_t format, const std::string& name, uint32_t id);
    // Releases the entries, then deletes the owned links.
    ~Playlist() override;

    // Releases the entries and detaches the owned links.
    void detach() override;
    void statusChanged(uint8_t newStatus, uint8_t oldStatus) override;
    void unload() override;
    // 0 while Unread, else the number of entries.
    uint32_t getNumItems() const override;
    Item* getChild(uint32_t index) const override { return m_Entries[index].getItem(); }
    uint32_t getOwnedCount() const override { return static_cast<uint32_t>(m_Owned.size()); }
    Item* getOwned(uint32_t index) const override;

    uint32_t getFormat() const { return m_Format; }

    // Takes the link and enters it without a reference.
    void addOwnedEntry(Link* link);
    void addEntry(Item* item);
    // The number of entries whatever the status.
    uint32_t getEntryCount() const { return static_cast<uint32_t>(m_Entries.size()); }
    const PlaylistEntry& getEntry(uint32_t index) const { return m_Entries[index]; }
    // Erases the entry at the index and inserts the given ones there.
    void replaceEntries(uint32_t index, const PlaylistEntry* entries, uint32_t count);
    void replaceEntry(uint32_t index, const PlaylistEntry& entry) { replaceEntries(index, &entry, 1); }
    void eraseEntry(uint32_t index) { replaceEntries(index, nullptr, 0); }
    // Resolves a link entry once; other entries stay as they are.
    void resolveEntry(uint32_t index, TreeContext& context);
    // Puts the other (read) playlist's content in place of the entry.
    void replaceByPlaylist(uint32_t index, Playlist& other);
    // Appends the other (read) playlist's content to `out` as entries of
    // this playlist, until `out` holds `limit` entries; false when content
    // was left out for the limit.
    bool appendContentOf(const Playlist& other, std::vector<PlaylistEntry>& out, size_t limit);
    // Replaces every entry by the given ones (taken).
    void takeEntries(std::vector<PlaylistEntry>& entries) { m_Entries.swap(entries); }
    // Deletes the owned links that nothing references.
    void purgeUnusedLinks();

    // Parses the file's text in this playlist's format.
    void read(LineReader& reader, TreeContext& context);
    // Repairs the character set of a reference and hands it to the tree
    // reader; false ends the reading of the file.
    bool addReference(const std::string& text, TreeContext& context);
    // True when the reading of a file that yields almost no entries should
    // stop: checked at every 128th line or token.
    bool shouldGiveUp(uint32_t steps, uint32_t consumed) const;

    // The logger of playlist reading ("qrn.media.playlist").
    static qrn::media::common::Loggable& logger();

private:
    void releaseEntries();
    void deleteOwned();

    std::vector<Link*> m_Owned;
    std::vector<PlaylistEntry> m_Entries;
    uint32_t m_Format;
};

}}}
