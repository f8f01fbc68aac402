#include "platform/system/itr/ItrMedia.h"

namespace qrn { namespace halden2 { namespace system { namespace itr {

void ItrMedia::serialize(qrn::common::ipc::RpcBuffer& buffer) const
{
    ItrGeneral::serialize(buffer);
    buffer.storeInt(static_cast<int32_t>(m_ValidMask));
    buffer.storeInt(m_ErrorFlag);
    buffer.storeString(m_Description);
    buffer.storeInt(m_ErrorCode);
    buffer.storeInt(m_PlayerKind);
    buffer.storeInt(static_cast<int32_t>(m_Value));
}

void ItrMedia::deserialize(qrn::common::ipc::RpcBuffer& buffer)
{
    ItrGeneral::deserialize(buffer);
    m_ValidMask = static_cast<uint32_t>(buffer.getInt()) & VALID_ALL;
    m_ErrorFlag = static_cast<uint8_t>(buffer.getInt());
    m_Description = buffer.getString();
    m_ErrorCode = static_cast<uint8_t>(buffer.getInt());
    m_PlayerKind = static_cast<uint8_t>(buffer.getInt());
    m_Value = static_cast<uint32_t>(buffer.getInt());
}

}}}}
