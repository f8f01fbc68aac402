// The diagnosis service's adaption request (event 0x080308BC): the response
// byte it inherits, then four adaption values, each 0 or 1. Wire form: the
// byte as one char, then the four values as one 4-byte blob.
#pragma once

#include <cstdint>

#include "communication/carcom/diagnosis/interfaces/media/C_DiagResponse_AdaptionDataMedia.h"

namespace qrn { namespace carcom { namespace diagnosis { namespace interfaces { namespace media {

class C_DiagRequest_AdaptionDataMedia : public C_DiagResponse_AdaptionDataMedia {
public:
    static constexpr uint32_t EVENT_ID = 0x080308BC;
    static constexpr uint32_t VALUE_COUNT = 4;

    C_DiagRequest_AdaptionDataMedia() = default;

    // True when the index is 0 to 3 and that value is 1.
    bool isValueSet(uint32_t index) const { return index < VALUE_COUNT && m_Values[index] == 1; }
    // Stores 0 or 1; false for an index above 3 or another value.
    bool setValue(uint32_t index, uint32_t value);
    uint8_t getValueByte(uint32_t index) const { return index < VALUE_COUNT ? m_Values[index] : 0; }
    void setValueBytes(const uint8_t* bytes);

private:
    uint8_t m_Values[VALUE_COUNT] = {};
};

common::ipc::RpcBuffer& operator<<(common::ipc::RpcBuffer& buffer, const C_DiagRequest_AdaptionDataMedia& record);
common::ipc::RpcBuffer& operator>>(common::ipc::RpcBuffer& buffer, C_DiagRequest_AdaptionDataMedia& record);

}}}}}
