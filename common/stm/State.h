// Ids, function types and the state record of the state-machine tables. A
// generated machine describes its states as a constant array of State rows;
// state ids are 1-based row numbers, 0 meaning no state.
#pragma once

#include <cstdint>

namespace qrn { namespace common { namespace stm {

class IDataPool;
class IEventParameter;

typedef uint16_t StateId;
// Event 0 is the completion event.
typedef int16_t EventId;

typedef void (*ActionFunction)(IDataPool* dataPool, IEventParameter* parameter);
typedef bool (*GuardFunction)(IDataPool* dataPool);

enum StateKind : uint32_t {
    sk_Normal = 0,
    // Reaching the state triggers a completion event.
    sk_Completion = 1,
    // As sk_Completion; the event is cleared, the exit action runs at once and
    // the parent becomes the current state.
    sk_CompletionExit = 3,
    // As sk_Completion, and the event is cleared.
    sk_CompletionClear4 = 4,
    sk_CompletionClear5 = 5,
};

enum HistoryMode : uint32_t {
    hm_Always = 1,     // history applies on every entry
    hm_OnRequest = 3,  // only when the entering transition asks for it
};

struct State {
    uint32_t kind;
    StateId parent;
    StateId initialChild;          // 0 for a leaf
    StateId historyDefault;        // entered through history when none is recorded
    StateId historyOwner;          // 0: no history; own id: recording stops here
    uint32_t historyMode;
    ActionFunction entryAction;
    ActionFunction doActivity;
    ActionFunction exitAction;
    ActionFunction initialAction;
    ActionFunction historyDefaultAction;
    uint32_t firstTransition;      // index of the state's first transition row
    uint32_t transitionCount;
};

}}}
