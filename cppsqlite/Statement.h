// A Query that can also be bound, reset and executed: the form in which the
// media database keeps its prepared statements. Parameter indexes are
// SQLite's (1-based); texts and blobs are copied by SQLite when bound, so
// temporaries may be bound freely.
#pragma once

#include <cstdint>
#include <string>

#include "cppsqlite/Query.h"

namespace qrn { namespace cppsqlite {

class Statement : public Query {
public:
    Statement() = default;
    Statement(const qrn::common::types::SmartPtr<VmHandlerBase>& handle, bool atEnd) : Query(handle, atEnd) {}
    Statement(const Statement& other) = default;
    Statement(const QueryState& state) : Query(state) {}
    Statement& operator=(const Statement& other) = default;
    Statement& operator=(const QueryState& state)
    {
        Query::operator=(state);
        return *this;
    }
    ~Statement() override = default;

    void bind_int(int index, int value);
    void bind_int64(int index, int64_t value);
    void bind_double(int index, double value);
    // Binds the text up to its first NUL.
    void bind_text(int index, const std::string& value);
    void bind_blob(int index, const unsigned char* data, int length);
    void bind_null(int index);

    void clearBindings();
    // Back to the start; the next step gives the first row again.
    void reset();
    // reset, then step, without letting another thread in between.
    void restart();
    // Runs a statement that yields no rows to its end and resets it; returns
    // the number of rows changed. A row (code 100) is an error here.
    int execute();

private:
    template <class Bind>
    void bind(const Bind& bindCall);
};

}}
