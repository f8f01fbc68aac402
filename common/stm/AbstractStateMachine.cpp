/*
 * Runs a hierarchical state machine from constant tables. An event goes through processEvent,
 * which finds a row in the current state or its nearest ancestor that has one, lets
 * executeTransition run the exit, transition and entry actions, and then lets enterState descend
 * through history or initial children. Reaching a completion state clears m_Ready, and the caller
 * answers that by processing event 0. State ids count from 1 and 0 means none, so start has to set
 * a current state before events can be handled.
 */
#include "common/stm/AbstractStateMachine.h"

#include <algorithm>
#include <cstring>

#include "common/errors/NullPointerException.h"

namespace qrn { namespace common { namespace stm {

namespace {

const char* const kCorrupt = "Corrupt state-machine";

bool isCompletionKind(uint32_t kind)
{
    return kind == sk_Completion || kind == sk_CompletionExit || kind == sk_CompletionClear4 ||
           kind == sk_CompletionClear5;
}

} // namespace

AbstractStateMachine::AbstractStateMachine() : m_CurrentState(0), m_Ready(true) {}

AbstractStateMachine::~AbstractStateMachine() = default;

const State* AbstractStateMachine::getState(StateId id)
{
    if (id == 0 || id > getStateCount()) {
        return nullptr;
    }
    return &getStateTable()[id - 1];
}

// Slots share the numbering of the states: state 1 uses slot 0. A state with a historyOwner
// therefore needs an id no higher than getHistoryCount(), or recordHistory throws.
StateId* AbstractStateMachine::getHistorySlot(StateId id)
{
    if (id == 0 || id > getHistoryCount()) {
        return nullptr;
    }
    return &getHistoryTable()[id - 1];
}

// For ids taken from the tables, where a missing state means the tables contradict each other.
const State& AbstractStateMachine::requireState(StateId id)
{
    const State* state = getState(id);
    if (state == nullptr) {
        throw errors::NullPointerException(kCorrupt);
    }
    return *state;
}

// Works by pointer distance, so the argument must be a row of the table itself, not a copy. The
// first row has number 1.
uint32_t AbstractStateMachine::transitionNumber(const Transition& transition)
{
    return static_cast<uint32_t>(&transition - getTransitionTable()) + 1;
}

bool AbstractStateMachine::start(IEventParameter* parameter)
{
    if (!isValidDataPool(getDataPool()) || !isValidParameter(parameter)) {
        return false;
    }
    // Assigned directly, so only the states below the initial one get their entry actions, from
    // enterState.
    m_CurrentState = getInitialState();
    enterState(m_CurrentState, false, parameter);
    const State& reached = requireState(m_CurrentState);
    EventId event = 0;
    checkTerminal(reached, event);
    if (reached.kind == sk_CompletionExit) {
        runExitAction(m_CurrentState, parameter);
    }
    if (!m_Ready) {
        // Set back before the nested call, which would otherwise find the flag still cleared and
        // process event 0 again.
        m_Ready = true;
        processEvent(0, parameter);
    }
    return true;
}

void AbstractStateMachine::processEvent(EventId event, IEventParameter* parameter)
{
    notify([event](IStateMachineObserver* o) { o->onEvent(event); });
    // This is the condition before start and after reset: no row is looked up and just the error
    // handler runs.
    if (m_CurrentState == 0) {
        runErrorHandler(parameter);
        return;
    }

    bool taken = false;
    const Transition* own = findTransition(m_CurrentState, event);
    // A row of the current state is used here only if it leads somewhere; otherwise the search
    // below starts again at the same state. Guards of the current state can thus run twice for one
    // event and should have no side effects.
    if (resolveTarget(own) != 0) {
        taken = true;
        executeTransition(*own, parameter);
        m_CurrentState = own->target;
        enterState(own->target, own->withHistory != 0, parameter);
        const State& reached = requireState(m_CurrentState);
        checkTerminal(reached, event);
        if (reached.kind == sk_CompletionExit) {
            runExitAction(m_CurrentState, parameter);
            // The completion event sent below is then looked up from the parent, the completion
            // state itself being finished.
            m_CurrentState = reached.parent;
        }
    } else {
        const Transition* found = nullptr;
        // The climb ends at the first state with a passing row, so an inner state overrides its
        // ancestors.
        for (StateId s = m_CurrentState; s != 0 && found == nullptr; s = requireState(s).parent) {
            found = findTransition(s, event);
        }
        if (found != nullptr) {
            taken = true;
            executeTransition(*found, parameter);
            // An internal transition runs its action but keeps the current state, so there is
            // nothing to enter.
            if (!found->internal) {
                m_CurrentState = found->target;
                enterState(found->target, found->withHistory != 0, parameter);
            }
            const State& reached = requireState(m_CurrentState);
            checkTerminal(reached, event);
            if (reached.kind == sk_CompletionExit) {
                runExitAction(m_CurrentState, parameter);
            }
        }
    }

    if (!m_Ready) {
        m_Ready = true;
        processEvent(0, parameter);
    }
    // Looks at the state after any nested completion event. Success means resting in an sk_Normal
    // state; resting in another kind and a discarded event both reach the error handler.
    if (taken) {
        const State* current = getState(m_CurrentState);
        if (current != nullptr && current->kind == sk_Normal) {
            return;
        }
        notify([](IStateMachineObserver* o) { o->onNoState(); });
    } else {
        notify([event](IStateMachineObserver* o) { o->onEventDiscarded(event); });
    }
    runErrorHandler(parameter);
}

void AbstractStateMachine::doActivity(IEventParameter* parameter)
{
    const State* current = getState(m_CurrentState);
    if (current == nullptr || !isValidParameter(parameter)) {
        notify([](IStateMachineObserver* o) { o->onNoState(); });
        runErrorHandler(parameter);
        return;
    }
    if (current->doActivity != nullptr) {
        StateId id = m_CurrentState;
        notify([id](IStateMachineObserver* o) { o->onAction(IStateMachineObserver::ak_DoActivity, id); });
        current->doActivity(getDataPool(), parameter);
    }
}

void AbstractStateMachine::reset()
{
    m_CurrentState = 0;
    m_Ready = true;
    // Without cleared history the next run would enter the children remembered from this one.
    // Observers stay registered.
    std::fill_n(getHistoryTable(), getHistoryCount(), StateId(0));
    std::fill_n(getExitStack(), getStackCapacity(), StateId(0));
    std::fill_n(getEntryStack(), getStackCapacity(), StateId(0));
}

void AbstractStateMachine::addObserver(IStateMachineObserver* observer)
{
    if (observer == nullptr) {
        return;
    }
    // The pointer is not owned, so the observer must outlive its registration. One added twice is
    // notified twice, and a single removeObserver takes out both entries.
    m_Observers.push_back(observer);
    observer->onAttached(getVersionInformation(), getVersionInformationLength());
}

void AbstractStateMachine::removeObserver(IStateMachineObserver* observer)
{
    if (observer != nullptr) {
        // Not to be called from an observer callback, because notify is then walking this list.
        m_Observers.remove(observer);
    }
}

const Transition* AbstractStateMachine::findTransition(StateId stateId, EventId event)
{
    const State* state = getState(stateId);
    if (state == nullptr || state->transitionCount == 0) {
        return nullptr;
    }
    // The binary search needs the rows of a state to be contiguous and sorted in the order of
    // compareTransition. Several rows may compare equal and differ by guard, and the search can
    // land on any of them.
    const Transition* rows = getTransitionTable() + state->firstTransition;
    Transition key{};
    key.source = stateId;
    key.event = event;
    uint32_t low = 0;
    uint32_t high = state->transitionCount;
    const Transition* found = nullptr;
    while (low < high) {
        uint32_t middle = low + (high - low) / 2;
        int order = compareTransition(key, rows[middle]);
        if (order == 0) {
            found = &rows[middle];
            break;
        }
        if (order < 0) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    if (found == nullptr) {
        return nullptr;
    }
    // Back to the first row of the group, never before the state's rows.
    const Transition* row = found - std::min<ptrdiff_t>(found->rank, found - rows);
    const Transition* end = rows + state->transitionCount;
    for (; row != end && compareTransition(key, *row) == 0; ++row) {
        if (row->guard == nullptr || row->guard(getDataPool())) {
            return row;
        }
    }
    return nullptr;
}

// The result only tells processEvent whether the row leads anywhere. The real descent is made by
// enterState from the row's target, which consults the history itself.
StateId AbstractStateMachine::resolveTarget(const Transition* transition)
{
    if (transition == nullptr) {
        return 0;
    }
    if (!transition->withHistory) {
        return transition->target;
    }
    const State& target = requireState(transition->target);
    const StateId* recorded = getHistorySlot(transition->target);
    if (recorded != nullptr && *recorded != 0) {
        return *recorded;
    }
    return target.historyDefault != 0 ? target.historyDefault : target.initialChild;
}

AbstractStateMachine::EntryChoice AbstractStateMachine::chooseEntryChild(const State& state, StateId recorded,
                                                                          bool withHistory)
{
    // History counts only if the state's mode fits the way it is entered: hm_OnRequest for a
    // history transition, hm_Always for a plain one. The order is recorded child, history default,
    // initial child, and a recorded child comes without an action.
    uint32_t mode = withHistory ? hm_OnRequest : hm_Always;
    if (state.historyMode == mode && state.historyOwner != 0) {
        if (recorded != 0) {
            return EntryChoice{recorded, nullptr};
        }
        if (state.historyDefault != 0) {
            return EntryChoice{state.historyDefault, state.historyDefaultAction};
        }
    }
    return EntryChoice{state.initialChild, state.initialAction};
}

void AbstractStateMachine::recordHistory(StateId current)
{
    const State* state = getState(current);
    if (state == nullptr || state->kind != sk_Normal) {
        return;
    }
    StateId child = current;
    // Each ancestor with a historyOwner stores its direct child on the active path, up to the
    // owner itself. With 3 inside 2 inside 1 and owner 1 for both parents, slot 2 gets 3, slot 1
    // gets 2 and the walk stops.
    for (StateId ancestor = state->parent; ancestor != 0;) {
        const State& a = requireState(ancestor);
        if (a.historyOwner != 0) {
            StateId* slot = getHistorySlot(ancestor);
            if (slot == nullptr) {
                throw errors::NullPointerException(kCorrupt);
            }
            *slot = child;
            if (a.historyOwner == ancestor) {
                break;
            }
        }
        child = ancestor;
        ancestor = a.parent;
    }
}

void AbstractStateMachine::executeTransition(const Transition& transition, IEventParameter* parameter)
{
    // Both stacks use storage of the derived class that is the same for each call. An action must
    // not call processEvent on its own machine, as that would overwrite the states still to be
    // entered.
    Stack<StateId> exits(getExitStack(), getStackCapacity());
    Stack<StateId> entries(getEntryStack(), getStackCapacity());
    for (StateId s = m_CurrentState; s != 0; s = requireState(s).parent) {
        exits.push(s);
    }
    for (StateId s = transition.target; s != 0; s = requireState(s).parent) {
        entries.push(s);
    }
    // The common ancestors stay active, unless the source itself is one of
    // them: a transition leaves and re-enters its source.
    while (!exits.isEmpty() && !entries.isEmpty() && exits.top() == entries.top() &&
           exits.top() != transition.source) {
        exits.pop();
        entries.pop();
    }
    if (transition.internal) {
        exits.clear();
        entries.clear();
    }
    // Needs the old path, so it comes before the caller assigns the new m_CurrentState.
    recordHistory(m_CurrentState);

    for (size_t i = 0; i < exits.size(); ++i) {
        runExitAction(exits.at(i), parameter);
    }
    if (transition.action != nullptr) {
        uint32_t number = transitionNumber(transition);
        notify([&transition, number](IStateMachineObserver* o) {
            o->onTransition(transition.source, transition.event, transition.target, number, transition.internal != 0);
        });
        transition.action(getDataPool(), parameter);
    }
    const State* target = getState(transition.target);
    // The target was pushed first and its outermost ancestor last, so parents are entered before
    // their children.
    for (; !entries.isEmpty(); entries.pop()) {
        StateId id = entries.top();
        const State& entered = requireState(id);
        if (target != nullptr) {
            bool endsThere = entered.initialChild == 0 && !isCompletionKind(target->kind);
            notify([&transition, endsThere, id](IStateMachineObserver* o) {
                o->onStateEntered(transition.source, endsThere, id);
            });
        } else {
            notify([](IStateMachineObserver* o) { o->onNoState(); });
        }
        if (entered.entryAction != nullptr) {
            notify([id](IStateMachineObserver* o) { o->onAction(IStateMachineObserver::ak_Entry, id); });
            entered.entryAction(getDataPool(), parameter);
        }
    }
}

// The given state counts as entered already; only its descendants are handled, one level per
// round, until a state offers no child. The same withHistory applies at each level.
void AbstractStateMachine::enterState(StateId stateId, bool withHistory, IEventParameter* parameter)
{
    for (StateId current = stateId; current != 0;) {
        const State& state = requireState(current);
        const StateId* recorded = getHistorySlot(current);
        EntryChoice choice = chooseEntryChild(state, recorded != nullptr ? *recorded : 0, withHistory);
        if (choice.child == 0) {
            return;
        }
        if (choice.action != nullptr) {
            notify([current](IStateMachineObserver* o) { o->onInitialTransition(current); });
            choice.action(getDataPool(), parameter);
        }
        const State& child = requireState(choice.child);
        StateId childId = choice.child;
        bool endsThere = child.initialChild == 0;
        notify([current, endsThere, childId](IStateMachineObserver* o) {
            o->onStateEntered(current, endsThere, childId);
        });
        // Set before the entry action, so an action asking for the current state sees the child
        // being entered.
        m_CurrentState = childId;
        if (child.entryAction != nullptr) {
            notify([childId](IStateMachineObserver* o) { o->onAction(IStateMachineObserver::ak_Entry, childId); });
            child.entryAction(getDataPool(), parameter);
        }
        current = childId;
    }
}

// A cleared m_Ready is a request to the caller, which processes event 0 once its own exit handling
// is done.
void AbstractStateMachine::checkTerminal(const State& state, EventId& event)
{
    if (state.kind == sk_Completion) {
        m_Ready = false;
    } else if (state.kind == sk_CompletionExit || state.kind == sk_CompletionClear4 ||
               state.kind == sk_CompletionClear5) {
        m_Ready = false;
        event = 0;
    }
}

void AbstractStateMachine::runExitAction(StateId id, IEventParameter* parameter)
{
    const State& state = requireState(id);
    if (state.exitAction != nullptr) {
        notify([id](IStateMachineObserver* o) { o->onAction(IStateMachineObserver::ak_Exit, id); });
        state.exitAction(getDataPool(), parameter);
    }
}

void AbstractStateMachine::runErrorHandler(IEventParameter* parameter)
{
    ActionFunction handler = getErrorHandler();
    if (handler != nullptr) {
        handler(getDataPool(), parameter);
    }
}

}}}
