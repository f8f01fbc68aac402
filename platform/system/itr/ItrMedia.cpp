/*
 * Holds, merges and converts the report on a played file. Its valid mask steers merge and
 * copyValidTo, while the text and buffer forms carry every field. The base class's header comes
 * first in both forms, and each reader follows its writer's field order.
 */
#include "platform/system/itr/ItrMedia.h"

#include "platform/system/itr/ItrText.h"

namespace qrn { namespace halden2 { namespace system { namespace itr {

// All five bits are set whatever the arguments hold, so merging such a record into another
// replaces a filled description even with an empty one.
ItrMedia::ItrMedia(uint32_t header1, uint32_t header2, uint8_t errorFlag, const std::string& description,
                   uint8_t errorCode, uint8_t playerKind, uint32_t value)
    : ItrGeneral(header1, header2),
      m_ErrorFlag(errorFlag),
      m_Description(description),
      m_ErrorCode(errorCode),
      m_PlayerKind(playerKind),
      m_Value(value),
      m_ValidMask(VALID_ALL)
{
}

void ItrMedia::merge(const ItrMedia& other)
{
    if (other.m_ValidMask & VALID_ERROR_FLAG) {
        m_ErrorFlag = other.m_ErrorFlag;
    }
    if (other.m_ValidMask & VALID_DESCRIPTION) {
        m_Description = other.m_Description;
    }
    if (other.m_ValidMask & VALID_ERROR_CODE) {
        m_ErrorCode = other.m_ErrorCode;
    }
    if (other.m_ValidMask & VALID_PLAYER_KIND) {
        m_PlayerKind = other.m_PlayerKind;
    }
    if (other.m_ValidMask & VALID_VALUE) {
        // A count of 2 merged with 5 gives 7; if this record has no valid value yet, its old
        // content is ignored and the result is 5. The other fields simply take the newer content.
        m_Value = (m_ValidMask & VALID_VALUE) ? m_Value + other.m_Value : other.m_Value;
    }
    // Comes after the value step, which tests this record's mask from before the merge.
    m_ValidMask |= other.m_ValidMask;
}

// The value is overwritten here, not added, so copying twice gives the same result as copying
// once.
void ItrMedia::copyValidTo(ItrMedia& target) const
{
    if (m_ValidMask & VALID_ERROR_FLAG) {
        target.m_ErrorFlag = m_ErrorFlag;
    }
    if (m_ValidMask & VALID_DESCRIPTION) {
        target.m_Description = m_Description;
    }
    if (m_ValidMask & VALID_ERROR_CODE) {
        target.m_ErrorCode = m_ErrorCode;
    }
    if (m_ValidMask & VALID_PLAYER_KIND) {
        target.m_PlayerKind = m_PlayerKind;
    }
    if (m_ValidMask & VALID_VALUE) {
        target.m_Value = m_Value;
    }
    target.m_ValidMask |= m_ValidMask;
}

std::ostream& ItrMedia::print(std::ostream& out) const
{
    ItrGeneral::print(out);
    // The casts make the 8-bit fields print as numbers instead of characters. The placeholder
    // keeps the column filled: read splits at whitespace, so an empty description would vanish and
    // the error code would be taken in its place.
    return out << '\t' << static_cast<unsigned>(m_ErrorFlag) << '\t'
               << (m_Description.empty() ? std::string("(empty)") : m_Description) << '\t'
               << static_cast<unsigned>(m_ErrorCode) << '\t' << static_cast<unsigned>(m_PlayerKind) << '\t'
               << m_Value;
}

std::istream& ItrMedia::read(std::istream& in)
{
    ItrGeneral::read(in);
    readNumber(in, m_ErrorFlag);
    // Read into a local first, so a failed read leaves the old description untouched.
    std::string word;
    if (in >> word) {
        m_Description = word;
    }
    readNumber(in, m_ErrorCode);
    readNumber(in, m_PlayerKind);
    return readNumber(in, m_Value);
}

void ItrMedia::serialize(qrn::common::ipc::RpcBuffer& buffer) const
{
    ItrGeneral::serialize(buffer);
    // The mask travels ahead of the fields so that the receiver can tell a valid 0 or empty text
    // from an unset one.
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
    // Bits outside the five known ones are dropped, since isComplete tests for equality: 0x3F
    // becomes 0x1F and counts as complete.
    m_ValidMask = static_cast<uint32_t>(buffer.getInt()) & VALID_ALL;
    // Only the low 8 bits are kept, so a received 0x101 becomes 1.
    m_ErrorFlag = static_cast<uint8_t>(buffer.getInt());
    m_Description = buffer.getString();
    m_ErrorCode = static_cast<uint8_t>(buffer.getInt());
    m_PlayerKind = static_cast<uint8_t>(buffer.getInt());
    m_Value = static_cast<uint32_t>(buffer.getInt());
}

}}}}
