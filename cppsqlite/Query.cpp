/*
 * Steps one SQLite statement and reads the columns of its current row. The statement sits in a
 * handler that copies of a query share, so stepping one copy moves the row for the others, while
 * the end flag, field count and blob cache belong to each copy. Access to the statement runs under
 * the handler's lock; the readers nest, by name over by index over type check, and so need that
 * lock to be re-entrant. A failed step reports the error, finalises the statement and throws.
 */
#include "cppsqlite/Query.h"

#include <strings.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "cppsqlite/Fatal.h"
#include "cppsqlite/SQLiteMutexGuard.h"
#include "cppsqlite/VmHandlerBase.h"

namespace qrn { namespace cppsqlite {

using qrn::common::system::MutexGuard;
using qrn::common::types::SmartPtr;

// A query without a statement starts at its end with no fields, so a loop over its rows does
// nothing.
Query::Query() : m_Handle(new VmHandlerBase()), m_EndFlag(true), m_FieldCount(0) {}

Query::Query(const SmartPtr<VmHandlerBase>& handle, bool atEnd) : m_Handle(handle), m_EndFlag(atEnd)
{
    CPPSQLITE_ASSERT(m_Handle, "NULL Vm");
    // The producers hand over a handler that no other thread sees yet; its
    // lock is not taken here so that they may build it under m_HandleMutex.
    m_FieldCount = sqlite3_column_count(vm().getStatement());
}

Query::Query(const Query& other) : m_EndFlag(true), m_FieldCount(0)
{
    assign(other.getState());
}

Query::Query(const QueryState& state) : m_EndFlag(true), m_FieldCount(0)
{
    assign(state);
}

Query& Query::operator=(const Query& other)
{
    if (this != &other) {
        assign(other.getState());
    }
    return *this;
}

Query& Query::operator=(const QueryState& state)
{
    assign(state);
    return *this;
}

Query::~Query() = default;

// Copies the fields under the lock and releases it before assign locks the target's old handler.
// Two queries assigned to each other from two threads thus never hold one lock while waiting for
// the other.
QueryState Query::getState() const
{
    MutexGuard guard(vm().getLock());
    QueryState state;
    state.handle = m_Handle;
    state.endFlag = m_EndFlag;
    state.fieldCount = m_FieldCount;
    state.blobCache = m_BlobCache;
    return state;
}

void Query::assign(const QueryState& state)
{
    CPPSQLITE_ASSERT(state.handle, "NULL Vm");
    // Keeps the old handler alive until its lock is released.
    SmartPtr<VmHandlerBase> old = m_Handle;
    // A query under construction has no old handler, hence no lock to take, and falls through to
    // the plain assignments below.
    if (old) {
        MutexGuard guard(old->getLock());
        m_Handle = state.handle;
        m_EndFlag = state.endFlag;
        m_FieldCount = state.fieldCount;
        m_BlobCache = state.blobCache;
        return;
    }
    m_Handle = state.handle;
    m_EndFlag = state.endFlag;
    m_FieldCount = state.fieldCount;
    m_BlobCache = state.blobCache;
}

// The caller holds the handler's lock and SQLite's mutex. Cached blobs belong to the row being
// left, so they go first, which ends the life of pointers from readBlobColumn. SQLITE_ROW (100)
// and SQLITE_DONE (101) both return 0 and differ only in m_EndFlag; other codes are returned and
// leave the flag alone.
int Query::stepHeld()
{
    m_BlobCache.clear();
    int rc = sqlite3_step(vm().getStatement());
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
        m_EndFlag = rc == SQLITE_DONE;
        return 0;
    }
    return rc;
}

void Query::failStep(int resultCode, const LowLevelException& error)
{
    vm().reportResult(resultCode);
    vm().finalize(true);
    throw error;
}

void Query::step()
{
    std::unique_ptr<LowLevelException> error;
    int rc = 0;
    {
        MutexGuard guard(vm().getLock());
        vm().requireStatement();
        vm().requireDatabase();
        SQLiteMutexGuard sqliteGuard(vm().getDatabaseHandle());
        rc = stepHeld();
        if (rc == 0) {
            return;
        }
        // The error is captured while both locks are held, as a later call on the connection could
        // replace SQLite's error details. The reporting and finalising in failStep start after
        // this block has released them.
        error.reset(new LowLevelException(vm().sqliteError(rc)));
    }
    failStep(rc, *error);
}

// Callers hold the handler's lock. With 3 fields the indexes 0 to 2 pass, while -1 and 3 throw.
// The end of the rows is not checked here.
void Query::checkIndex(int index) const
{
    vm().requireStatement();
    if (index < 0 || index >= m_FieldCount) {
        throw LowLevelException(LowLevelException::CPPSQLITE_ERROR, 0, "Invalid field index requested",
                                vm().mainFileName());
    }
}

int Query::resultColumnCount() const
{
    MutexGuard guard(vm().getLock());
    vm().requireStatement();
    return m_FieldCount;
}

// Ignores the case of ASCII letters and returns the first match when several columns share a name.
// An unknown name gives -1 rather than an exception; an empty one throws.
int Query::resultColumnIndex(const std::string& name) const
{
    MutexGuard guard(vm().getLock());
    vm().requireStatement();
    if (name.empty()) {
        throw LowLevelException(LowLevelException::CPPSQLITE_ERROR, 0, "Invalid field name requested",
                                vm().mainFileName());
    }
    for (int i = 0; i < m_FieldCount; ++i) {
        const char* column = sqlite3_column_name(vm().getStatement(), i);
        if (column != nullptr && strcasecmp(column, name.c_str()) == 0) {
            return i;
        }
    }
    return -1;
}

std::string Query::resultColumnName(int index) const
{
    MutexGuard guard(vm().getLock());
    checkIndex(index);
    const char* text = sqlite3_column_name(vm().getStatement(), index);
    return text ? text : "";
}

std::string Query::resultColumnDeclType(int index) const
{
    MutexGuard guard(vm().getLock());
    checkIndex(index);
    // SQLite has no declared type for an expression such as COUNT(1), so the result is empty
    // there.
    const char* text = sqlite3_column_decltype(vm().getStatement(), index);
    return text ? text : "";
}

int Query::resultColumnType(int index) const
{
    MutexGuard guard(vm().getLock());
    checkIndex(index);
    return sqlite3_column_type(vm().getStatement(), index);
}

std::string Query::resultColumnTypeName(int index) const
{
    switch (resultColumnType(index)) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    case SQLITE_NULL: return "NULL";
    default: return "UNKNOWN";
    }
}

// Hands out SQLite's value object, not a string. It belongs to the statement and must not be kept
// past the next step.
sqlite3_value* Query::resultColumnText(int index) const
{
    MutexGuard guard(vm().getLock());
    return sqlite3_column_value(vm().getStatement(), index);
}

int Query::resultValueType(int index) const
{
    MutexGuard guard(vm().getLock());
    return sqlite3_value_type(sqlite3_column_value(vm().getStatement(), index));
}

bool Query::isResultColumnNull(int index) const
{
    return resultValueType(index) == SQLITE_NULL;
}

int Query::readIntColumn(int index, int nullValue) const
{
    MutexGuard guard(vm().getLock());
    // SQLite itself converts NULL to 0, so the type is looked up only when the caller wants
    // another substitute.
    if (nullValue != 0 && resultColumnType(index) == SQLITE_NULL) {
        return nullValue;
    }
    return sqlite3_column_int(vm().getStatement(), index);
}

int64_t Query::readInt64Column(int index, int64_t nullValue) const
{
    MutexGuard guard(vm().getLock());
    if (nullValue != 0 && resultColumnType(index) == SQLITE_NULL) {
        return nullValue;
    }
    return sqlite3_column_int64(vm().getStatement(), index);
}

double Query::readDoubleColumn(int index, double nullValue) const
{
    MutexGuard guard(vm().getLock());
    // Substitutes within 1e-5 of zero count as zero: with a nullValue of 0.000001 a NULL column
    // reads as 0.0, with 0.5 it reads as 0.5.
    if (std::fabs(nullValue) > 1e-5 && resultColumnType(index) == SQLITE_NULL) {
        return nullValue;
    }
    return sqlite3_column_double(vm().getStatement(), index);
}

std::string Query::readTextColumn(int index, const std::string& nullValue) const
{
    MutexGuard guard(vm().getLock());
    // The type is asked before the text is fetched, because fetching may convert the value and
    // make its type unreliable.
    if (resultColumnType(index) == SQLITE_NULL) {
        return nullValue;
    }
    const unsigned char* text = sqlite3_column_text(vm().getStatement(), index);
    // The length is not passed, so text with an embedded zero byte ends there.
    return text ? std::string(reinterpret_cast<const char*>(text)) : nullValue;
}

// Returns a pointer into a copy kept by this query, because SQLite's own buffer may vanish with a
// later conversion. The pointer stays good until the next step or assignment. A NULL or
// zero-length blob gives a null pointer with length 0.
const unsigned char* Query::readBlobColumn(int index, int& length)
{
    MutexGuard guard(vm().getLock());
    checkIndex(index);
    length = sqlite3_column_bytes(vm().getStatement(), index);
    const void* data = sqlite3_column_blob(vm().getStatement(), index);
    if (data == nullptr) {
        return nullptr;
    }
    BlobCache::iterator it = m_BlobCache.find(index);
    if (it == m_BlobCache.end()) {
        SmartPtr<std::string> copy(new std::string(static_cast<const char*>(data), length));
        it = m_BlobCache.insert(std::make_pair(index, copy)).first;
    }
    return reinterpret_cast<const unsigned char*>(it->second->data());
}

// The lock spans both the name lookup and the read, so no other thread can swap the handler in
// between; the other overloads by name do the same.
sqlite3_value* Query::resultColumnText(const std::string& name) const
{
    MutexGuard guard(vm().getLock());
    return resultColumnText(resultColumnIndex(name));
}

int Query::resultValueType(const std::string& name) const
{
    MutexGuard guard(vm().getLock());
    return resultValueType(resultColumnIndex(name));
}

bool Query::isResultColumnNull(const std::string& name) const
{
    MutexGuard guard(vm().getLock());
    return isResultColumnNull(resultColumnIndex(name));
}

int Query::readIntColumn(const std::string& name, int nullValue) const
{
    MutexGuard guard(vm().getLock());
    return readIntColumn(resultColumnIndex(name), nullValue);
}

int64_t Query::readInt64Column(const std::string& name, int64_t nullValue) const
{
    MutexGuard guard(vm().getLock());
    return readInt64Column(resultColumnIndex(name), nullValue);
}

double Query::readDoubleColumn(const std::string& name, double nullValue) const
{
    MutexGuard guard(vm().getLock());
    return readDoubleColumn(resultColumnIndex(name), nullValue);
}

std::string Query::readTextColumn(const std::string& name, const std::string& nullValue) const
{
    MutexGuard guard(vm().getLock());
    // An unknown name arrives as -1 and is rejected by the index check, so it throws instead of
    // returning nullValue.
    return readTextColumn(resultColumnIndex(name), nullValue);
}

const unsigned char* Query::readBlobColumn(const std::string& name, int& length)
{
    MutexGuard guard(vm().getLock());
    return readBlobColumn(resultColumnIndex(name), length);
}

void Query::finalize()
{
    vm().finalize(true);
}

}}
