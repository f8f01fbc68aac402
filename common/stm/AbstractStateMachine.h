// Runtime of the table-driven hierarchical state machines. A generated class
// derives from it and supplies its constant state and transition tables, the
// history table and the storage of the exit and entry stacks through the
// virtual operations below; the runtime does event processing to completion
// in the caller's thread, start, reset, the do activity and the observer
// notifications. It holds no lock: one thread drives a machine at a time.
// Besides the observer list nodes it allocates nothing.
#pragma once

#include <cstdint>
#include <list>

#include "common/stm/IStateMachine.h"
#include "common/stm/IStateMachineObserver.h"
#include "common/stm/Stack.h"
#include "common/stm/State.h"
#include "common/stm/Transition.h"

namespace qrn { namespace common { namespace stm {

class AbstractStateMachine : public IStateMachine {
public:
    AbstractStateMachine();
    ~AbstractStateMachine() override;

    void processEvent(EventId event, IEventParameter* parameter) override;
    bool start(IEventParameter* parameter) override;
    StateId getCurrentState() override { return m_CurrentState; }
    void doActivity(IEventParameter* parameter) override;
    void reset() override;
    void addObserver(IStateMachineObserver* observer) override;
    void removeObserver(IStateMachineObserver* observer) override;

protected:
    // Supplied by the generated class.
    virtual const uint8_t* getVersionInformation() = 0;
    virtual uint16_t getVersionInformationLength() = 0;
    virtual const State* getStateTable() = 0;
    virtual uint16_t getStateCount() = 0;
    virtual StateId getInitialState() = 0;
    virtual const Transition* getTransitionTable() = 0;
    virtual uint32_t getTransitionCount() = 0;  // not read by the runtime
    virtual StateId* getHistoryTable() = 0;
    virtual uint16_t getHistoryCount() = 0;
    virtual StateId* getExitStack() = 0;
    virtual StateId* getEntryStack() = 0;
    virtual uint16_t getStackCapacity() = 0;
    virtual ActionFunction getErrorHandler() = 0;
    virtual bool isValidParameter(IEventParameter* parameter) = 0;
    virtual bool isValidDataPool(IDataPool* dataPool) = 0;

    // Null for id 0 or an id above the table.
    const State* getState(StateId id);
    StateId* getHistorySlot(StateId id);

private:
    struct EntryChoice {
        StateId child;
        ActionFunction action;
    };

    const State& requireState(StateId id);
    const Transition* findTransition(StateId state, EventId event);
    StateId resolveTarget(const Transition* transition);
    EntryChoice chooseEntryChild(const State& state, StateId recorded, bool withHistory);
    void recordHistory(StateId current);
    void executeTransition(const Transition& transition, IEventParameter* parameter);
    void enterState(StateId state, bool withHistory, IEventParameter* parameter);
    void checkTerminal(const State& state, EventId& event);
    void runExitAction(StateId state, IEventParameter* parameter);
    void runErrorHandler(IEventParameter* parameter);
    uint32_t transitionNumber(const Transition& transition);

    template <class F>
    void notify(F f)
    {
        for (IStateMachineObserver* observer : m_Observers) {
            f(observer);
        }
    }

    StateId m_CurrentState;
    bool m_Ready;
    std::list<IStateMachineObserver*> m_Observers;
};

}}}
