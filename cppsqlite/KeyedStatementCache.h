// Prepared statements kept under integer keys, in the order they were
// added; the media database's list filter keeps its statements here. The
// cache owns the statements and deletes them with itself.
#pragma once

#include <cstdint>
#include <vector>

#include "common/props/Uncopyable.h"
#include "cppsqlite/Statement.h"

namespace qrn { namespace cppsqlite {

class KeyedStatementCache : private qrn::common::props::Uncopyable {
public:
    static constexpr uint32_t NOT_FOUND = 0xFFFFFFFFu;

    KeyedStatementCache() = default;
    ~KeyedStatementCache();

    // The last position holding the key, or NOT_FOUND.
    uint32_t indexOf(int32_t key) const;
    // The statement under the key; null when the key is absent.
    Statement* get(int32_t key) const;
    // Appends without looking for the key.
    void add(int32_t key, Statement* statement);
    // Replaces (and deletes) the statement at the key's last position, or adds.
    void put(int32_t key, Statement* statement);

private:
    std::vector<int32_t> m_Keys;
    std::vector<Statement*> m_Statements;
};

}}
