/*
 * Builds an unresolved link whose id is the low 32 bits of its address.
 */
#include "lib/media/playlist/Link.h"

#include <cstdint>

namespace qrn { namespace media { namespace playlist {

Link::Link(Group* parent, const std::string& name) : Item(parent, KindLink, name, 0), m_Resolved(0)
{
    setId(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)));
}

}}}
