// A fresh folder below $TMPDIR (else /tmp) for one test, removed with its content at the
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
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qrn-test-XXXXXX";
        if (::mkdtemp(&pattern[0]) != nullptr) {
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
