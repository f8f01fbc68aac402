/*
 * Reduces a buffer level to an on/off event with a gap between the thresholds, so small swings
 * send nothing: 5000 switches on, 3000 changes nothing, 2999 switches off.
 */
#include "lib/media/decoder/BufferStateReporter.h"

#include "lib/media/decoder/Decoder.h"
#include "lib/media/decoder/DecoderProtocol.h"

namespace qrn { namespace media { namespace decoder {

namespace {
const uint32_t FULL_ABOVE_MS = 4999;
const uint32_t LOW_UP_TO_MS = 2999;
}

void BufferStateReporter::update(uint32_t level)
{
    if (!m_State && level > FULL_ABOVE_MS) {
        m_State = true;
        send(1);
    } else if (m_State && level <= LOW_UP_TO_MS) {
        m_State = false;
        send(0);
    }
}

void BufferStateReporter::forceGood()
{
    if (m_State)
        return;
    m_State = true;
    send(1);
}

void BufferStateReporter::send(uint32_t value)
{
    // Without a decoder the state still changes, but no event goes out.
    if (m_Decoder != nullptr)
        m_Decoder->sendEvent(makeDecoderEvent(ds_BufferState, value));
}

}}}
