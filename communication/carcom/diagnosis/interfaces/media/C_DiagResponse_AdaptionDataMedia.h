// The application's answer to an adaption request (event 0x080308BD): one
// byte whose bit 0 says that the adaption was taken over. Wire form: the
// byte as one char.
#pragma once

#include <cstdint>

#include "common/ipc/RpcBuffer.h"
#include "communication/carcom/diagnosis/interfaces/ComEvents_DiagnosisCommon.h"

namespace qrn { namespace carcom { namespace diagnosis { namespace interfaces { namespace media {

class C_DiagResponse_AdaptionDataMedia : public ComEvents_DiagnosisCommon {
public:
    static constexpr uint32_t EVENT_ID = 0x080308BD;

    C_DiagResponse_AdaptionDataMedia() = default;
    virtual ~C_DiagResponse_AdaptionDataMedia() = default;

    bool getBit0() const { return isBitSet(m_Response, 0); }
    void setBit0(uint32_t value) { setBit(value, m_Response, 0); }
    uint8_t getResponse() const { return m_Response; }
    void setResponse(uint8_t value) { m_Response = value; }

private:
    uint8_t m_Response = 0;
};

common::ipc::RpcBuffer& operator<<(common::ipc::RpcBuffer& buffer, const C_DiagResponse_AdaptionDataMedia& record);
common::ipc::RpcBuffer& operator>>(common::ipc::RpcBuffer& buffer, C_DiagResponse_AdaptionDataMedia& record);

}}}}}
