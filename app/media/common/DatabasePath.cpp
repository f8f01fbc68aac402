/*
 * Compares paths by all five values but writes and reads only the first four, so a path loaded
 * into a fresh object differs from its source whenever that had extra flags set.
 */
#include "app/media/common/DatabasePath.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

bool DatabasePath::operator==(const DatabasePath& other) const
{
    for (int i = 0; i < 5; ++i) {
        if (m_Values[i] != other.m_Values[i]) {
            return false;
        }
    }
    return true;
}

void DatabasePath::store(qrn::common::ipc::RpcBuffer& buffer) const
{
    for (int i = 0; i < 4; ++i) {
        buffer.storeInt(static_cast<int32_t>(m_Values[i]));
    }
}

void DatabasePath::load(qrn::common::ipc::RpcBuffer& buffer)
{
    for (int i = 0; i < 4; ++i) {
        m_Values[i] = static_cast<uint32_t>(buffer.getInt());
    }
}

}}}}
