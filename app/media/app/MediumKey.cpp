/*
 * Packs a medium key into its 16-bit id and unpacks it again.
 */
#include "app/media/app/MediumKey.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

bool MediumKey::fromId(int64_t mediumId)
{
    // Read unsigned, a negative id becomes huge and is refused too.
    if (static_cast<uint64_t>(mediumId) > 0xFFFF) {
        return false;
    }
    m_DeviceId = static_cast<int32_t>(mediumId >> 8);
    m_MediumIndex = static_cast<uint8_t>(mediumId & 0xFF);
    return true;
}

int64_t MediumKey::toId() const
{
    return ((static_cast<int64_t>(m_DeviceId) << 8) | m_MediumIndex) & 0xFFFF;
}

}}}}
