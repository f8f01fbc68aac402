/*
 * Writes a play request to an RPC buffer and reads it back; both functions must keep the same
 * field order, as nothing on the wire names a field.
 */
#include "lib/media/decoder/DecoderJob.h"

#include "lib/media/decoder/DecoderProtocol.h"

namespace qrn { namespace media { namespace decoder {

using qrn::common::ipc::RpcBuffer;


void DecoderJob::serialize(RpcBuffer& buffer) const
{
    buffer.storeInt(m_Flags);
    buffer.storeInt(m_FileType);
    buffer.storeInt(m_Speed);
    buffer.storeString(m_FileName);
    buffer.storeInt(m_Reserved);
    m_ResumeInfo.serialize(buffer);
}

void DecoderJob::deserialize(RpcBuffer& buffer)
{
    m_Flags = buffer.getInt();
    m_FileType = buffer.getInt();
    // Narrowed to 16 bits with its sign: 0xFF00 becomes -256.
    m_Speed = speedFromWire(buffer.getInt());
    m_FileName = buffer.getString();
    m_Reserved = buffer.getInt();
    m_ResumeInfo.deserialize(buffer, buffer.getRemaining());
}

}}}
