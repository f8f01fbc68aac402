// Names a list of the partition database: the query code of the list, up to
// three row ids that narrow it, and the extra-info flags the application
// asked for with it (bit 0 cover, bit 1 details). The flags travel with the
// path inside the process but are never written: the stored form is the
// first four values. Used as database play-mode range and track target and
// by the database browsers and positions.
#pragma once

#include <cstdint>

#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

class DatabasePath {
public:
    DatabasePath() { clear(); }
    DatabasePath(uint32_t queryCode, uint32_t id1, uint32_t id2, uint32_t id3) { set(queryCode, id1, id2, id3); }

    void clear() { set(0, 0, 0, 0); }
    // The extra value becomes 0.
    void set(uint32_t queryCode, uint32_t id1, uint32_t id2, uint32_t id3)
    {
        m_Values[0] = queryCode;
        m_Values[1] = id1;
        m_Values[2] = id2;
        m_Values[3] = id3;
        m_Values[4] = 0;
    }
    void setExtra(uint32_t extra) { m_Values[4] = extra; }

    uint32_t getQueryCode() const { return m_Values[0]; }
    // Row id 0 to 2.
    uint32_t getId(uint32_t index) const { return m_Values[1 + index]; }
    uint32_t getExtra() const { return m_Values[4]; }

    bool operator==(const DatabasePath& other) const;
    bool operator!=(const DatabasePath& other) const { return !(*this == other); }

    // The first four values as four ints.
    void store(qrn::common::ipc::RpcBuffer& buffer) const;
    // Reads four ints into the first four values; the extra value stays.
    void load(qrn::common::ipc::RpcBuffer& buffer);

private:
    uint32_t m_Values[5];
};

}}}}
