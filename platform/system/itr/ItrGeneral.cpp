/*
 * Converts the two header values to and from text and buffer form. Derived records call these
 * methods before handling their own fields, which keeps the header first in both forms.
 */
#include "platform/system/itr/ItrGeneral.h"

#include "platform/system/itr/ItrText.h"

namespace qrn { namespace halden2 { namespace system { namespace itr {

std::ostream& ItrGeneral::print(std::ostream& out) const
{
    return out << m_Header1 << '\t' << m_Header2;
}

std::istream& ItrGeneral::read(std::istream& in)
{
    readNumber(in, m_Header1);
    return readNumber(in, m_Header2);
}

void ItrGeneral::serialize(qrn::common::ipc::RpcBuffer& buffer) const
{
    buffer.storeInt(static_cast<int32_t>(m_Header1));
    buffer.storeInt(static_cast<int32_t>(m_Header2));
}

void ItrGeneral::deserialize(qrn::common::ipc::RpcBuffer& buffer)
{
    // The casts keep the bits: 0xFFFFFFFF travels as -1 and comes back unchanged.
    m_Header1 = static_cast<uint32_t>(buffer.getInt());
    m_Header2 = static_cast<uint32_t>(buffer.getInt());
}

std::ostream& operator<<(std::ostream& out, const ItrGeneral& record)
{
    // print is virtual, so a derived record passed as ItrGeneral still writes all its fields.
    return record.print(out);
}

std::istream& operator>>(std::istream& in, ItrGeneral& record)
{
    return record.read(in);
}

}}}}
