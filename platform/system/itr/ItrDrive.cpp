/*
 * Holds, merges and converts the drive's four report values. The valid mask decides which fields
 * merge and copyValidTo move; the text and buffer forms carry all four fields regardless. Both
 * forms begin with the base class's header, and each reader takes the fields in its writer's
 * order.
 */
#include "platform/system/itr/ItrDrive.h"

#include "platform/system/itr/ItrText.h"

namespace qrn { namespace halden2 { namespace system { namespace itr {

ItrDrive::ItrDrive(uint32_t header1, uint32_t header2, uint32_t value1, int8_t value2, int8_t value3,
                   uint16_t value4)
    : ItrGeneral(header1, header2),
      m_Value1(value1),
      m_Value2(value2),
      m_Value3(value3),
      m_Value4(value4),
      m_ValidMask(VALID_ALL)
{
}

void ItrDrive::merge(const ItrDrive& other)
{
    if (other.m_ValidMask & VALID_VALUE1) {
        // Adds only when this record already has a count: 3 merged with 4 gives 7, but an unset
        // value 1 is replaced by 4. The sum wraps at 32 bits.
        m_Value1 = (m_ValidMask & VALID_VALUE1) ? m_Value1 + other.m_Value1 : other.m_Value1;
    }
    if (other.m_ValidMask & VALID_VALUE2) {
        m_Value2 = other.m_Value2;
    }
    if (other.m_ValidMask & VALID_VALUE3) {
        m_Value3 = other.m_Value3;
    }
    if (other.m_ValidMask & VALID_VALUE4) {
        m_Value4 = other.m_Value4;
    }
    // Must stay last, because the value 1 step needs this record's mask as it was before the
    // merge.
    m_ValidMask |= other.m_ValidMask;
}

// Unlike merge, value 1 is replaced here and not added. Fields the target alone has stay valid.
void ItrDrive::copyValidTo(ItrDrive& target) const
{
    if (m_ValidMask & VALID_VALUE1) {
        target.m_Value1 = m_Value1;
    }
    if (m_ValidMask & VALID_VALUE2) {
        target.m_Value2 = m_Value2;
    }
    if (m_ValidMask & VALID_VALUE3) {
        target.m_Value3 = m_Value3;
    }
    if (m_ValidMask & VALID_VALUE4) {
        target.m_Value4 = m_Value4;
    }
    target.m_ValidMask |= m_ValidMask;
}

std::ostream& ItrDrive::print(std::ostream& out) const
{
    ItrGeneral::print(out);
    // Without the casts the stream would write the 8-bit values as characters. The mask is not
    // part of the text.
    return out << '\t' << m_Value1 << '\t' << static_cast<int>(m_Value2) << '\t' << static_cast<int>(m_Value3)
               << '\t' << m_Value4;
}

// Leaves the valid mask as it was, since the text has none.
std::istream& ItrDrive::read(std::istream& in)
{
    ItrGeneral::read(in);
    readNumber(in, m_Value1);
    readNumber(in, m_Value2);
    readNumber(in, m_Value3);
    return readNumber(in, m_Value4);
}

void ItrDrive::serialize(qrn::common::ipc::RpcBuffer& buffer) const
{
    ItrGeneral::serialize(buffer);
    buffer.storeInt(static_cast<int32_t>(m_ValidMask));
    buffer.storeInt(static_cast<int32_t>(m_Value1));
    buffer.storeInt(m_Value2);
    buffer.storeInt(m_Value3);
    buffer.storeInt(m_Value4);
}

void ItrDrive::deserialize(qrn::common::ipc::RpcBuffer& buffer)
{
    ItrGeneral::deserialize(buffer);
    // Drops unknown bits, because isComplete compares the whole mask: 0x1F would not equal
    // VALID_ALL, but 0x0F does.
    m_ValidMask = static_cast<uint32_t>(buffer.getInt()) & VALID_ALL;
    m_Value1 = static_cast<uint32_t>(buffer.getInt());
    // A stored -1 arrives as the int -1, and the cast keeps the sign.
    m_Value2 = static_cast<int8_t>(buffer.getInt());
    m_Value3 = static_cast<int8_t>(buffer.getInt());
    m_Value4 = static_cast<uint16_t>(buffer.getInt());
}

}}}}
