// The slots of a device task's status-record queue and the rule that decides
// which posted record gets one. MessageQueue and MultithreadedMessageQueue
// keep their records here, serialised once when posted, and send the oldest
// one at a time; a record keeps its slot until its send has completed.
//
// An ordinary record takes a slot while fewer than RING_SIZE wait (the one
// in flight included) and is dropped silently otherwise. Two kinds get more:
// - records a request of the application waits for, the track record (10)
//   and the completions (30 to 37, 51 to 53): beyond RING_SIZE they replace
//   the newest waiting unsent record of the same kind and medium or slot
//   (the application asks again on the newest one and gets the current
//   answer), or take one of AWAITED_RESERVE more slots, enough for one
//   record of every completion kind for every browse slot and the tracks.
// - records of a state the application keeps with the medium, the
//   database's availability (23) and its full mark (24): beyond RING_SIZE
//   they take one of the slots left below KEPT_LIMIT, so that no change of
//   state is lost while a burst of other records waits (the end of an
//   import while the player skips through failing files); with those used
//   up, they replace the newest waiting record of the same kind and medium,
//   so the application still learns the latest state.
// - records of the medium's presence, checking (1), inserted (2) and
//   ejected (3 to 6), one state of the medium whatever their kind: beyond
//   RING_SIZE one waits per medium; a new one replaces the newest waiting
//   unsent presence record of its medium, or takes a slot below KEPT_LIMIT.
//   So a burst of insertions and ejections (a phone that connects and
//   disconnects faster than the application takes them) still leaves the
//   last one for the application, never an earlier one.
// - the micro-mute record (60) may use every slot, MUTE_RESERVE of them its
//   own; when all are taken it replaces the newest waiting micro-mute
//   record, so the application always learns the latest mute state.
// The queries of waiting records let a sender coalesce what it reports.
// No lock: the owning queue guards it.
#pragma once

#include <cstdint>

#include "app/media/common/task/Message.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

class MessageRing {
public:
    static constexpr uint16_t RING_SIZE = 32;
    static constexpr uint16_t AWAITED_RESERVE = 80;
    // Two kinds for each of two media, twice over: a close and a reopen.
    static constexpr uint16_t KEPT_RESERVE = 8;
    static constexpr uint16_t MUTE_RESERVE = 4;
    static constexpr uint16_t KEPT_LIMIT = RING_SIZE + AWAITED_RESERVE + KEPT_RESERVE;
    static constexpr uint16_t SLOTS = KEPT_LIMIT + MUTE_RESERVE;
    static constexpr int32_t KIND_CHECKING = 1;
    static constexpr int32_t KIND_LAST_EJECT = 6;
    static constexpr int32_t KIND_TRACK = 10;
    static constexpr int32_t KIND_DB_AVAILABLE = 23;
    static constexpr int32_t KIND_DB_FULL = 24;
    static constexpr int32_t KIND_MICRO_MUTE = 60;

    MessageRing();

    // True when the record took a new slot (the caller then has one more to
    // send); false when it was merged into a waiting one or dropped.
    // `frontInFlight`: the oldest slot is being sent and must not change.
    bool push(const Message& message, bool frontInFlight);
    // Whether a record of that kind for that medium waits and is not being
    // sent.
    bool holdsUnsent(int32_t kind, int32_t index, bool frontInFlight) const;
    // Whether a record equal to this one waits and is not being sent.
    bool holdsEqualUnsent(const Message& message, bool frontInFlight) const;
    static bool isAwaited(int32_t kind);
    static bool isKept(int32_t kind);
    static bool isPresence(int32_t kind);

    uint8_t* front() { return m_Slots[m_ReadIndex]; }
    // Frees the oldest slot after its send.
    void pop();
    uint16_t getCount() const { return m_Count; }

private:
    enum Match { SameKind, SameKindAndIndex, Equal, PresenceOfIndex };
    // The slot of the newest unsent record that matches, or -1.
    int findNewestUnsent(const Message& message, Match match, bool frontInFlight) const;
    void store(int slot, const Message& message);

    uint8_t m_Slots[SLOTS][Message::WIRE_SIZE];
    uint16_t m_WriteIndex;
    uint16_t m_ReadIndex;
    uint16_t m_Count;
};

}}}}
