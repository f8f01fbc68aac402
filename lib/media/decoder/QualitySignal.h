// The account of time a play spends without good audio (damaged frames, or
// waiting for data): intervals between damaged marks add to the account,
// good intervals pay it back. A player aborts the play when the account
// exceeds its limit, and slows a run of damaged frames down so that a broken
// file does not keep the decoder thread busy. Part of a play's state
// container; decoder thread only.
#pragma once

#include <cstdint>

namespace qrn { namespace media { namespace decoder {

class QualitySignal {
public:
    static constexpr uint32_t DEFAULT_LIMIT_MS = 6666;
    static constexpr uint32_t DEFAULT_LEVEL_CAP = 15;
    static constexpr uint32_t THROTTLE_FRAMES = 10;
    static constexpr uint32_t THROTTLE_SLEEP_MS = 20;

    // `owner` is kept for the record only.
    explicit QualitySignal(const void* owner);

    // A good frame was decoded; the first one activates the signal.
    void noteGood();
    // A damaged frame, or the player had to wait for data.
    void noteBad();
    // At the tenth damaged frame in a row the calling thread sleeps 20 ms.
    void throttle();
    bool isLimitExceeded() const { return m_Active && m_AccumulatedMs > m_LimitMs; }
    // After a jump the account counts half.
    void halve() { m_AccumulatedMs /= 2; }
    void setLevel(uint32_t ms);

    uint32_t getAccumulatedMs() const { return m_AccumulatedMs; }
    const void* getOwner() const { return m_Owner; }
    int32_t getLevel() const { return m_Level; }

private:
    const void* m_Owner;
    bool m_Active = false;
    bool m_InGoodState = false;
    uint32_t m_LastMark = 0;
    uint32_t m_AccumulatedMs = 0;
    int32_t m_Level = -1;
    uint32_t m_DamagedFrames = 0;
    uint32_t m_LimitMs;
    uint32_t m_LevelCap;
};

}}}
