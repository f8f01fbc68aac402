/*
 * Draws audio tracks in random order, avoiding those already marked as played until none is left,
 * and remembers the path so that going back and forth retraces it. A bit set holds the played
 * tracks, a bounded list with a cursor the path. next and previous first move the cursor inside
 * the list and only then choose another track; write and read carry both parts through an
 * RpcBuffer.
 */
#include "app/media/cd/RandomHistory.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace qrn { namespace halden2 { namespace media { namespace cd {

namespace {

unsigned tick()
{
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<unsigned>(now.tv_nsec ^ now.tv_sec);
}

}

RandomHistory::RandomHistory() { clear(); }

void RandomHistory::clear()
{
    std::memset(m_Played, 0, sizeof m_Played);
    std::memset(m_History, 0, sizeof m_History);
    m_Count = 0;
    m_Cursor = 0;
}

void RandomHistory::reset()
{
    clear();
    std::srand(tick());
}

bool RandomHistory::isPlayed(int t) const
{
    // Track 20 is bit 4 of word 1. The range check keeps other numbers from reaching outside the
    // set.
    return t >= 1 && t <= TocInfo::LAST_TRACK && (m_Played[t / 16] & (1u << (t % 16))) != 0;
}

void RandomHistory::markPlayed(int t)
{
    if (t >= 1 && t <= TocInfo::LAST_TRACK) {
        m_Played[t / 16] = static_cast<uint16_t>(m_Played[t / 16] | (1u << (t % 16)));
    }
    if (m_Cursor >= m_Count) {
        m_History[0] = static_cast<uint8_t>(t);
        m_Cursor = 0;
        m_Count = 1;
        return;
    }
    if (t == m_History[m_Cursor]) {
        return;
    }
    // A new track after going back cuts off what followed the cursor. When the list is full, the
    // oldest entry makes room.
    m_Count = static_cast<uint8_t>(m_Cursor + 1);
    if (m_Count == DEPTH) {
        std::memmove(m_History, m_History + 1, DEPTH - 1);
        --m_Count;
    }
    m_History[m_Count] = static_cast<uint8_t>(t);
    m_Cursor = m_Count;
    ++m_Count;
}

int RandomHistory::unplayedCount(const TocInfo& toc) const
{
    int n = 0;
    for (int t = 1; t <= TocInfo::LAST_TRACK; ++t) {
        n += toc.isAudioTrack(t) && !isPlayed(t) ? 1 : 0;
    }
    return n;
}

int RandomHistory::next(const TocInfo& toc, int current)
{
    if (m_Cursor + 1 < m_Count) {
        return m_History[++m_Cursor];
    }
    int n = unplayedCount(toc);
    if (n == 0) {
        reset();
        n = unplayedCount(toc);
    }
    // Past the last audio track (or onto a data track) only audio tracks
    // are taken.
    int fallback = toc.step(current, +1);
    if (n == 0) {
        markPlayed(fallback);
        return fallback;
    }
    int pick;
    for (;;) {
        // k counts down over the unplayed audio tracks: with 2, 5 and 7 left, k = 1 picks track 5.
        int k = std::rand() % n;
        pick = fallback;
        for (int t = 1; t <= TocInfo::LAST_TRACK; ++t) {
            if (toc.isAudioTrack(t) && !isPlayed(t) && k-- == 0) {
                pick = t;
                break;
            }
        }
        // The current track is accepted only when a single one is left; otherwise the draw is
        // repeated.
        if (n < 2 || pick != current) {
            break;
        }
        fallback = pick;
    }
    markPlayed(pick);
    return pick;
}

int RandomHistory::previous(const TocInfo& toc, int current)
{
    if (m_Cursor > 0 && m_Cursor < m_Count) {
        return m_History[--m_Cursor];
    }
    // With nothing older in the list, the path starts over from the track before; the played set
    // stays.
    const int t = toc.step(current, -1);
    m_History[0] = static_cast<uint8_t>(t);
    m_Count = 1;
    m_Cursor = 0;
    return t;
}

void RandomHistory::write(qrn::common::ipc::RpcBuffer& out) const
{
    out.storeInt(static_cast<int32_t>(MAGIC));
    out.storeChar(static_cast<char>(SET_BYTES));
    out.storeBlob(m_Played, SET_BYTES);
    out.storeChar(static_cast<char>(m_Count));
    for (uint8_t i = 0; i < m_Count; ++i) {
        out.storeChar(static_cast<char>(m_History[i]));
    }
    out.storeChar(static_cast<char>(m_Cursor));
}

bool RandomHistory::read(qrn::common::ipc::RpcBuffer& in)
{
    // Filled separately so that refused input leaves this history unchanged.
    RandomHistory taken;
    if (static_cast<uint32_t>(in.getInt()) != MAGIC) {
        return false;
    }
    const uint8_t setLength = static_cast<uint8_t>(in.getChar());
    if (setLength > SET_BYTES || !in.getBlob(taken.m_Played, setLength)) {
        return false;
    }
    taken.m_Count = static_cast<uint8_t>(in.getChar());
    if (taken.m_Count > DEPTH || !in.getBlob(taken.m_History, taken.m_Count)) {
        return false;
    }
    taken.m_Cursor = static_cast<uint8_t>(in.getChar());
    // This also refuses an empty history, where 0 >= 0 holds.
    if (in.hasError() || taken.m_Cursor >= taken.m_Count) {
        return false;
    }
    *this = taken;
    return true;
}

}}}}
