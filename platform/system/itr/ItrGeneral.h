// Base of the status-report records that the process sends to the unit's
// status-report service: a two-value header. Records live by value (on the
// sender's stack and inside their event), so the class has no virtual
// destructor and is never deleted through a base pointer.
#pragma once

#include <cstdint>

#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace halden2 { namespace system { namespace itr {

class ItrGeneral {
public:
    ItrGeneral() : m_Header1(0), m_Header2(0) {}
    ItrGeneral(uint32_t header1, uint32_t header2) : m_Header1(header1), m_Header2(header2) {}

    uint32_t getHeader1() const { return m_Header1; }
    void setHeader1(uint32_t value) { m_Header1 = value; }
    uint32_t getHeader2() const { return m_Header2; }
    void setHeader2(uint32_t value) { m_Header2 = value; }
    bool isHeader2Clear() const { return m_Header2 == 0; }
    void clearHeader2() { m_Header2 = 0; }

    virtual void serialize(qrn::common::ipc::RpcBuffer& buffer) const;
    virtual void deserialize(qrn::common::ipc::RpcBuffer& buffer);

private:
    uint32_t m_Header1;
    uint32_t m_Header2;
};

}}}}
