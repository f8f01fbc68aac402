// The records a caller declares with configure, and what the persistence
// master answers for each of them. The three attributes are the master's
// business; the client passes them through unchanged.
#pragma once

#include <cstdint>

namespace qrn { namespace halden2 { namespace persistence { namespace client {

struct PersConfigItem {
    uint32_t m_Namespace = 0;
    uint32_t m_Key = 0;
    uint16_t m_Attribute1 = 0;
    uint32_t m_Attribute2 = 0;
    uint16_t m_Attribute3 = 0;
};

struct PersConfigResult {
    uint32_t m_Namespace = 0;
    uint32_t m_Key = 0;
    int32_t m_Status = 0;
};

}}}}
