// The shuffle order of the stream track changer over the positions 0 to
// n-1 of one server folder or of the pushed playlist. Up to 4096 positions
// one bit per position tells which were played or skipped in the current
// pass; above that a ring of the 1024 most recent positions keeps repeats
// away. A history of the last 100 played positions lets previous walk back
// and pick walk forward again before new positions are drawn. A new pass
// never starts with the position just played.
//
// Every pick ends: a pass that offered every position, skipped some and
// played none ends with -1 (a server that stopped answering makes every
// position a skip, the one played last included), and above 4096
// positions so does a full turn of offers without a play.
//
// Created and used by the track changer's tasks on the network worker; the
// changer holds it between tasks and touches it only while no task runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/media/playlist/ShuffleRandom.h"
#include "lib/media/playlist/ShuffleTickList.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

class StreamShuffler {
public:
    static constexpr uint32_t MAX_TICKED = 4096;
    static constexpr uint32_t RING_SIZE = 1024;
    static constexpr uint32_t HISTORY_SIZE = 100;
    static constexpr int32_t NONE = -1;

    // The generator is not owned.
    StreamShuffler(qrn::media::playlist::ShuffleRandom& random, uint32_t n);

    // A position that holds nothing playable.
    void markSkipped(uint32_t position);
    void markPlayed(uint32_t position);
    // The position before the current one in the history; -1 (and the
    // history cleared) at its start.
    int32_t previous();
    // The next position: forward in the history, else a new one; -1 when
    // nothing playable is left.
    int32_t pick();

    uint32_t size() const { return m_Count; }
    uint32_t historyLength() const { return static_cast<uint32_t>(m_History.size()); }

private:
    bool usesRing() const { return m_Count > MAX_TICKED; }
    int32_t currentEntry() const { return m_History.empty() ? NONE : m_History[m_Current]; }
    void mark(uint32_t position);
    void releaseHeldBack();
    bool inRing(int32_t position) const;
    int32_t pickTicked();
    int32_t pickFromRing();

    qrn::media::playlist::ShuffleTickList m_Ticks;
    std::vector<int32_t> m_Ring;
    uint32_t m_RingPosition;
    qrn::media::playlist::ShuffleRandom& m_Random;
    std::vector<int32_t> m_History;
    size_t m_Current;
    uint32_t m_Count;
    uint32_t m_Skipped;
    // The position played last before a new pass, kept ticked until the
    // pass has played another one (its first picks may be folders).
    int32_t m_HeldBack;
    // Whether the current pass played a position (tick list); positions
    // handed out and neither played nor skipped (steps of several tracks
    // at once) do not end a pass.
    bool m_PlayedInPass;
    // New positions handed out since the last one played (ring).
    uint32_t m_OfferedSincePlay;
};

}}}}
