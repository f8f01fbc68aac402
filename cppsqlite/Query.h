// A result cursor over one prepared statement: step through the rows and
// read their fields by index or by name. Copies share the statement (the
// last one finalises it) but keep their own end flag and blob cache. Every
// operation but atEnd holds the statement's lock, so a Query may be used from
// several threads; a Query whose statement was finalised (its connection
// closed) throws LowLevelException "NULL Virtual Machine pointer".
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "common/types/SmartPtr.h"
#include "cppsqlite/LowLevelException.h"
#include "cppsqlite/QueryState.h"

namespace qrn { namespace cppsqlite {

class Query {
public:
    // No statement; at its end.
    Query();
    // A query over a handler fresh from the connection (not yet seen by
    // another thread); the handle must not be null.
    Query(const qrn::common::types::SmartPtr<VmHandlerBase>& handle, bool atEnd);
    Query(const Query& other);
    Query(const QueryState& state);
    Query& operator=(const Query& other);
    Query& operator=(const QueryState& state);
    virtual ~Query();

    QueryState getState() const;
    operator QueryState() const { return getState(); }

    bool atEnd() const { return m_EndFlag; }
    // Moves to the next row; a failure finalises the statement and throws.
    void step();

    int resultColumnCount() const;
    // -1 when no column has the name (compared ignoring ASCII case).
    int resultColumnIndex(const std::string& name) const;
    std::string resultColumnName(int index) const;
    std::string resultColumnDeclType(int index) const;
    int resultColumnType(int index) const;
    std::string resultColumnTypeName(int index) const;

    // Unchecked access to SQLite's value of a field.
    sqlite3_value* resultColumnText(int index) const;
    int resultValueType(int index) const;
    bool isResultColumnNull(int index) const;

    // A non-zero nullValue is returned for a NULL field (the index is then
    // checked); with 0 the field is read as SQLite converts it.
    int readIntColumn(int index, int nullValue = 0) const;
    int64_t readInt64Column(int index, int64_t nullValue = 0) const;
    double readDoubleColumn(int index, double nullValue = 0.0) const;
    // The text up to its first NUL; nullValue for a NULL field.
    std::string readTextColumn(int index, const std::string& nullValue = std::string()) const;
    // The bytes of a blob field, valid until the next step of this Query;
    // null for NULL or an empty blob.
    const unsigned char* readBlobColumn(int index, int& length);

    sqlite3_value* resultColumnText(const std::string& name) const;
    int resultValueType(const std::string& name) const;
    bool isResultColumnNull(const std::string& name) const;
    int readIntColumn(const std::string& name, int nullValue = 0) const;
    int64_t readInt64Column(const std::string& name, int64_t nullValue = 0) const;
    double readDoubleColumn(const std::string& name, double nullValue = 0.0) const;
    std::string readTextColumn(const std::string& name, const std::string& nullValue = std::string()) const;
    const unsigned char* readBlobColumn(const std::string& name, int& length);

    // Releases the statement now; every handle on it then throws.
    void finalize();

protected:
    VmHandlerBase& vm() const { return *m_Handle; }
    // Throws "Invalid field index requested" for an index outside the row.
    void checkIndex(int index) const;
    void setEndFlag(bool atEnd) { m_EndFlag = atEnd; }
    // One sqlite3_step with the handler's lock and SQLite's mutex held by the
    // caller: 0 when a row or the end was reached, else SQLite's result.
    int stepHeld();
    // After a failed step, with no lock held: report, finalise and throw.
    [[noreturn]] void failStep(int resultCode, const LowLevelException& error);

private:
    void assign(const QueryState& state);

    qrn::common::types::SmartPtr<VmHandlerBase> m_Handle;
    bool m_EndFlag;
    int m_FieldCount;
    BlobCache m_BlobCache;
};

}}
