// A playlist entry naming an audio file: the path as written in the
// playlist, the folder holding the playlist file (the base of relative
// paths, held referenced) and the decoder file type of the path's
// extension. It is resolved against the tree only when it is about to be
// played.
#pragma once

#include <cstdint>
#include <string>

#include "lib/media/playlist/ItemRef.h"
#include "lib/media/playlist/Link.h"

namespace qrn { namespace media { namespace playlist {

class Directory;

class FileLink : public Link {
public:
    FileLink(Group* parent, Directory* base, const std::string& name, const std::string& path, uint32_t type);

    // Drops the base folder.
    void detach() override;
    // Looks the path up from the base folder; a file found replaces the
    // entry (held referenced). Anything else leaves the entry as it is.
    void resolve(Playlist& playlist, uint32_t index, TreeContext& context) override;

    Directory* getBase() const;
    const std::string& getPath() const { return m_Path; }
    uint32_t getType() const { return m_Type; }

private:
    ItemRef m_Base;
    std::string m_Path;
    uint32_t m_Type;
};

}}}
