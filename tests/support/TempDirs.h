// Temporary folders of the tests, below $TMPDIR (else /tmp), in two
// lifetimes: a TempDir for one test, removed with its content when it goes;
// and makeProcessTempDir for files that outlive one test (media made once per
// process, an ICU data root, pictures shared by a suite), removed when the
// process that made it ends normally. A test run leaves /tmp as it found it.
// A forked child removes only the folders it made itself, and one that ends
// with _exit calls removeProcessTempDirs() first.
#pragma once

#include <string>

namespace qrn { namespace test {

// A fresh folder for one test, removed with its content on destruction.
// Throws when it cannot be made: an empty path would put the test's files at
// the root.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_Path; }

private:
    std::string m_Path;
};

// A new folder <prefix>XXXXXX, removed as this process ends; empty when it
// cannot be made.
std::string makeProcessTempDir(const std::string& prefix);

// Removes the folders makeProcessTempDir made in this process now.
void removeProcessTempDirs();

}}
