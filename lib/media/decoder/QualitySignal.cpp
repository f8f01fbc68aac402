/*
 * Keeps an account in milliseconds that grows over bad stretches and shrinks over good ones,
 * measured between tick marks. Nothing counts until noteGood has run once. Throttling uses its own
 * counter, which noteGood resets.
 */
#include "lib/media/decoder/QualitySignal.h"

#include "common/system/Clock.h"
#include "common/system/Thread.h"

namespace qrn { namespace media { namespace decoder {

using qrn::common::system::Clock;

QualitySignal::QualitySignal(const void* owner)
    : m_Owner(owner), m_LimitMs(DEFAULT_LIMIT_MS), m_LevelCap(DEFAULT_LEVEL_CAP)
{
}

void QualitySignal::noteGood()
{
    const uint32_t now = Clock::getTickCounter();
    // Good calls after a good one leave the mark alone, so noteBad pays back the whole run.
    if (!m_Active) {
        m_Active = true;
        m_InGoodState = true;
        m_LastMark = now;
    } else if (!m_InGoodState) {
        m_AccumulatedMs += now - m_LastMark;
        m_LastMark = now;
    }
    m_InGoodState = true;
    m_DamagedFrames = 0;
}

void QualitySignal::noteBad()
{
    if (!m_Active)
        return;
    const uint32_t now = Clock::getTickCounter();
    const uint32_t interval = now - m_LastMark;
    // Clamped because the account is unsigned: from 500 ms, a good 800 leaves 0.
    if (m_InGoodState)
        m_AccumulatedMs = interval >= m_AccumulatedMs ? 0 : m_AccumulatedMs - interval;
    else
        m_AccumulatedMs += interval;
    m_LastMark = now;
    m_InGoodState = false;
}

void QualitySignal::throttle()
{
    if (++m_DamagedFrames >= THROTTLE_FRAMES) {
        qrn::common::system::Thread::sleep(THROTTLE_SLEEP_MS);
        m_DamagedFrames = 0;
    }
}

void QualitySignal::setLevel(uint32_t ms)
{
    if (!m_Active) {
        m_Level = static_cast<int32_t>(m_LevelCap);
        return;
    }
    uint32_t level = ms / 1000;
    // 0 ms gives level 1; 2500 and 3000 ms both give 3.
    if (level <= 2)
        level += 1;
    m_Level = static_cast<int32_t>(level < m_LevelCap ? level : m_LevelCap);
}

}}}
