// Turns the unit's hardware codes (variant and revision, from the GPIO
// server) and its HWINFO value (from persistence) into variant properties.
// The rows of the variant table that carry the variant code are collected,
// narrowed by the HWINFO selectors when several rows share the code, merged
// into what all remaining rows agree on, and that record's fourteen coding
// bytes are decoded into typed values. Each value is set by the first
// decoding that determines it and never changes afterwards. Derived queries
// combine those values with the revision.
//
// Tri-states: 0 no, 1 yes, 2 undetermined. DeviceInfo owns one instance and
// forwards every query; any thread may query. setHardwareCodes and
// setHardwareInfo take the two mutexes in opposite orders and must not run
// at the same time (DeviceInfo calls the first while it is constructed and
// the second only afterwards).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/system/Mutex.h"

namespace qrn { namespace halden2 { namespace deviceconfig { namespace core {

// One row of the variant table.
struct VariantRow {
    static constexpr size_t CODING_COUNT = 14;
    uint8_t variantCode;
    uint32_t variantId;
    const char* partNumber;
    uint8_t coding[CODING_COUNT];
    const char* variantName;
};

struct FeatureState {
    uint32_t type;
    uint32_t status;  // 0 absent, 1 present, 2 undetermined
    uint8_t value;    // 255 undetermined
};

struct RevisionPair {
    uint32_t first;
    uint32_t second;
};

class DeviceInfoLogic {
public:
    static const VariantRow m_Variants[];
    static const size_t m_VariantCount;

    // `rows` null: the unit's variant table.
    explicit DeviceInfoLogic(const VariantRow* rows = nullptr, size_t rowCount = 0);
    virtual ~DeviceInfoLogic() = default;
    DeviceInfoLogic(const DeviceInfoLogic&) = delete;
    DeviceInfoLogic& operator=(const DeviceInfoLogic&) = delete;

    // Takes effect on the first call only.
    void setHardwareCodes(uint8_t variantCode, uint8_t revisionCode);
    // Takes effect until a valid value has been decoded once.
    void setHardwareInfo(uint32_t hardwareInfo);

    uint32_t getVariantId() const;
    std::string getVariantIdText() const;
    std::string getVariantName() const;
    uint32_t getCoding0() const;
    uint32_t getCoding1() const;
    uint32_t getCoding2() const;
    uint32_t getCoding3() const;
    uint32_t getCoding4() const;
    uint32_t getCoding5One() const;
    uint32_t getCoding5Two() const;
    uint32_t getCoding6() const;
    uint32_t getCoding7() const;
    uint32_t getCoding8() const;
    uint32_t getCoding9() const;
    uint8_t getCoding10() const;
    uint8_t getCoding11() const;
    uint32_t getCoding12() const;
    uint32_t getCoding13() const;
    bool isCoding0Zero() const { return getCoding0() == 1; }
    bool isCoding0One() const { return getCoding0() == 2; }
    bool hasCoding11() const { return getCoding11() != 0; }

    uint8_t getRevision() const;
    bool isVariantCodeGroupA() const;
    uint32_t getRevisionClass() const;
    uint32_t getRevisionLevel() const;
    uint32_t getRevisionLevelFor(uint32_t mode) const;
    uint32_t getCoding12Level() const;
    uint32_t getGroupBLevel() const;
    uint32_t getClassFlagA() const;
    uint32_t getClassFlagB() const;
    uint32_t getClassFlagC() const;
    uint32_t getClassFlagD() const;
    uint32_t getKindFlagA() const;
    uint32_t getKindFlagB() const;
    uint32_t getKindFlagC() const;
    uint32_t getCoding3Level() const;
    uint32_t getCoding8And12State() const;
    uint32_t getCoding8RevisionState() const;
    uint32_t getCoding1And2State() const;
    uint32_t getCoding1To3State() const;
    uint32_t getCoding1To3Level() const;
    uint32_t getRevisionBand() const;
    uint32_t getRevisionBandFlag() const;
    RevisionPair getRevisionPair() const;
    uint32_t getCoding10Number() const;
    int32_t getKindNumber() const;
    uint32_t getNumberClass() const;
    uint32_t getCoding8NumberState() const;
    uint32_t getKindRevisionState() const;
    FeatureState getFeatureState(uint32_t type) const;
    uint32_t getTableValue(uint32_t index) const;
    uint32_t passValue(uint32_t value) const { return value; }
    uint32_t getConstantA() const { return 1; }
    uint32_t getConstantB() const { return 1; }

    static uint32_t triState(uint8_t codingByte) { return codingByte == 0 ? 0 : codingByte == 255 ? 2 : 1; }

private:
    struct Record {
        uint32_t variantId = 0;
        std::string partNumber;
        std::string variantName;
        uint8_t coding[VariantRow::CODING_COUNT];
    };

    void recompute();
    Record merge() const;
    void decode(const Record& record);
    uint8_t variantCode() const;

    const VariantRow* m_Rows;
    size_t m_RowCount;

    bool m_CodesSet = false;
    bool m_HardwareInfoDecoded = false;
    uint8_t m_VariantCode = 0;
    uint8_t m_RevisionCode = 0;
    int32_t m_HwSelector1 = 0;
    uint32_t m_HwSelector2 = 0;
    mutable qrn::common::system::Mutex m_CodesMutex;
    mutable qrn::common::system::Mutex m_DataMutex;
    uint32_t m_VariantId = 0;
    uint32_t m_Coding0 = 0;
    uint32_t m_Coding1 = 0;
    uint32_t m_Coding2 = 0;
    uint32_t m_Coding3 = 0;
    uint32_t m_Coding4 = 2;
    uint32_t m_Coding5One = 2;
    uint32_t m_Coding5Two = 2;
    uint32_t m_Coding6 = 2;
    uint32_t m_Coding7 = 2;
    uint32_t m_Coding8 = 2;
    uint32_t m_Coding9 = 2;
    uint8_t m_Coding10 = 0;
    uint8_t m_Coding11 = 0;
    uint32_t m_Coding12 = 2;
    uint32_t m_Coding13 = 2;
    std::string m_VariantName;
};

}}}}
