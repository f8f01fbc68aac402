// Base of the status-report records that the process sends to the unit's
// status-report service: a two-value header. Records live by value (on the
// sender's stack and inside their event), so the class has no virtual
// destructor and is never deleted through a base pointer.
//
// Every record has a text form (print/read, also through the stream
// operators, which dispatch to the derived record) and an RpcBuffer form
// (serialize/deserialize); derived records extend both after the header.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>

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

    // One line without line end: the fields in decimal, separated by tabs.
    virtual std::ostream& print(std::ostream& out) const;
    // The same fields from whitespace-separated text; a field that cannot be
    // read leaves it and every later field as they were.
    virtual std::istream& read(std::istream& in);
    virtual void serialize(qrn::common::ipc::RpcBuffer& buffer) const;
    virtual void deserialize(qrn::common::ipc::RpcBuffer& buffer);

private:
    uint32_t m_Header1;
    uint32_t m_Header2;
};

std::ostream& operator<<(std::ostream& out, const ItrGeneral& record);
std::istream& operator>>(std::istream& in, ItrGeneral& record);

}}}}
