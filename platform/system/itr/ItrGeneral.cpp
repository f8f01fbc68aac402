#include "platform/system/itr/ItrGeneral.h"

namespace qrn { namespace halden2 { namespace system { namespace itr {

void ItrGeneral::serialize(qrn::common::ipc::RpcBuffer& buffer) const
{
    buffer.storeInt(static_cast<int32_t>(m_Header1));
    buffer.storeInt(static_cast<int32_t>(m_Header2));
}

void ItrGeneral::deserialize(qrn::common::ipc::RpcBuffer& buffer)
{
    m_Header1 = static_cast<uint32_t>(buffer.getInt());
    m_Header2 = static_cast<uint32_t>(buffer.getInt());
}

}}}}
