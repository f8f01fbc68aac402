// The key of one medium: its device id and its medium index on that device.
// The HMI names a medium by the 16-bit medium id (device id << 8) | index,
// carried in a 64-bit field; the HMI services turn ids into keys and back.
#pragma once

#include <cstdint>

namespace qrn { namespace halden2 { namespace media { namespace app {

struct MediumKey {
    int32_t m_DeviceId = 0;
    uint8_t m_MediumIndex = 0;

    MediumKey() = default;
    MediumKey(int32_t deviceId, uint8_t mediumIndex) : m_DeviceId(deviceId), m_MediumIndex(mediumIndex) {}

    // False, leaving the key unchanged, for an id that does not fit in 16 bits.
    bool fromId(int64_t mediumId);
    int64_t toId() const;

    bool operator==(const MediumKey& other) const
    {
        return m_DeviceId == other.m_DeviceId && m_MediumIndex == other.m_MediumIndex;
    }
};

}}}}
