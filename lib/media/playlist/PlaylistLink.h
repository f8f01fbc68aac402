// A playlist entry naming another playlist file: its path as written and
// that playlist's format. The tree context replaces it by the other
// playlist's content when the outer playlist is read.
#pragma once

#include <cstdint>
#include <string>

#include "lib/media/playlist/Link.h"

namespace qrn { namespace media { namespace playlist {

class PlaylistLink : public Link {
public:
    PlaylistLink(Group* parent, const std::string& name, const std::string& target, uint32_t format);

    void detach() override {}
    void resolve(Playlist&, uint32_t, TreeContext&) override {}

    std::string getTarget() const { return m_Target; }
    uint32_t getFormat() const { return m_Format; }

private:
    std::string m_Target;
    uint32_t m_Format;
};

}}}
