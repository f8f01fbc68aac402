// A playlist entry that still has to be found in the tree: a FileLink names
// an audio file by path, a PlaylistLink another playlist file. The playlist
// that read the entry owns the link; resolving it replaces its entry by the
// file found (FileLink) or by the other playlist's content (the tree
// context expands playlist links).
#pragma once

#include <cstdint>
#include <string>

#include "lib/media/playlist/Item.h"

namespace qrn { namespace media { namespace playlist {

class Playlist;
class TreeContext;

class Link : public Item {
public:
    // The link's id is its own address.
    Link(Group* parent, const std::string& name);

    void statusChanged(uint8_t, uint8_t) override {}
    bool canUnload() override { return true; }
    void unload() override {}
    // Tries to replace the link's entry at `index` of its playlist.
    virtual void resolve(Playlist& playlist, uint32_t index, TreeContext& context) = 0;

    bool isResolved() const { return m_Resolved != 0; }
    void setResolved() { m_Resolved = 1; }

private:
    uint8_t m_Resolved;
};

}}}
