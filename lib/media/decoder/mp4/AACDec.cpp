/*
 * Feeds one frame at a time to the kit decoder and sorts its answer into decoded, nothing or
 * fatal. The handle is opened in the constructor, replaced through reopen() and closed in the
 * destructor. A successful decode copies the stream facts into the members that the getters read,
 * then writes the PCM unless the caller wants no output.
 */
#include "lib/media/decoder/mp4/AACDec.h"

#include "lib/media/common/Loggable.h"
#include "lib/media/decoder/AudioOut.h"
#include "platform/codec/aac/AacDecoderKit.h"

namespace qrn { namespace media { namespace decoder { namespace mp4 {

namespace kit = qrn::platform::codec::aac;

namespace {
// One decode runs at a time, on the decoder thread.
int16_t s_Pcm[AACDec::PCM_BYTES / 2];
}

AACDec::AACDec(qrn::media::common::Loggable* owner, bool raw) : m_Raw(raw), m_Owner(owner)
{
    openKit(raw);
}

AACDec::~AACDec()
{
    closeKit();
    m_Owner = nullptr;
}

void AACDec::openKit(bool raw)
{
    m_Handle = kit::aacOpen(raw ? kit::AAC_TRANSPORT_RAW : kit::AAC_TRANSPORT_ADTS, 0);
    if (m_Handle == nullptr && m_Owner != nullptr)
        m_Owner->log("AACDec: cannot open the decoder");
}

void AACDec::closeKit()
{
    kit::aacClose(m_Handle);
    m_Handle = nullptr;
}

void AACDec::reopen(bool raw)
{
    // openKit() overwrites the handle without closing it, so the close has to come first or the
    // old decoder leaks.
    closeKit();
    openKit(raw);
}

bool AACDec::configure(const uint8_t* config, uint32_t size)
{
    return kit::aacConfigRaw(m_Handle, config, size) == kit::AAC_OK;
}

int32_t AACDec::decode(const uint8_t* data, uint32_t size, bool noOutput, AudioOut* out, uint8_t flags,
                       bool discontinuity)
{
    // A failed decode leaves the frame size at 0, while rate, channels and bit rate keep the
    // values of the last good frame.
    m_FrameSize = 0;
    // Bytes the kit does not take are only logged; decoding goes on with what it has.
    uint32_t untaken = 0;
    kit::aacFill(m_Handle, data, size, &untaken);
    if (untaken != 0)
        m_Owner->log("AACDec: buf_valid=%d", static_cast<int>(untaken));
    const int32_t error = kit::aacDecodeFrame(m_Handle, s_Pcm, PCM_BYTES, flags);
    if (error >= kit::AAC_SYNC_ERROR_FIRST && error <= kit::AAC_SYNC_ERROR_LAST) {
        m_Owner->log("AACDec: sync error");
        reopen(m_Raw);
        return r_Nothing;
    }
    if (error == kit::AAC_NOT_ENOUGH_BITS) {
        m_Owner->log("AACDec: not enough bits");
        return r_Nothing;
    }
    if (error != kit::AAC_OK) {
        m_Owner->log("AACDec: error 0x%04X", static_cast<unsigned>(error));
        // A raw decoder keeps its configuration; an ADTS one starts afresh.
        if (!m_Raw)
            reopen(false);
        return r_Nothing;
    }
    const kit::AacStreamInfo* info = kit::aacGetStreamInfo(m_Handle);
    if (info == nullptr) {
        m_Owner->log("AACDec: huch, die Streaminfo is weggeflogen... Panik!!");
        return r_Fatal;
    }
    m_FrameSize = info->m_FrameSize;
    m_SampleRate = info->m_SampleRate;
    m_Channels = info->m_Channels;
    m_BitRate = info->m_BitRate;
    // The stream facts are set by now, so a caller that only measures may pass a null output.
    if (noOutput)
        return r_Decoded;
    return out->write(s_Pcm, static_cast<uint32_t>(m_FrameSize), static_cast<uint32_t>(m_SampleRate),
                      static_cast<uint32_t>(m_Channels), discontinuity)
               ? r_Decoded
               : r_Fatal;
}

}}}}
