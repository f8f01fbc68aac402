// Status report on the optical drive: four values taken from the drive's
// 18-byte information block, each with its own valid bit. The CD task sends
// one on every disc read error and the diagnosis handler one when the drive's
// over-temperature or mechanism-fault state changes, as the single field of
// event 0x07040011. Value 1 is a counter when reports are merged.
#pragma once

#include <cstdint>

#include "platform/system/itr/ItrGeneral.h"

namespace qrn { namespace halden2 { namespace system { namespace itr {

class ItrDrive : public ItrGeneral {
public:
    static constexpr uint32_t EVENT_ID = 0x07040011;

    static constexpr uint32_t VALID_VALUE1 = 0x1;
    static constexpr uint32_t VALID_VALUE2 = 0x2;
    static constexpr uint32_t VALID_VALUE3 = 0x4;
    static constexpr uint32_t VALID_VALUE4 = 0x8;
    static constexpr uint32_t VALID_ALL = 0xF;

    ItrDrive() = default;
    // Every value set (valid mask 0xF).
    ItrDrive(uint32_t header1, uint32_t header2, uint32_t value1, int8_t value2, int8_t value3, uint16_t value4);

    void setValue1(uint32_t value) { m_Value1 = value; m_ValidMask |= VALID_VALUE1; }
    void setValue2(int8_t value) { m_Value2 = value; m_ValidMask |= VALID_VALUE2; }
    void setValue3(int8_t value) { m_Value3 = value; m_ValidMask |= VALID_VALUE3; }
    void setValue4(uint16_t value) { m_Value4 = value; m_ValidMask |= VALID_VALUE4; }

    uint32_t getValue1() const { return m_Value1; }
    int8_t getValue2() const { return m_Value2; }
    int8_t getValue3() const { return m_Value3; }
    uint16_t getValue4() const { return m_Value4; }
    uint32_t getValidMask() const { return m_ValidMask; }
    bool isComplete() const { return m_ValidMask == VALID_ALL; }
    void clearValid() { m_ValidMask = 0; }

    // Takes the other record's valid values; value 1 adds up when both
    // records have it. The header stays.
    void merge(const ItrDrive& other);
    // Overwrites the target's fields with this record's valid ones.
    void copyValidTo(ItrDrive& target) const;

    // Header, then value 1 to 4 (the 8-bit values signed).
    std::ostream& print(std::ostream& out) const override;
    std::istream& read(std::istream& in) override;
    // Header, mask, value 1 to 4; every field whatever the mask says.
    void serialize(qrn::common::ipc::RpcBuffer& buffer) const override;
    // Masks the received valid word and cuts every number to its width.
    void deserialize(qrn::common::ipc::RpcBuffer& buffer) override;

private:
    uint32_t m_Value1 = 0;
    int8_t m_Value2 = 0;
    int8_t m_Value3 = 0;
    uint16_t m_Value4 = 0;
    uint32_t m_ValidMask = 0;
};

}}}}
