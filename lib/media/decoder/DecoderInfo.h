// Codec information of the current or last play: bit rate, channels, sample
// rate and a codec name of at most 63 characters. Players fill it on request;
// the engine answers dc_GetInfo with it.
#pragma once

#include <cstdint>

#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace media { namespace decoder {

class DecoderInfo {
public:
    static constexpr uint32_t CODEC_NAME_SIZE = 64;
    // A reply shorter than this carries no record.
    static constexpr uint32_t MIN_REPLY_SIZE = 13;

    DecoderInfo() { clear(); }

    void clear();
    // Copies the name, cut to 63 characters.
    void setCodec(const char* name);
    const char* getCodec() const { return m_Codec; }

    int32_t m_BitRate;    // bits per second
    int32_t m_Channels;
    int32_t m_SampleRate; // Hz
    char m_Codec[CODEC_NAME_SIZE];

    // Wire form: the three integers, then the name as a string.
    void serialize(qrn::common::ipc::RpcBuffer& buffer) const;
    // Reads a dc_GetInfo reply; false (record cleared) when fewer than 13
    // bytes are left.
    bool deserialize(qrn::common::ipc::RpcBuffer& buffer);
};

}}}
