// A fresh folder below /tmp for one test, removed with its content at the
// end; and reading a whole file. Shared by the file factory and INI tests.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace qrn { namespace test {

class TempFolder {
public:
    TempFolder()
    {
        char pattern[] = "/tmp/qrn-test-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) {
            m_Path = pattern;
        }
        EXPECT_FALSE(m_Path.empty()) << "cannot make a temporary folder";
    }
    ~TempFolder()
    {
        if (!m_Path.empty()) {
            std::string command = "rm -rf '" + m_Path + "'";
            EXPECT_EQ(std::system(command.c_str()), 0);
        }
    }
    const std::string& path() const { return m_Path; }

private:
    std::string m_Path;
};

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}}
