// Test support for the SQLite wrapper: a temporary directory per test, and
// the sqlite3 command-line tool and python3 as independent peers on the same
// database files.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cppsqlite/LowLevelException.h"

namespace qrn { namespace cppsqlite { namespace test {

// Expects the call to throw LowLevelException with the code and the text.
template <class Call>
void expectLowLevel(const Call& call, int code, const std::string& text)
{
    try {
        call();
        ADD_FAILURE() << "no exception, expected " << text;
    } catch (const LowLevelException& e) {
        EXPECT_EQ(code, e.getCode());
        EXPECT_EQ(text, e.what());
    }
}

// The code of the LowLevelException the call throws; 0 when it throws none.
template <class Call>
int codeOf(const Call& call)
{
    try {
        call();
    } catch (const LowLevelException& e) {
        return e.getCode();
    }
    return 0;
}

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return m_Path; }
    std::string file(const std::string& name) const { return m_Path + "/" + name; }

private:
    std::string m_Path;
};

// Runs a shell command; returns its standard output (and the exit status).
std::string run(const std::string& command, int* status = nullptr);
// The sqlite3 tool's output for one SQL text on a database file.
std::string sqliteCli(const std::string& dbPath, const std::string& sql);
// Single-quoted for the shell.
std::string shellQuote(const std::string& text);

// A python3 process that holds a lock on a database until it is destroyed.
// kind "EXCLUSIVE" takes the write lock, "SHARED" only a read lock.
class LockHolder {
public:
    LockHolder(const std::string& dbPath, const std::string& kind);
    ~LockHolder();

private:
    int m_Pid;
    int m_Stdin;
    int m_Stdout;
};

}}}
