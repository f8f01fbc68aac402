// A scoped write transaction on one connection: BEGIN at construction,
// COMMIT through commit(), ROLLBACK in the destructor when it was not
// committed. The COMMIT is prepared before the transaction begins, so that
// committing cannot fail for want of a statement.
#pragma once

#include "cppsqlite/Database.h"

namespace qrn { namespace cppsqlite {

class Database::Transaction {
public:
    virtual ~Transaction() = default;
    virtual void commit() = 0;
};

class Database::WriteTransaction : public Database::Transaction {
public:
    explicit WriteTransaction(Database& database);
    ~WriteTransaction() override;
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

    // A failed COMMIT throws; the destructor then rolls back.
    void commit() override;

private:
    Statement m_CommitStatement;
    bool m_Committed;
    Database* m_Database;
};

}}
