// Clears a prepared statement's bindings and resets it when its use ends,
// also after a failure, so that no statement of the media database stays
// active between operations. A scope guard of the database classes.
#pragma once

#include "cppsqlite/Statement.h"

namespace qrn { namespace media { namespace database {

class StatementUse {
public:
    explicit StatementUse(qrn::cppsqlite::Statement& statement) : m_Statement(statement) {}
    ~StatementUse()
    {
        try {
            m_Statement.clearBindings();
            m_Statement.reset();
        } catch (...) {
        }
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

private:
    qrn::cppsqlite::Statement& m_Statement;
};

}}}
