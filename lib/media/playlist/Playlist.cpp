#include "lib/media/playlist/Playlist.h"

#include "common/charset/Charset.h"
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

void Playlist::replaceEntries(uint32_t index, const PlaylistEntry* entries, uint32_t count)
{
    if (index >= m_Entries.size()) {
        return;
    }
    m_Entries.erase(m_Entries.begin() + index);
    m_Entries.insert(m_Entries.begin() + index, entries, entries + count);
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
    link->addRef();
    link->resolve(*this, index, context);
    link->setResolved();
    link->release();
}

void Playlist::replaceByPlaylist(uint32_t index, Playlist& other)
{
    QRN_PLAYTREE_ASSERT(other.getStatus() != Unread, "other.getStatus() != Unread");
    std::vector<PlaylistEntry> content;
    uint32_t n = other.getNumItems();
    content.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        Item* child = other.getChild(i);
        if (child->getStatus() == Removed) {
            continue;
        }
        if (child->getKind() == KindFile) {
            content.push_back(PlaylistEntry(child, true));
        } else if (child->getKind() == KindLink && dynamic_cast<FileLink*>(child) != nullptr) {
            FileLink* link = static_cast<FileLink*>(child);
            FileLink* copy = new FileLink(this, link->getBase(), link->getName(), link->getPath(), link->getType());
            m_Owned.push_back(copy);
            content.push_back(PlaylistEntry(copy, false));
        }
    }
    replaceEntries(index, content.data(), static_cast<uint32_t>(content.size()));
}

void Playlist::purgeUnusedLinks()
{
    std::vector<Link*> kept;
    for (Link* link : m_Owned) {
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
    std::string reference = text;
    // Text that does not survive a round trip through UTF-16 is not UTF-8:
    // such playlists are written in ISO 8859-1.
    if (charset::utf16ToUtf8(charset::utf8ToUtf16(text)) != text) {
        reference = charset::latin1ToUtf8(text);
    }
    std::string::size_type cut = reference.find_last_of(":/\\");
    std::string name = cut == std::string::npos ? reference : reference.substr(cut + 1);
    return context.getReader().addPlaylistEntry(*this, name, reference);
}

bool Playlist::shouldGiveUp(uint32_t steps, uint32_t consumed) const
{
    return steps % 128 == 0 && consumed > 50000 && m_Entries.size() < consumed / 2048;
}

}}}
