/*
 * Hands out list entries in random order and remembers them in a history that can be walked both
 * ways. setEntryCount comes first: it chooses a tick list or a recent ring to avoid repeats and
 * empties the history. pickNext replays the history forward before it draws, and a drawn entry
 * goes through setCurrentIndex, which marks it and pushes it. A stored record carries the history
 * alone, so loadHistory restores no marks; adoptHistory rebuilds them by replaying another
 * shuffler's entries.
 */
#include "lib/media/database/Shuffle.h"

#include "lib/media/common/Loggable.h"
#include "lib/media/playlist/StoredHistoryHeader.h"

namespace qrn { namespace media { namespace database {

using qrn::media::playlist::ShuffleTickList;

void Shuffle::RecentRing::clear()
{
    m_Slots.assign(m_Slots.size(), 0);
    m_Newest = 0;
    m_Oldest = 0;
    m_Fill = 0;
}

void Shuffle::RecentRing::put(uint32_t index)
{
    // A ring of size 0 remembers nothing; leaving here also keeps the modulo below from dividing
    // by zero.
    if (m_Slots.empty()) {
        return;
    }
    if (m_Fill == 0) {
        m_Slots[0] = index;
        m_Newest = 0;
        m_Oldest = 0;
        m_Fill = 1;
        return;
    }
    if (m_Slots[m_Newest] == index) {
        return;
    }
    // In a full ring the new entry overwrites the oldest: with slots 5, 6, 7, newest 2 and oldest
    // 0, putting 8 moves newest to 0 and oldest to 1, and 5 is lost.
    m_Newest = (m_Newest + 1) % m_Slots.size();
    if (m_Fill == m_Slots.size()) {
        m_Oldest = (m_Oldest + 1) % m_Slots.size();
    } else {
        ++m_Fill;
    }
    m_Slots[m_Newest] = index;
}

bool Shuffle::RecentRing::contains(uint32_t index) const
{
    // Only the filled slots are searched; otherwise the zeros in unused slots would pass for entry
    // 0.
    uint32_t slot = m_Oldest;
    for (uint32_t n = 0; n < m_Fill; ++n) {
        if (m_Slots[slot] == index) {
            return true;
        }
        slot = (slot + 1) % m_Slots.size();
    }
    return false;
}

Shuffle::Shuffle(uint64_t seed, uint32_t historyCapacity, uint32_t tickLimit, uint32_t recentSize)
    : m_History(historyCapacity, NONE), m_Random(seed), m_IndexCount(0), m_TickLimit(tickLimit),
      m_RecentSize(recentSize)
{
}

Shuffle::~Shuffle()
{
}

void Shuffle::setEntryCount(uint32_t n)
{
    // A list exactly at the limit still gets a tick list: with a limit of 100, 100 entries use it
    // and 101 use the ring. Afterwards exactly one of the two pointers is set, which pickNext and
    // setCurrentIndex rely on.
    if (n > m_TickLimit) {
        m_TickList.reset();
        if (m_Recent == nullptr) {
            m_Recent.reset(new RecentRing(m_RecentSize));
        } else {
            m_Recent->clear();
        }
    } else {
        m_Recent.reset();
        m_TickList.reset(new ShuffleTickList(m_Random));
        m_TickList->resize(n);
    }
    // The old history holds indexes into the previous list, so it cannot be kept. A caller that
    // wants to carry it over calls adoptHistory after this.
    m_History.clear();
    m_IndexCount = n;
}

void Shuffle::setCurrentIndex(uint32_t index)
{
    if (m_TickList != nullptr && index < m_TickList->size()) {
        m_TickList->markDone(index);
    } else if (m_Recent != nullptr) {
        m_Recent->put(index);
    }
    m_History.push(index);
}

bool Shuffle::pickNext(uint32_t& index)
{
    if (m_IndexCount == 0) {
        qrn::media::common::Loggable::logStatic("Shuffle: the list is empty, nothing to pick");
        return false;
    }
    // True when entries follow the position, as after a step back: with fill 5 and position 2, the
    // entry at 3 is given again. One outside the current list is not returned, and a fresh draw
    // follows.
    if (m_History.getPosition() + 1 < m_History.getFill()) {
        uint32_t entry = m_History.stepForward();
        if (entry < m_IndexCount) {
            index = entry;
            return true;
        }
    }
    if (m_TickList != nullptr) {
        bool newCycle = false;
        bool held = false;
        const uint32_t current = m_History.get(0);
        if (m_TickList->getRemainingSlotCount() == 0) {
            // A new cycle must not start with the entry just given out.
            newCycle = true;
            m_TickList->reset();
            // Marking the current entry keeps it out of the first draw; the mark is cleared after
            // the draw so that the entry still has its turn in this cycle. In a list of 3 that
            // ended with 2, the draw is 0 or 1, and 2 comes later. A single entry is not held,
            // since nothing else could be drawn.
            if (m_TickList->size() >= 2 && current < m_TickList->size()) {
                setCurrentIndex(current);
                held = true;
            }
        }
        int32_t drawn = m_TickList->pick();
        if (held) {
            m_TickList->clearMark(current);
        }
        if (drawn < 0 || static_cast<uint32_t>(drawn) >= m_IndexCount) {
            qrn::media::common::Loggable::logStatic("Shuffle: no entry left to pick");
            return false;
        }
        setCurrentIndex(static_cast<uint32_t>(drawn));
        // Set after the push, so that the cycle start is the position of the new cycle's first
        // entry.
        if (newCycle) {
            m_History.setCycleStart(m_History.getPosition());
        }
        index = static_cast<uint32_t>(drawn);
        return true;
    }
    if (m_Recent != nullptr) {
        uint32_t drawn = drawOutsideRecent();
        setCurrentIndex(drawn);
        index = drawn;
        return true;
    }
    return false;
}

uint32_t Shuffle::drawOutsideRecent()
{
    // With the tick limit above the ring's size most draws miss the ring.
    // A ring as large as the list (a tick limit set below the ring size)
    // could hold every entry: after a bounded number of draws the next entry
    // outside the ring is taken, or the last draw when there is none.
    const int maxDraws = 64;
    uint32_t drawn = m_Random.pick(m_IndexCount);
    for (int i = 1; i < maxDraws && m_Recent->contains(drawn); ++i) {
        drawn = m_Random.pick(m_IndexCount);
    }
    // Walks upward with wrap-around: in a list of 4 whose ring holds 2 and 3, a draw of 2 moves to
    // 3 and then returns 0.
    for (uint32_t step = 0; step < m_IndexCount && m_Recent->contains(drawn); ++step) {
        uint32_t next = drawn + 1 < m_IndexCount ? drawn + 1 : 0;
        if (!m_Recent->contains(next)) {
            return next;
        }
        drawn = next;
    }
    return drawn;
}

bool Shuffle::pickPrevious(uint32_t& index)
{
    uint32_t candidate = m_History.stepBack();
    // The range test rejects NONE, which is never below the entry count, and loaded entries that
    // lie beyond the current list.
    if (candidate < m_IndexCount) {
        index = candidate;
        return true;
    }
    return false;
}

void Shuffle::setIndexIntoSequence(uint32_t following)
{
    // With fill 5 and 2 entries following, the position becomes 2. A count not below the fill
    // would underflow the subtraction, so it leaves the position alone.
    if (following < m_History.getFill()) {
        m_History.setIndexIntoSequence(m_History.getFill() - 1 - following);
    }
}

// Needs setEntryCount first, since entries outside the current list are skipped. Only kept entries
// count as following: if one of two entries after the source's position is dropped, following is
// 1.
void Shuffle::adoptHistory(const Shuffle& other)
{
    const qrn::media::playlist::ShuffleHistory<uint32_t>& h = other.m_History;
    uint32_t following = 0;
    for (uint32_t s = 0; s < h.getFill(); ++s) {
        uint32_t v = h.at(s);
        if (v >= m_IndexCount) {
            continue;
        }
        if (s > h.getPosition()) {
            ++following;
        }
        // Entries before the cycle start belong to an earlier cycle: they go into the history only
        // and stay free to be drawn. Later ones are marked as played too.
        if (s < h.getCycleStart()) {
            m_History.push(v);
        } else {
            setCurrentIndex(v);
        }
        if (s == h.getCycleStart() && m_History.getPosition() < m_History.getFill()) {
            m_History.setCycleStart(m_History.getPosition());
        }
    }
    if (h.getPosition() < h.getFill()) {
        setIndexIntoSequence(following);
    }
}

void Shuffle::storeHistory(qrn::common::ipc::RpcBuffer& buffer, const Shuffle& shuffle)
{
    const qrn::media::playlist::ShuffleHistory<uint32_t>& h = shuffle.m_History;
    qrn::media::playlist::StoredHistoryHeader head;
    head.fill = h.getFill();
    head.position = h.getPosition();
    head.cycleStart = h.getCycleStart();
    head.store(buffer, HISTORY_MAGIC);
    // Written in index order, the order in which loadHistory pushes them back.
    for (uint32_t i = 0; i < h.getFill(); ++i) {
        buffer.storeInt(static_cast<int32_t>(h.at(i)));
    }
}

bool Shuffle::loadHistory(qrn::common::ipc::RpcBuffer& buffer, Shuffle& shuffle)
{
    qrn::media::playlist::StoredHistoryHeader head;
    if (!head.load(buffer, HISTORY_MAGIC, HISTORY_MAGIC_V1)) {
        return false;
    }
    const uint32_t count = head.fill;
    const uint32_t position = head.position;
    const uint32_t cycleStart = head.cycleStart;
    uint32_t following = 0;
    // The head bounds the count by the bytes present: a garbled count ends
    // with the record, not after up to 2^32 reads.
    if (head.clipped) {
        qrn::media::common::Loggable::logStatic("Shuffle: history record holds fewer entries than it counts, "
                                                "read %u", count);
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t value = static_cast<uint32_t>(buffer.getInt());
        // A repeat of the entry before collapses and does not count.
        const bool appended = shuffle.m_History.isEmpty() || shuffle.m_History.get(0) != value;
        // Values are not checked against the entry count here; the picks and adoptHistory do that
        // when they use them.
        shuffle.m_History.push(value);
        // With position 1 and values 4, 7, 7, 9, the second 7 is not counted and 9 is, so
        // following is 1. The history 4, 7, 9 then gets position 3 - 1 - 1 = 1, the 7 again.
        if (i > position && appended) {
            ++following;
        }
    }
    if (position < count) {
        shuffle.setIndexIntoSequence(following);
    }
    if (cycleStart < shuffle.m_History.getFill()) {
        shuffle.m_History.setCycleStart(cycleStart);
    }
    return true;
}

}}}
