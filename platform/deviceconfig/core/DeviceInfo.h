// The process-wide record of the unit's hardware variant. It reads the
// variant and revision codes from the GPIO server (or takes them from the
// caller) and the HWINFO value through an IPersistenceReader, and hands them
// to its DeviceInfoLogic, whose every query it offers under the same name.
// The last-state memory's hardware-information thread and the media base
// service call getInstance(false); the first caller performs the whole read.
//
// Reading never blocks a caller for more than READ_BUDGET_MS in total: every
// GPIO and persistence call gets what is left of that budget as its
// time-out, and the HWINFO retries stop when it is used up.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "common/logging/Logger.h"
#include "common/system/Thread.h"
#include "platform/deviceconfig/core/DeviceInfoLogic.h"
#include "platform/deviceconfig/core/IPersistenceReader.h"

namespace qrn { namespace halden2 { namespace deviceconfig { namespace core {

class DeviceInfo : public qrn::common::system::Thread {
public:
    static constexpr uint32_t READ_BUDGET_MS = 10000;
    static constexpr uint32_t GPIO_TIMEOUT_MS = 2000;
    static constexpr uint32_t RETRY_SLEEP_MS = 50;
    static constexpr uint32_t PERSISTENCE_TIMEOUT_MS = 3000;

    // Codes from the GPIO server, HWINFO through the process's hardware
    // persistence reader (made on the first call of this form).
    static DeviceInfo& getInstance(bool runInThread);
    // The given codes, no HWINFO reader, no thread.
    static DeviceInfo& getInstance(uint8_t variantCode, uint8_t revisionCode);
    // Codes from the GPIO server, no HWINFO reader, no thread.
    static DeviceInfo& getInstance();

    // For tests and tools: an instance of their own.
    DeviceInfo(bool codesGiven, uint8_t variantCode, uint8_t revisionCode, IPersistenceReader* reader,
               bool runInThread, const VariantRow* rows = nullptr, size_t rowCount = 0);
    ~DeviceInfo() override;

    void run() override;

    bool isConfigured() const { return m_Configured.load(); }
    bool isHardwareInfoApplied() const { return m_HardwareInfoApplied.load(); }
    uint8_t getVariantCode() const { return m_VariantCode; }
    // The number of HWINFO reads the load made.
    uint32_t getReadCount() const { return m_ReadCount.load(); }

    uint32_t getVariantId() const { return m_Logic.getVariantId(); }
    std::string getVariantIdText() const { return m_Logic.getVariantIdText(); }
    std::string getVariantName() const { return m_Logic.getVariantName(); }
    uint32_t getCoding0() const { return m_Logic.getCoding0(); }
    uint32_t getCoding1() const { return m_Logic.getCoding1(); }
    uint32_t getCoding2() const { return m_Logic.getCoding2(); }
    uint32_t getCoding3() const { return m_Logic.getCoding3(); }
    uint32_t getCoding4() const { return m_Logic.getCoding4(); }
    uint32_t getCoding5One() const { return m_Logic.getCoding5One(); }
    uint32_t getCoding5Two() const { return m_Logic.getCoding5Two(); }
    uint32_t getCoding6() const { return m_Logic.getCoding6(); }
    uint32_t getCoding7() const { return m_Logic.getCoding7(); }
    uint32_t getCoding8() const { return m_Logic.getCoding8(); }
    uint32_t getCoding9() const { return m_Logic.getCoding9(); }
    uint8_t getCoding10() const { return m_Logic.getCoding10(); }
    // Below 2: the unit has its second card slot.
    uint8_t getCoding11() const { return m_Logic.getCoding11(); }
    // 0: the unit has its disc drive.
    uint32_t getCoding12() const { return m_Logic.getCoding12(); }
    uint32_t getCoding13() const { return m_Logic.getCoding13(); }
    bool isCoding0Zero() const { return m_Logic.isCoding0Zero(); }
    bool isCoding0One() const { return m_Logic.isCoding0One(); }
    bool hasCoding11() const { return m_Logic.hasCoding11(); }
    uint8_t getRevision() const { return m_Logic.getRevision(); }
    bool isVariantCodeGroupA() const { return m_Logic.isVariantCodeGroupA(); }
    uint32_t getRevisionClass() const { return m_Logic.getRevisionClass(); }
    uint32_t getRevisionLevel() const { return m_Logic.getRevisionLevel(); }
    uint32_t getRevisionLevelFor(uint32_t mode) const { return m_Logic.getRevisionLevelFor(mode); }
    uint32_t getCoding12Level() const { return m_Logic.getCoding12Level(); }
    uint32_t getGroupBLevel() const { return m_Logic.getGroupBLevel(); }
    uint32_t getClassFlagA() const { return m_Logic.getClassFlagA(); }
    uint32_t getClassFlagB() const { return m_Logic.getClassFlagB(); }
    uint32_t getClassFlagC() const { return m_Logic.getClassFlagC(); }
    uint32_t getClassFlagD() const { return m_Logic.getClassFlagD(); }
    uint32_t getKindFlagA() const { return m_Logic.getKindFlagA(); }
    uint32_t getKindFlagB() const { return m_Logic.getKindFlagB(); }
    uint32_t getKindFlagC() const { return m_Logic.getKindFlagC(); }
    uint32_t getCoding3Level() const { return m_Logic.getCoding3Level(); }
    uint32_t getCoding8And12State() const { return m_Logic.getCoding8And12State(); }
    uint32_t getCoding8RevisionState() const { return m_Logic.getCoding8RevisionState(); }
    uint32_t getCoding1And2State() const { return m_Logic.getCoding1And2State(); }
    uint32_t getCoding1To3State() const { return m_Logic.getCoding1To3State(); }
    uint32_t getCoding1To3Level() const { return m_Logic.getCoding1To3Level(); }
    uint32_t getRevisionBand() const { return m_Logic.getRevisionBand(); }
    uint32_t getRevisionBandFlag() const { return m_Logic.getRevisionBandFlag(); }
    RevisionPair getRevisionPair() const { return m_Logic.getRevisionPair(); }
    uint32_t getCoding10Number() const { return m_Logic.getCoding10Number(); }
    int32_t getKindNumber() const { return m_Logic.getKindNumber(); }
    uint32_t getNumberClass() const { return m_Logic.getNumberClass(); }
    uint32_t getCoding8NumberState() const { return m_Logic.getCoding8NumberState(); }
    uint32_t getKindRevisionState() const { return m_Logic.getKindRevisionState(); }
    FeatureState getFeatureState(uint32_t type) const { return m_Logic.getFeatureState(type); }
    uint32_t getTableValue(uint32_t index) const { return m_Logic.getTableValue(index); }
    uint32_t passValue(uint32_t value) const { return m_Logic.passValue(value); }
    uint32_t getConstantA() const { return m_Logic.getConstantA(); }
    uint32_t getConstantB() const { return m_Logic.getConstantB(); }

private:
    bool readCodesFromGpio();
    void load();
    // Milliseconds left of the read budget (0 when used up).
    uint32_t remainingMs() const;

    DeviceInfoLogic m_Logic;
    bool m_RunInThread;
    bool m_ReadCodesFromGpio;
    IPersistenceReader* m_PersistenceReader;
    uint8_t m_VariantCode = 0;
    uint8_t m_RevisionCode = 0;
    std::atomic<bool> m_Configured{false};
    std::atomic<bool> m_HardwareInfoApplied{false};
    std::atomic<uint32_t> m_ReadCount{0};
    uint64_t m_Deadline;
    qrn::common::logging::Logger m_Logger;
};

}}}}
