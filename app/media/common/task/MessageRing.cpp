/*
 * A circular array of serialised records that push fills by kind and fill level and pop empties
 * from the oldest end. Slots are taken in order whatever the kind, so the limits are thresholds on
 * the total count, not separate areas. Merging overwrites a waiting slot in place, so the new
 * content goes out at the old record's position.
 */
#include "app/media/common/task/MessageRing.h"

#include <cstring>

#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

MessageRing::MessageRing() : m_Slots(), m_WriteIndex(0), m_ReadIndex(0), m_Count(0)
{
}

bool MessageRing::isAwaited(int32_t kind)
{
    return kind == KIND_TRACK || (kind >= 30 && kind <= 37) || (kind >= 51 && kind <= 53);
}

bool MessageRing::isKept(int32_t kind) { return kind == KIND_DB_AVAILABLE || kind == KIND_DB_FULL; }

bool MessageRing::isPresence(int32_t kind) { return kind >= KIND_CHECKING && kind <= KIND_LAST_EJECT; }

bool MessageRing::push(const Message& message, bool frontInFlight)
{
    const bool awaited = isAwaited(message.kind);
    const bool kept = isKept(message.kind);
    const bool mute = message.kind == KIND_MICRO_MUTE;
    const bool presence = isPresence(message.kind);
    if ((awaited || presence) && m_Count >= RING_SIZE) {
        // Under pressure one waiting record per kind (or presence) and
        // medium or slot is enough: it keeps the reserve for the others.
        const int waiting = findNewestUnsent(message, presence ? PresenceOfIndex : SameKindAndIndex, frontInFlight);
        if (waiting >= 0) {
            store(waiting, message);
            // False although the record was stored: no slot was added, so the caller has no
            // additional send to account for.
            return false;
        }
    }
    // Gives 124 for the mute, 120 for kept and presence records, 112 for awaited ones and 32 for
    // the rest. With 32 slots taken, an ordinary record is dropped while a kept one still gets the
    // 33rd.
    const uint16_t limit = mute                ? SLOTS
                           : kept || presence ? KEPT_LIMIT
                           : awaited          ? RING_SIZE + AWAITED_RESERVE
                                              : RING_SIZE;
    if (m_Count < limit) {
        store(m_WriteIndex, message);
        m_WriteIndex = (m_WriteIndex + 1) % SLOTS;
        ++m_Count;
        return true;
    }
    // The mute matches by kind alone, kept records by index too, so one medium's state does not
    // replace another's. Without an unsent match the new record is dropped.
    if (mute || kept) {
        const int waiting = findNewestUnsent(message, mute ? SameKind : SameKindAndIndex, frontInFlight);
        if (waiting >= 0) {
            store(waiting, message);
        }
    }
    return false;
}

bool MessageRing::holdsUnsent(int32_t kind, int32_t index, bool frontInFlight) const
{
    return findNewestUnsent(Message{kind, index, 0, 0}, SameKindAndIndex, frontInFlight) >= 0;
}

bool MessageRing::holdsEqualUnsent(const Message& message, bool frontInFlight) const
{
    return findNewestUnsent(message, Equal, frontInFlight) >= 0;
}

void MessageRing::pop()
{
    if (m_Count == 0) {
        return;
    }
    m_ReadIndex = (m_ReadIndex + 1) % SLOTS;
    --m_Count;
}

int MessageRing::findNewestUnsent(const Message& message, Match match, bool frontInFlight) const
{
    // The search runs from the newest slot back, so the front would come last; counting one less
    // leaves out the record in flight.
    const uint16_t unsent = frontInFlight && m_Count > 0 ? m_Count - 1 : m_Count;
    for (uint16_t back = 1; back <= unsent; ++back) {
        // Adding SLOTS keeps the dividend from going negative: write index 0 and back 1 give (0 +
        // 124 - 1) % 124 = 123.
        const int slot = (m_WriteIndex + SLOTS - back) % SLOTS;
        uint8_t bytes[Message::WIRE_SIZE];
        std::memcpy(bytes, m_Slots[slot], sizeof bytes);
        qrn::common::ipc::RpcBuffer buffer(bytes, sizeof bytes, sizeof bytes);
        const Message waiting = Message::load(buffer);
        const bool kindMatches =
            match == PresenceOfIndex ? isPresence(waiting.kind) : waiting.kind == message.kind;
        const bool matches = kindMatches && (match == SameKind || waiting.index == message.index) &&
                             (match != Equal || (waiting.value == message.value && waiting.value2 == message.value2));
        if (matches) {
            return slot;
        }
    }
    return -1;
}

void MessageRing::store(int slot, const Message& message)
{
    qrn::common::ipc::RpcBuffer buffer(m_Slots[slot], Message::WIRE_SIZE);
    message.store(buffer);
}

}}}}
