/*
 * Moves the stream's technical data through an RPC buffer. serialize and deserialize must keep the
 * same field order, as nothing in the buffer names the fields.
 */
#include "lib/media/decoder/DecoderInfo.h"

#include <cstring>
#include <string>

namespace qrn { namespace media { namespace decoder {

using qrn::common::ipc::RpcBuffer;


void DecoderInfo::clear()
{
    m_BitRate = 0;
    m_Channels = 0;
    m_SampleRate = 0;
    std::memset(m_Codec, 0, sizeof(m_Codec));
}

void DecoderInfo::setCodec(const char* name)
{
    std::memset(m_Codec, 0, sizeof(m_Codec));
    // Copying one byte less than the size over zeroed memory keeps a long name terminated.
    if (name != nullptr)
        std::strncpy(m_Codec, name, CODEC_NAME_SIZE - 1);
}

void DecoderInfo::serialize(RpcBuffer& buffer) const
{
    buffer.storeInt(m_BitRate);
    buffer.storeInt(m_Channels);
    buffer.storeInt(m_SampleRate);
    buffer.storeString(m_Codec);
}

bool DecoderInfo::deserialize(RpcBuffer& buffer)
{
    clear();
    // A reply that is too short leaves the record cleared.
    if (buffer.getRemaining() < MIN_REPLY_SIZE)
        return false;
    m_BitRate = buffer.getInt();
    m_Channels = buffer.getInt();
    m_SampleRate = buffer.getInt();
    setCodec(buffer.getString().c_str());
    return true;
}

}}}
