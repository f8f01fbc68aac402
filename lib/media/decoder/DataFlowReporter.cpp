/*
 * Turns two running counters, the factory's read answers and the output's posted pairs, into
 * events by comparing them with their values at the previous look. openingStarted and playStarted
 * take the first values and start the periodic timer; m_Phase picks the comparison that a tick
 * makes. ended stops both.
 */
#include "lib/media/decoder/DataFlowReporter.h"

#include "common/system/Clock.h"
#include "lib/media/decoder/AudioOut.h"
#include "lib/media/decoder/Decoder.h"
#include "lib/media/decoder/DecoderProtocol.h"
#include "lib/media/decoder/FilePlayerFactory.h"

namespace qrn { namespace media { namespace decoder {

using qrn::common::system::Clock;

DataFlowReporter::DataFlowReporter(Decoder& decoder, FilePlayerFactory& factory, const AudioOut& audioOut)
    : m_Decoder(decoder), m_Factory(factory), m_AudioOut(audioOut), m_Timer(this, 0, "data flow")
{
}

void DataFlowReporter::openingStarted()
{
    m_Phase = Opening;
    m_Answers = m_Factory.getReadAnswers();
    m_Timer.setTimer(LOOK_MS, true);
}

void DataFlowReporter::playStarted()
{
    m_Phase = Playing;
    // The count runs on across plays, so only its growth from here matters.
    m_PostedPairs = m_AudioOut.getPostedPairs();
    m_LastFlow = Clock::getTickCounter();
    m_Starved = false;
    m_Timer.setTimer(LOOK_MS, true);
}

void DataFlowReporter::ended()
{
    m_Phase = Idle;
    m_Timer.killTimerAlarm();
}

void DataFlowReporter::timerFired(int)
{
    if (m_Phase == Opening)
        lookAtOpening();
    else if (m_Phase == Playing)
        lookAtPlay();
}

void DataFlowReporter::lookAtOpening()
{
    const uint32_t answers = m_Factory.getReadAnswers();
    if (answers == m_Answers)
        return;
    m_Answers = answers;
    m_Decoder.sendEvent(makeDecoderEvent(ds_ReadProgress, 0));
}

void DataFlowReporter::lookAtPlay()
{
    const uint32_t now = Clock::getTickCounter();
    const uint64_t posted = m_AudioOut.getPostedPairs();
    if (posted != m_PostedPairs) {
        m_PostedPairs = posted;
        m_LastFlow = now;
        // Starved at 96000 pairs, the play counts as flowing again from 100800. Fewer pairs still
        // renew m_LastFlow but leave m_Starved set.
        if (m_Starved && posted - m_StarvedAt >= FLOWING_PAIRS) {
            m_Starved = false;
            m_Decoder.sendEvent(makeDecoderEvent(ds_Starved, 0));
        }
        return;
    }
    // A pause is silence the listener asked for; the wait counts anew after it.
    if (m_Decoder.isPaused()) {
        m_LastFlow = now;
        return;
    }
    // The unsigned difference holds when the tick counter wraps: from 0xFFFFFF00 to 0x000006D0 it
    // is 2000. m_Starved keeps the event from being repeated.
    if (!m_Starved && now - m_LastFlow >= STARVED_AFTER_MS) {
        m_Starved = true;
        m_StarvedAt = posted;
        m_Decoder.sendEvent(makeDecoderEvent(ds_Starved, 1));
    }
}

}}}
