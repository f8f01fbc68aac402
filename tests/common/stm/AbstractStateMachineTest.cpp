// State-machine runtime driven by machines written as tables, as the
// generator writes them: the Bluetooth request machine, and a test machine
// with nested states, history of both modes, completion states, ranked
// guards and an error handler. Entry, exit and transition actions write a
// trace that each scenario compares in full.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/errors/NullPointerException.h"
#include "common/stm/AbstractStateMachine.h"
#include "common/stm/IDataPool.h"
#include "common/stm/IEventParameter.h"

namespace {

using namespace qrn::common::stm;

// The data the actions and guards work on: `trace` collects the action texts in call order, `flag`
// steers the flagSet guard and `errors` counts the runs of the error handler.
struct Pool : IDataPool {
    std::vector<std::string> trace;
    bool flag = false;
    int errors = 0;
};

struct Param : IEventParameter {
    IEventParameter* clone() const override { return new Param(*this); }
};
// A valid IEventParameter of the wrong type, used to make isValidParameter() refuse.
struct OtherParam : IEventParameter {
    IEventParameter* clone() const override { return new OtherParam(*this); }
};

// The static cast holds because the one pool a TableMachine hands out is its own Pool member.
Pool& pool(IDataPool* p) { return *static_cast<Pool*>(p); }

// Indexed by StateId, so the order must match the enum below; entry 0 stands for no state.
const char* const kNames[] = {"-", "Root", "A", "A1", "A2", "B", "C", "D", "F", "F1", "F2"};

// The state is a template argument because a table row holds plain function pointers, which cannot
// carry the state number themselves. Each instance writes its own name, so enter<A1> adds "+A1".
template <int S> void enter(IDataPool* p, IEventParameter*) { pool(p).trace.push_back(std::string("+") + kNames[S]); }
template <int S> void leave(IDataPool* p, IEventParameter*) { pool(p).trace.push_back(std::string("-") + kNames[S]); }
template <int S> void initial(IDataPool* p, IEventParameter*) { pool(p).trace.push_back(std::string("init:") + kNames[S]); }
template <int S> void activity(IDataPool* p, IEventParameter*) { pool(p).trace.push_back(std::string("do:") + kNames[S]); }
void selfAction(IDataPool* p, IEventParameter*) { pool(p).trace.push_back("t:self"); }
void onError(IDataPool* p, IEventParameter*) { pool(p).errors++; }
// A guard that refuses whatever the pool holds, so that a lower-ranked transition gets its turn.
bool never(IDataPool*) { return false; }
bool flagSet(IDataPool* p) { return pool(p).flag; }

// Ids count from 1 in the order of the rows of kStates, because 0 means no state or no parent.
// Inserting a state means changing the enum, kNames and kStates together.
enum : StateId { Root = 1, A, A1, A2, B, C, D, F, F1, F2 };

// Fills the entry, do and exit columns of a row, in that order. The last two columns of a row pick
// a run of kTransitions counted from 0: the 6 and 5 of B cover rows 6 to 10. The transitions of
// one source must therefore stay next to each other, and inserting one shifts the first index of
// the states behind it.
#define ACTIONS(S) enter<S>, activity<S>, leave<S>
// kind, parent, initial child, history default, history owner, history mode,
// entry, do, exit, initial action, history default action, first, count
const State kStates[] = {
    {sk_Normal, 0, A, 0, 0, 0, ACTIONS(Root), nullptr, nullptr, 0, 1},
    {sk_Normal, Root, A1, 0, A, hm_Always, ACTIONS(A), initial<A>, nullptr, 1, 1},
    {sk_Normal, A, 0, 0, 0, 0, ACTIONS(A1), nullptr, nullptr, 2, 2},
    {sk_Normal, A, 0, 0, 0, 0, ACTIONS(A2), nullptr, nullptr, 4, 2},
    {sk_Normal, Root, 0, 0, 0, 0, ACTIONS(B), nullptr, nullptr, 6, 5},
    {sk_Completion, Root, 0, 0, 0, 0, ACTIONS(C), nullptr, nullptr, 11, 1},
    {sk_CompletionExit, Root, 0, 0, 0, 0, ACTIONS(D), nullptr, nullptr, 0, 0},
    {sk_Normal, Root, F1, 0, F, hm_OnRequest, ACTIONS(F), nullptr, nullptr, 12, 2},
    {sk_Normal, F, 0, 0, 0, 0, ACTIONS(F1), nullptr, nullptr, 14, 1},
    {sk_Normal, F, 0, 0, 0, 0, ACTIONS(F2), nullptr, nullptr, 0, 0},
};
#undef ACTIONS

// source, target, internal, with history, event, guard, action, rank
const Transition kTransitions[] = {
    {Root, B, 0, 0, 9, nullptr, nullptr, 0},
    {A, B, 0, 0, 5, nullptr, nullptr, 0},
    {A1, A2, 0, 0, 1, nullptr, nullptr, 0},
    {A1, A1, 0, 0, 2, nullptr, selfAction, 0},
    {A2, B, 0, 0, 3, never, nullptr, 0},
    {A2, A1, 0, 0, 3, flagSet, nullptr, 1},
    {B, A, 0, 0, 1, nullptr, nullptr, 0},
    {B, C, 0, 0, 2, nullptr, nullptr, 0},
    {B, A1, 0, 0, 3, nullptr, nullptr, 0},
    {B, F, 0, 1, 7, nullptr, nullptr, 0},
    {B, F, 0, 0, 8, nullptr, nullptr, 0},
    {C, D, 0, 0, 0, nullptr, nullptr, 0},
    {F, B, 0, 0, 5, nullptr, nullptr, 0},
    {F, F2, 0, 0, 6, nullptr, nullptr, 0},
    {F1, F2, 0, 0, 1, nullptr, nullptr, 0},
};

// Has no terminating zero; readers must use the length that goes with it.
const uint8_t kVersion[] = {'t', 'e', 's', 't', '-', '1'};

// A generated machine: tables, history and stack storage, type checks.
template <size_t StateCount, size_t Depth>
class TableMachine : public AbstractStateMachine {
public:
    TableMachine(const State* states, const Transition* transitions, size_t transitionCount,
                 ActionFunction errorHandler)
        : m_States(states), m_Transitions(transitions), m_TransitionCount(transitionCount), m_ErrorHandler(errorHandler)
    {
        // Called in the body, when the history and stack arrays are initialised and virtual calls
        // already reach the overrides of this class.
        reset();
    }
    IDataPool* getDataPool() override { return &m_Pool; }
    Pool& data() { return m_Pool; }

protected:
    const uint8_t* getVersionInformation() override { return kVersion; }
    uint16_t getVersionInformationLength() override { return sizeof(kVersion); }
    const State* getStateTable() override { return m_States; }
    uint16_t getStateCount() override { return StateCount; }
    // The tables used here put their outermost state in the first row, which has id 1.
    StateId getInitialState() override { return 1; }
    const Transition* getTransitionTable() override { return m_Transitions; }
    uint32_t getTransitionCount() override { return static_cast<uint32_t>(m_TransitionCount); }
    StateId* getHistoryTable() override { return m_History; }
    // One history slot for each state, as m_History is sized by StateCount too.
    uint16_t getHistoryCount() override { return StateCount; }
    StateId* getExitStack() override { return m_ExitStack; }
    StateId* getEntryStack() override { return m_EntryStack; }
    // The capacity of both stacks. Depth is never below the nesting of the table in use: 3 covers
    // Root, A and A1, and 2 covers the request machine.
    uint16_t getStackCapacity() override { return Depth; }
    ActionFunction getErrorHandler() override { return m_ErrorHandler; }
    // Null counts as valid, which lets the tests without a parameter call start(nullptr).
    // Otherwise the dynamic type decides, so an OtherParam is refused.
    bool isValidParameter(IEventParameter* p) override { return p == nullptr || dynamic_cast<Param*>(p) != nullptr; }
    bool isValidDataPool(IDataPool* p) override { return p == nullptr || dynamic_cast<Pool*>(p) != nullptr; }

private:
    const State* m_States;
    const Transition* m_Transitions;
    size_t m_TransitionCount;
    ActionFunction m_ErrorHandler;
    Pool m_Pool;
    StateId m_History[StateCount] = {};
    StateId m_ExitStack[Depth] = {};
    StateId m_EntryStack[Depth] = {};
};

using TestMachine = TableMachine<10, 3>;

// Turns each callback into one text with its arguments joined by colons, so that a test can
// compare a whole sequence at once. Booleans appear as 0 or 1.
class RecordingObserver : public IStateMachineObserver {
public:
    std::vector<std::string> calls;
    void onAttached(const uint8_t* v, uint16_t n) override
    {
        // Builds the string from pointer and length, since the version bytes are not terminated.
        calls.push_back("attached:" + std::string(reinterpret_cast<const char*>(v), n));
    }
    void onEvent(EventId e) override { calls.push_back("event:" + std::to_string(e)); }
    // As the expected sequences show, kind 0 is an entry action, 1 a do action and 2 an exit
    // action: leaving A1 gives "action:2:3".
    void onAction(int kind, StateId s) override
    {
        calls.push_back("action:" + std::to_string(kind) + ":" + std::to_string(s));
    }
    // `ends` is true for the state at which the entering stops. Going from B to A1 by way of A
    // gives "entered:5:0:2" and then "entered:2:1:3", so `from` is the state handled just before,
    // not the source of the transition.
    void onStateEntered(StateId from, bool ends, StateId s) override
    {
        calls.push_back("entered:" + std::to_string(from) + ":" + std::to_string(ends) + ":" + std::to_string(s));
    }
    void onTransition(StateId src, EventId e, StateId dst, uint32_t n, bool internal) override
    {
        calls.push_back("transition:" + std::to_string(src) + ":" + std::to_string(e) + ":" + std::to_string(dst) +
                        ":" + std::to_string(n) + ":" + std::to_string(internal));
    }
    void onInitialTransition(StateId s) override { calls.push_back("initial:" + std::to_string(s)); }
    void onEventDiscarded(EventId e) override { calls.push_back("discarded:" + std::to_string(e)); }
    void onNoState() override { calls.push_back("nostate"); }
};

// Gives each test a fresh machine that has not been started, with onError as its error handler.
class StateMachineTest : public ::testing::Test {
protected:
    TestMachine m_Machine{kStates, kTransitions, sizeof(kTransitions) / sizeof(kTransitions[0]), onError};
    Param m_Param;

    // Sends the event and returns the trace it wrote.
    std::vector<std::string> send(EventId event)
    {
        // Cleared first, so the result holds the actions of this one event and nothing from
        // earlier steps.
        m_Machine.data().trace.clear();
        m_Machine.processEvent(event, &m_Param);
        return m_Machine.data().trace;
    }
    // Starts the machine and drops the trace of the start. A failed ASSERT_TRUE leaves this helper
    // only; the calling test goes on.
    void startMachine()
    {
        ASSERT_TRUE(m_Machine.start(&m_Param));
        m_Machine.data().trace.clear();
    }
};

using Trace = std::vector<std::string>;

// The start goes down from Root through A to A1. The initial action of A runs between the entry of
// A and that of its child, and "+Root" is missing from the trace.
TEST_F(StateMachineTest, StartDescendsToTheInitialLeafWithoutTheRootEntry)
{
    ASSERT_TRUE(m_Machine.start(&m_Param));
    EXPECT_EQ(m_Machine.getCurrentState(), A1);
    EXPECT_EQ(m_Machine.data().trace, (Trace{"+A", "init:A", "+A1"}));
    OtherParam wrong;
    // Without this the machine would still stand in A1, and the check for state 0 below would say
    // nothing about the refused start.
    m_Machine.reset();
    EXPECT_FALSE(m_Machine.start(&wrong));
    EXPECT_EQ(m_Machine.getCurrentState(), 0);
}

TEST_F(StateMachineTest, ExitAndEntryOrder)
{
    startMachine();
    EXPECT_EQ(send(1), (Trace{"-A1", "+A2"}));
    // A's own transition from inside A: the leaf, then A are left.
    EXPECT_EQ(send(5), (Trace{"-A2", "-A", "+B"}));
    EXPECT_EQ(m_Machine.getCurrentState(), B);
    // The transition names A1 itself, so A is entered on the way without its initial action. The
    // recorded child A2 is not used either, although the history mode of A is "always".
    EXPECT_EQ(send(3), (Trace{"-B", "+A", "+A1"}));
}

TEST_F(StateMachineTest, SelfTransitionAndTransitionIntoOwnChild)
{
    startMachine();
    // A self transition is external: the state is left, the transition action runs, and the state
    // is entered again.
    EXPECT_EQ(send(2), (Trace{"-A1", "t:self", "+A1"}));
    send(5);
    EXPECT_EQ(send(8), (Trace{"-B", "+F", "+F1"}));
    // F1 has no row for event 6, so the row of its parent F applies. Although the target is a
    // child of F, F itself is left and entered again.
    EXPECT_EQ(send(6), (Trace{"-F1", "-F", "+F", "+F2"}));
    EXPECT_EQ(m_Machine.getCurrentState(), F2);
}

TEST_F(StateMachineTest, HistoryResumesTheRecordedChildUntilReset)
{
    startMachine();
    // Moves from A1 to A2, so that leaving A by event 5 records a child other than the initial
    // one.
    send(1);
    send(5);
    // Mode "always": re-entering A resumes A2 without its initial action.
    EXPECT_EQ(send(1), (Trace{"-B", "+A", "+A2"}));
    send(5);
    // Drops the recorded A2. The start that follows goes to the initial child A1 again.
    m_Machine.reset();
    ASSERT_TRUE(m_Machine.start(&m_Param));
    EXPECT_EQ(m_Machine.getCurrentState(), A1);

    // Mode "on request": only a transition with the history flag resumes.
    send(5);
    // Enters F at F1. Event 1 then moves on to F2, and event 5 leaves F with F2 as its last child.
    send(8);
    send(1);
    send(5);
    // The row for event 8 has history flag 0, so F begins at its initial child F1 although F2 was
    // the last one.
    EXPECT_EQ(send(8), (Trace{"-B", "+F", "+F1"}));
    send(1);
    send(5);
    // The row for event 7 sets the history flag and has the same source and target as event 8, so
    // the different end state comes from the flag alone.
    EXPECT_EQ(send(7), (Trace{"-B", "+F", "+F2"}));
}

TEST_F(StateMachineTest, GuardsAreTriedByRankWithinTheirGroup)
{
    startMachine();
    send(1);
    m_Machine.data().flag = true;
    EXPECT_EQ(send(3), (Trace{"-A2", "+A1"}));  // rank 0 refuses, rank 1 holds
    // The accepted transition led back to A1; event 1 returns to A2, the state whose guards are
    // under test.
    send(1);
    m_Machine.data().flag = false;
    EXPECT_EQ(send(3), Trace{});  // both refuse; B's row for event 3 is not looked at
    EXPECT_EQ(m_Machine.getCurrentState(), A2);
    // An event refused by its guards is an error like one without a row, and the handler runs once
    // for it.
    EXPECT_EQ(m_Machine.data().errors, 1);
}

TEST_F(StateMachineTest, CompletionStatesRunToCompletion)
{
    startMachine();
    send(5);
    // C triggers its completion transition to D, which exits at once and
    // leaves its parent current; the completion event finds no transition
    // there and goes to the error handler.
    EXPECT_EQ(send(2), (Trace{"-B", "+C", "-C", "+D", "-D"}));
    // D has finished, so its parent is the current state; none of the children of Root is active.
    EXPECT_EQ(m_Machine.getCurrentState(), Root);
    EXPECT_EQ(m_Machine.data().errors, 1);
    // The root's own transition leaves and re-enters the root.
    EXPECT_EQ(send(9), (Trace{"-Root", "+Root", "+B"}));
    EXPECT_EQ(m_Machine.getCurrentState(), B);
}

TEST_F(StateMachineTest, ObserversSeeEveryStep)
{
    RecordingObserver observer;
    // Sent before the start and before an observer is attached: it adds the first of the two
    // errors counted below.
    m_Machine.processEvent(4, &m_Param);
    m_Machine.addObserver(&observer);
    // The same observer may be registered twice and is then told twice; the null added next is
    // ignored.
    m_Machine.addObserver(&observer);
    m_Machine.addObserver(nullptr);
    EXPECT_EQ(observer.calls, (Trace{"attached:test-1", "attached:test-1"}));
    // One call takes out both registrations.
    m_Machine.removeObserver(&observer);
    send(1);
    EXPECT_EQ(observer.calls.size(), 2u);  // removed entirely
    EXPECT_EQ(m_Machine.data().errors, 2);  // before start: only the error handler runs

    m_Machine.addObserver(&observer);
    observer.calls.clear();
    m_Machine.processEvent(1, &m_Param);
    // Before the start an observer hears of the event but gets no "discarded" call, unlike a
    // refused event in a running machine.
    EXPECT_EQ(observer.calls, (Trace{"event:1"}));
    startMachine();
    observer.calls.clear();
    send(1);
    // A1 is state 3 and A2 is state 4: exit action of 3, then state 4 entered from 3 as the end of
    // the path, then its entry action. This transition has no action of its own, and no
    // "transition" call appears.
    EXPECT_EQ(observer.calls, (Trace{"event:1", "action:2:3", "entered:3:1:4", "action:0:4"}));
    observer.calls.clear();
    send(3);
    EXPECT_EQ(observer.calls, (Trace{"event:3", "discarded:3"}));
    observer.calls.clear();
    // Events 5 and 3 lead from A2 to B and back to A1, where the self transition for event 2 is
    // found.
    send(5);
    send(3);
    observer.calls.clear();
    send(2);
    // The fourth number is the row counted from 1: the self transition of A1 stands at index 3 of
    // kTransitions and is reported as 4. The call comes after the exit action and before the state
    // is entered.
    EXPECT_EQ(observer.calls, (Trace{"event:2", "action:2:3", "transition:3:2:3:4:0", "entered:3:1:3", "action:0:3"}));
    observer.calls.clear();
    send(5);
    send(1);
    // Covers two events. The first leaves A1 and A one by one but enters B in one step; the second
    // enters A and then A1, taken from history, so there is no "initial" call.
    EXPECT_EQ(observer.calls, (Trace{"event:5", "action:2:3", "action:2:2", "entered:2:1:5", "action:0:5",
                                     "event:1", "action:2:5", "entered:5:0:2", "action:0:2", "entered:2:1:3",
                                     "action:0:3"}));
    observer.calls.clear();
    m_Machine.doActivity(&m_Param);
    // Just the do action of the leaf A1 runs, not those of its parents A and Root.
    EXPECT_EQ(observer.calls, (Trace{"action:1:3"}));
    OtherParam wrong;
    observer.calls.clear();
    m_Machine.doActivity(&wrong);
    // A parameter of the wrong type is answered with onNoState, although A1 is still the current
    // state.
    EXPECT_EQ(observer.calls, (Trace{"nostate"}));
    // The observer is a local and dies before the machine in the fixture, which must not keep a
    // pointer to it.
    m_Machine.removeObserver(&observer);
}

TEST_F(StateMachineTest, CorruptTableThrows)
{
    // The target 7 lies outside a table with a single state. Starting still works, as the row is
    // not followed until event 1 arrives.
    const Transition broken[] = {{1, 7, 0, 0, 1, nullptr, nullptr, 0}};
    const State states[] = {{sk_Normal, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1}};
    TableMachine<1, 2> machine(states, broken, 1, nullptr);
    ASSERT_TRUE(machine.start(nullptr));
    // A try block instead of EXPECT_THROW, because the text of the exception is checked as well as
    // its type.
    try {
        machine.processEvent(1, nullptr);
        FAIL() << "no exception";
    } catch (const qrn::common::errors::NullPointerException& e) {
        EXPECT_STREQ(e.what(), "Corrupt state-machine");
    }
}

// The Bluetooth task's request machine: state 1 a composite with initial
// child 3, states 2 to 5 its children, 5 of the kind that exits at once.
const State kRequestStates[] = {
    {sk_Normal, 0, 3, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
    {sk_Normal, 1, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 2},
    {sk_Normal, 1, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 2, 1},
    {sk_Normal, 1, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 3, 2},
    {sk_CompletionExit, 1, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
};
// Rows are grouped by source, as first and count in kRequestStates need: state 2 has rows 0 and 1,
// state 3 has row 2, state 4 has rows 3 and 4.
const Transition kRequestTransitions[] = {
    {2, 3, 0, 0, 1, nullptr, nullptr, 0}, {2, 4, 0, 0, 2, nullptr, nullptr, 0}, {3, 4, 0, 0, 3, nullptr, nullptr, 0},
    {4, 4, 0, 0, 3, nullptr, nullptr, 0}, {4, 2, 0, 0, 4, nullptr, nullptr, 0},
};

TEST(RequestStmTest, BluetoothRequestMachine)
{
    // The transition count given is 0; the rows are reached through the first and count columns of
    // each state.
    TableMachine<5, 2> machine(kRequestStates, kRequestTransitions, 0, onError);
    RecordingObserver observer;
    machine.addObserver(&observer);
    ASSERT_TRUE(machine.start(nullptr));
    EXPECT_EQ(machine.getCurrentState(), 3);
    machine.processEvent(3, nullptr);
    EXPECT_EQ(machine.getCurrentState(), 4);
    observer.calls.clear();
    machine.processEvent(3, nullptr);
    EXPECT_EQ(machine.getCurrentState(), 4);
    // The table holds no actions, so there are no "action" calls and the new entry is the sole
    // sign of the self transition.
    EXPECT_EQ(observer.calls, (Trace{"event:3", "entered:4:1:4"}));  // left and entered again
    machine.processEvent(4, nullptr);
    EXPECT_EQ(machine.getCurrentState(), 2);
    EXPECT_EQ(machine.data().errors, 0);
    observer.calls.clear();
    machine.processEvent(3, nullptr);
    EXPECT_EQ(machine.getCurrentState(), 2);
    // State 2 has rows for events 1 and 2 alone and its parent has none, so event 3 is discarded
    // and the state stays.
    EXPECT_EQ(observer.calls, (Trace{"event:3", "discarded:3"}));
    EXPECT_EQ(machine.data().errors, 1);
}

}  // namespace
