/*
 * Builds a playlist link that keeps the target path and format as passed.
 */
#include "lib/media/playlist/PlaylistLink.h"

namespace qrn { namespace media { namespace playlist {

PlaylistLink::PlaylistLink(Group* parent, const std::string& name, const std::string& target, uint32_t format)
    : Link(parent, name), m_Target(target), m_Format(format)
{
}

}}}
