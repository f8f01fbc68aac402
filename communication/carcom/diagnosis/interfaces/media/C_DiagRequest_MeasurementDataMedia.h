// The diagnosis service's request for measurement data (event 0x080307C4):
// a group byte whose bits 0 to 3 each ask for one measurement group. Wire
// form: the byte as one 32-bit integer, of which reading keeps the low 8
// bits.
#pragma once

#include <cstdint>

#include "common/ipc/RpcBuffer.h"
#include "communication/carcom/diagnosis/interfaces/ComEvents_DiagnosisCommon.h"

namespace qrn { namespace carcom { namespace diagnosis { namespace interfaces { namespace media {

class C_DiagRequest_MeasurementDataMedia : public ComEvents_DiagnosisCommon {
public:
    static constexpr uint32_t EVENT_ID = 0x080307C4;

    C_DiagRequest_MeasurementDataMedia() = default;
    virtual ~C_DiagRequest_MeasurementDataMedia() = default;

    bool getBit0() const { return isBitSet(m_Group, 0); }
    bool getBit1() const { return isBitSet(m_Group, 1); }
    bool getBit2() const { return isBitSet(m_Group, 2); }
    bool getBit3() const { return isBitSet(m_Group, 3); }
    void setBit0(uint32_t value) { setBit(value, m_Group, 0); }
    void setBit1(uint32_t value) { setBit(value, m_Group, 1); }
    void setBit2(uint32_t value) { setBit(value, m_Group, 2); }
    void setBit3(uint32_t value) { setBit(value, m_Group, 3); }
    uint8_t getGroup() const { return m_Group; }
    void setGroup(uint8_t group) { m_Group = group; }

private:
    uint8_t m_Group = 0;
};

common::ipc::RpcBuffer& operator<<(common::ipc::RpcBuffer& buffer, const C_DiagRequest_MeasurementDataMedia& record);
common::ipc::RpcBuffer& operator>>(common::ipc::RpcBuffer& buffer, C_DiagRequest_MeasurementDataMedia& record);

}}}}}
