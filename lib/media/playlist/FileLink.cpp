/*
 * Keeps a playlist entry's path unresolved beside a counted reference to its base folder, and
 * swaps the entry for the real file once resolve finds one; after detach no base is left, so
 * resolve does nothing.
 */
#include "lib/media/playlist/FileLink.h"

#include "lib/media/playlist/Directory.h"
#include "lib/media/playlist/Playlist.h"
#include "lib/media/playlist/TreeContext.h"

namespace qrn { namespace media { namespace playlist {

FileLink::FileLink(Group* parent, Directory* base, const std::string& name, const std::string& path, uint32_t type)
    : Link(parent, name), m_Base(base), m_Path(path), m_Type(type)
{
}

void FileLink::detach()
{
    if (isDetached()) {
        return;
    }
    markDetached();
    m_Base.reset();
}

Directory* FileLink::getBase() const
{
    return static_cast<Directory*>(m_Base.get());
}

void FileLink::resolve(Playlist& playlist, uint32_t index, TreeContext& context)
{
    if (!m_Base) {
        return;
    }
    // The lookup gets a copy, so the stored path stays as written whatever the call does to its
    // argument.
    std::string path = m_Path;
    Item* found = context.resolvePath(getBase(), path);
    // Only an audio file is a track; a folder of the same name is not.
    if (found != nullptr && found->getKind() == KindFile) {
        playlist.replaceEntry(index, PlaylistEntry(found, true));
    }
}

}}}
