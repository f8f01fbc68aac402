// Names a set of extra values of a metadata type's list entries by their slot
// codes. Codes from 256 on are extra columns of the type's table; codes below
// 256 are values that the list queries compute. A project subclasses it to
// tell its requests apart; the type that builds an entry's extra record reads
// the codes. The code array is not owned.
#pragma once

#include <cstdint>

namespace qrn { namespace media { namespace database {

class ExtraInfoRequest {
public:
    ExtraInfoRequest() : m_SlotCodes(nullptr), m_SlotCount(0) {}
    ExtraInfoRequest(const uint32_t* codes, uint32_t count) : m_SlotCodes(codes), m_SlotCount(count) {}
    virtual ~ExtraInfoRequest() = default;

    const uint32_t* getSlotCodes() const { return m_SlotCodes; }
    uint32_t getSlotCount() const { return m_SlotCount; }
    // The code of slot index; index must be below getSlotCount.
    uint32_t getSlotCode(uint32_t index) const { return m_SlotCodes[index]; }

protected:
    const uint32_t* m_SlotCodes;
    uint32_t m_SlotCount;
};

}}}
