/*
 * Keeps a playlist's play order apart from the ownership of its links: m_Entries holds the order,
 * m_Owned the links to delete. read picks the parser, and addReference passes a reference's text
 * on to the tree reader. Later, resolveEntry and replaceByPlaylist swap link entries for what they
 * stand for. Entries for owned links carry no reference, so the entries have to go before the
 * links are deleted.
 */
#include "lib/media/playlist/Playlist.h"

#include <algorithm>
#include <memory>

#include "common/charset/Charset.h"
#include "lib/media/common/Loggable.h"
#include "lib/media/playlist/FileLink.h"
#include "lib/media/playlist/LinePlaylistReader.h"
#include "lib/media/playlist/MarkupPlaylistReader.h"
#include "lib/media/playlist/TreeContext.h"
#include "lib/media/playlist/TreeReader.h"

namespace qrn { namespace media { namespace playlist {

namespace charset = qrn::common::charset;

Playlist::Playlist(Group* parent, uint32_t format, const std::string& name, uint32_t id)
    : Group(parent, KindPlaylist, name, id), m_Format(format)
{
}

Playlist::~Playlist()
{
    releaseEntries();
    deleteOwned();
}

// Empties m_Entries before the references drop, so code run by a release already sees a playlist
// without entries.
void Playlist::releaseEntries()
{
    std::vector<PlaylistEntry> entries;
    entries.swap(m_Entries);
}

void Playlist::deleteOwned()
{
    std::vector<Link*> owned;
    owned.swap(m_Owned);
    for (auto it = owned.rbegin(); it != owned.rend(); ++it) {
        delete *it;
    }
}

void Playlist::detach()
{
    if (isDetached()) {
        return;
    }
    markDetached();
    releaseEntries();
    // File links hold their base folder; let go of it before the tree is
    // destroyed.
    for (Link* link : m_Owned) {
        link->detach();
    }
}

void Playlist::statusChanged(uint8_t, uint8_t)
{
    updateDescendantCounts();
}

void Playlist::unload()
{
    releaseEntries();
    deleteOwned();
}

uint32_t Playlist::getNumItems() const
{
    return getStatus() == Unread ? 0 : static_cast<uint32_t>(m_Entries.size());
}

Item* Playlist::getOwned(uint32_t index) const
{
    return m_Owned[index];
}

// Takes ownership even on failure: the link is deleted if m_Owned cannot grow. If only the second
// push fails, m_Owned still deletes it later.
void Playlist::addOwnedEntry(Link* link)
{
    try {
        m_Owned.push_back(link);
    } catch (...) {
        delete link;
        throw;
    }
    m_Entries.push_back(PlaylistEntry(link, false));
}

void Playlist::addEntry(Item* item)
{
    m_Entries.push_back(PlaylistEntry(item, true));
}

// With entries A B C, index 1 and the given entries X Y, the result is A X Y C: X overwrites B and
// Y goes in behind it. The given entries must not lie inside m_Entries, because the insert moves
// them.
void Playlist::replaceEntries(uint32_t index, const PlaylistEntry* entries, uint32_t count)
{
    if (index >= m_Entries.size()) {
        return;
    }
    // One entry for one (a resolved link) is replaced in place, so that
    // resolving every entry of a long playlist stays linear.
    if (count == 0) {
        m_Entries.erase(m_Entries.begin() + index);
        return;
    }
    m_Entries[index] = entries[0];
    m_Entries.insert(m_Entries.begin() + index + 1, entries + 1, entries + count);
}

void Playlist::resolveEntry(uint32_t index, TreeContext& context)
{
    if (index >= m_Entries.size()) {
        return;
    }
    Item* item = m_Entries[index].getItem();
    if (item->getKind() != KindLink) {
        return;
    }
    Link* link = static_cast<Link*>(item);
    if (link->isResolved()) {
        return;
    }
    // Resolving can replace the entry, which may hold no reference of its own; this one makes
    // purgeUnusedLinks keep the link until setResolved has run.
    link->addRef();
    link->resolve(*this, index, context);
    // Set whether or not an entry was replaced, so a failed link is not tried again.
    link->setResolved();
    link->release();
}

void Playlist::replaceByPlaylist(uint32_t index, Playlist& other)
{
    QRN_PLAYTREE_ASSERT(other.getStatus() != Unread, "other.getStatus() != Unread");
    std::vector<PlaylistEntry> content;
    appendContentOf(other, content, other.getNumItems());
    replaceEntries(index, content.data(), static_cast<uint32_t>(content.size()));
}

bool Playlist::appendContentOf(const Playlist& other, std::vector<PlaylistEntry>& out, size_t limit)
{
    QRN_PLAYTREE_ASSERT(other.getStatus() != Unread, "other.getStatus() != Unread");
    uint32_t n = other.getNumItems();
    out.reserve(std::min(limit, out.size() + n));
    for (uint32_t i = 0; i < n; ++i) {
        Item* child = other.getChild(i);
        if (child->getStatus() == Removed) {
            continue;
        }
        // With a limit of 10000 and 9998 entries in out, two more children are taken and the next
        // one ends the copy.
        if (out.size() >= limit) {
            return false;
        }
        // Files are shared and counted; file links are copied, because the other playlist deletes
        // its own links on unload. Other kinds, such as a PlaylistLink, are left out.
        if (child->getKind() == KindFile) {
            out.push_back(PlaylistEntry(child, true));
        } else if (child->getKind() == KindLink && dynamic_cast<FileLink*>(child) != nullptr) {
            FileLink* link = static_cast<FileLink*>(child);
            std::unique_ptr<FileLink> copy(
                new FileLink(this, link->getBase(), link->getName(), link->getPath(), link->getType()));
            m_Owned.push_back(copy.get());
            out.push_back(PlaylistEntry(copy.release(), false));
        }
    }
    return true;
}

void Playlist::purgeUnusedLinks()
{
    std::vector<Link*> kept;
    for (Link* link : m_Owned) {
        // Entries made by addOwnedEntry do not count as references, so a link that is only listed
        // goes together with its entries.
        if (link->getRefCount() != 0) {
            kept.push_back(link);
            continue;
        }
        for (uint32_t i = 0; i < m_Entries.size();) {
            if (m_Entries[i].getItem() == link) {
                m_Entries.erase(m_Entries.begin() + i);
            } else {
                ++i;
            }
        }
        delete link;
    }
    m_Owned.swap(kept);
}

void Playlist::read(LineReader& reader, TreeContext& context)
{
    switch (m_Format) {
    case FormatM3U:
        LinePlaylistReader::readM3U(*this, reader, context);
        break;
    case FormatPLS:
        LinePlaylistReader::readPLS(*this, reader, context);
        break;
    case FormatASX:
    case FormatSMIL:
    case FormatEntryList:
        MarkupPlaylistReader::read(*this, reader, context);
        break;
    default:
        break;
    }
}

bool Playlist::addReference(const std::string& text, TreeContext& context)
{
    if (m_Entries.size() >= MaxEntries) {
        logger().logLevel(4, "playlist \"%s\": %u entries read, the rest is left out", getPath().c_str(),
                          MaxEntries);
        return false;
    }
    std::string reference = text;
    // Text that does not survive a round trip through UTF-16 is not UTF-8:
    // such playlists are written in ISO 8859-1.
    if (charset::utf16ToUtf8(charset::utf8ToUtf16(text)) != text) {
        reference = charset::latin1ToUtf8(text);
    }
    // The name is what follows the last separator: Rock/live\song.mp3 gives song.mp3.
    std::string::size_type cut = reference.find_last_of(":/\\");
    std::string name = cut == std::string::npos ? reference : reference.substr(cut + 1);
    return context.getReader().addPlaylistEntry(*this, name, reference);
}

qrn::media::common::Loggable& Playlist::logger()
{
    static qrn::media::common::Loggable log("qrn.media.playlist");
    return log;
}

// After 60000 bytes, 60000 / 2048 gives 29, so 28 entries stop the reading and 29 let it go on.
bool Playlist::shouldGiveUp(uint32_t steps, uint32_t consumed) const
{
    return steps % 128 == 0 && consumed > 50000 && m_Entries.size() < consumed / 2048;
}

}}}
