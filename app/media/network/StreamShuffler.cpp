#include "app/media/network/StreamShuffler.h"

#include <algorithm>

namespace qrn { namespace halden2 { namespace media { namespace network {

using qrn::media::playlist::ShuffleRandom;

StreamShuffler::StreamShuffler(ShuffleRandom& random, uint32_t n)
    : m_Ticks(random), m_RingPosition(0), m_Random(random), m_Current(0), m_Count(n), m_Skipped(0), m_HeldBack(NONE),
      m_PlayedInPass(false), m_OfferedSincePlay(0)
{
    if (usesRing()) {
        m_Ring.assign(RING_SIZE, NONE);
    } else {
        m_Ticks.resize(n);
    }
}

void StreamShuffler::mark(uint32_t position)
{
    if (!usesRing()) {
        m_Ticks.markDone(position);
        return;
    }
    if (m_Ring[m_RingPosition] == static_cast<int32_t>(position))
        return;
    m_RingPosition = (m_RingPosition + 1) % RING_SIZE;
    m_Ring[m_RingPosition] = static_cast<int32_t>(position);
}

bool StreamShuffler::inRing(int32_t position) const
{
    return std::find(m_Ring.begin(), m_Ring.end(), position) != m_Ring.end();
}

// The position played last counts as skipped too (it stays in the
// history): a server that stopped answering makes it unplayable as well.
void StreamShuffler::markSkipped(uint32_t position)
{
    if (position >= m_Count)
        return;
    mark(position);
    ++m_Skipped;
}

void StreamShuffler::markPlayed(uint32_t position)
{
    if (position >= m_Count)
        return;
    // The same track again (a folder of one) still plays in this pass.
    m_PlayedInPass = true;
    m_OfferedSincePlay = 0;
    if (static_cast<int32_t>(position) == currentEntry())
        return;
    mark(position);
    releaseHeldBack();
    if (!m_History.empty()) {
        m_History.resize(m_Current + 1);
        if (m_History.size() >= HISTORY_SIZE)
            m_History.erase(m_History.begin());
    }
    m_History.push_back(static_cast<int32_t>(position));
    m_Current = m_History.size() - 1;
}

int32_t StreamShuffler::previous()
{
    if (m_Current > 0) {
        --m_Current;
        return m_History[m_Current];
    }
    m_History.clear();
    m_Current = 0;
    return NONE;
}

int32_t StreamShuffler::pick()
{
    if (!m_History.empty() && m_Current + 1 < m_History.size()) {
        ++m_Current;
        return m_History[m_Current];
    }
    if (m_Count == 0)
        return NONE;
    return usesRing() ? pickFromRing() : pickTicked();
}

void StreamShuffler::releaseHeldBack()
{
    if (m_HeldBack != NONE && !usesRing())
        m_Ticks.clearMark(static_cast<uint32_t>(m_HeldBack));
    m_HeldBack = NONE;
}

int32_t StreamShuffler::pickTicked()
{
    if (m_Ticks.getRemainingSlotCount() > 0)
        return m_Ticks.pick();
    // Everything else of the pass held nothing playable: the held-back
    // position is the one left.
    if (m_HeldBack != NONE) {
        const int32_t position = m_HeldBack;
        releaseHeldBack();
        return position;
    }
    // The pass offered every position: when all were skipped, or some
    // were and none played, another pass would only offer them again.
    if (m_Skipped >= m_Count || (!m_PlayedInPass && m_Skipped > 0))
        return NONE;
    // A new pass; it must not begin with the position just played.
    m_Ticks.reset();
    m_PlayedInPass = false;
    if (m_Count <= 1)
        return m_Ticks.pick();
    m_Skipped = 0;
    const int32_t last = currentEntry();
    if (last == NONE)
        return m_Ticks.pick();
    m_Ticks.markDone(static_cast<uint32_t>(last));
    m_HeldBack = last;
    return m_Ticks.pick();
}

// Random draws keep the recent positions away; should they keep hitting
// the ring, one full turn over the positions from the last draw decides.
int32_t StreamShuffler::pickFromRing()
{
    if (m_OfferedSincePlay >= m_Count)
        return NONE;
    ++m_OfferedSincePlay;
    uint32_t position = 0;
    for (uint32_t draw = 0; draw < RING_SIZE; ++draw) {
        position = m_Random.pick(m_Count);
        if (!inRing(static_cast<int32_t>(position)))
            return static_cast<int32_t>(position);
    }
    for (uint32_t step = 0; step < m_Count; ++step) {
        const uint32_t next = (position + step) % m_Count;
        if (!inRing(static_cast<int32_t>(next)))
            return static_cast<int32_t>(next);
    }
    return NONE;
}

}}}}
