// The generated request machine of a Bluetooth browser instance: whether
// nothing is outstanding (Idle), a request waits for its answer (Requested)
// or an answer waits to be taken (Answered). The model is two constant
// tables and a few constant answers that the state-machine runtime
// interprets; it has no guards and no actions, and its error handler does
// nothing, so an event without a transition leaves the state as it is.
#pragma once

#include <cstdint>

#include "common/stm/AbstractStateMachine.h"
#include "common/stm/IDataPool.h"
#include "common/stm/IEventParameter.h"

namespace qrn { namespace halden2 { namespace media { namespace bluetooth { namespace stm {

// The model's data pool: nothing of its own.
class Daten : public qrn::common::stm::IDataPool {};

// The model's event parameter: nothing of its own; it clones to null.
class Parameter : public qrn::common::stm::IEventParameter {
public:
    qrn::common::stm::IEventParameter* clone() const override { return nullptr; }
};

class RequestBaseStm : public qrn::common::stm::AbstractStateMachine {
public:
    // Event numbers are plain integers.
    class EventEnum {
    public:
        virtual ~EventEnum() = default;
    };
    static constexpr qrn::common::stm::EventId evTaken = 1;
    static constexpr qrn::common::stm::EventId evRerequest = 2;
    static constexpr qrn::common::stm::EventId evRequest = 3;
    static constexpr qrn::common::stm::EventId evAnswer = 4;

    static constexpr qrn::common::stm::StateId Top = 1;
    static constexpr qrn::common::stm::StateId Answered = 2;
    static constexpr qrn::common::stm::StateId Idle = 3;
    static constexpr qrn::common::stm::StateId Requested = 4;

    static constexpr uint16_t STATE_COUNT = 5;
    static constexpr uint16_t WORK_LENGTH = 2;
    static const uint8_t vVersionInformationOfConcreteStm[10];

    // Every user passes no data pool.
    explicit RequestBaseStm(qrn::common::stm::IDataPool* dataPool = nullptr);

    qrn::common::stm::IDataPool* getDataPool() override { return m_DataPool; }

    static void handleError(qrn::common::stm::IDataPool* dataPool, qrn::common::stm::IEventParameter* parameter);

protected:
    const uint8_t* getVersionInformation() override { return vVersionInformationOfConcreteStm; }
    uint16_t getVersionInformationLength() override { return sizeof vVersionInformationOfConcreteStm; }
    const qrn::common::stm::State* getStateTable() override;
    uint16_t getStateCount() override { return STATE_COUNT; }
    qrn::common::stm::StateId getInitialState() override { return Top; }
    const qrn::common::stm::Transition* getTransitionTable() override;
    uint32_t getTransitionCount() override { return 0; }
    qrn::common::stm::StateId* getHistoryTable() override { return m_History; }
    uint16_t getHistoryCount() override { return STATE_COUNT; }
    qrn::common::stm::StateId* getExitStack() override { return m_ExitStack; }
    qrn::common::stm::StateId* getEntryStack() override { return m_EntryStack; }
    uint16_t getStackCapacity() override { return WORK_LENGTH; }
    qrn::common::stm::ActionFunction getErrorHandler() override { return &handleError; }
    bool isValidParameter(qrn::common::stm::IEventParameter* parameter) override;
    bool isValidDataPool(qrn::common::stm::IDataPool* dataPool) override;

private:
    qrn::common::stm::IDataPool* m_DataPool;
    qrn::common::stm::StateId m_History[STATE_COUNT];
    qrn::common::stm::StateId m_ExitStack[WORK_LENGTH];
    qrn::common::stm::StateId m_EntryStack[WORK_LENGTH];
};

}}}}}
