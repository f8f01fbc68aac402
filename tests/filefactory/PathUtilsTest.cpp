/*
 * Runs one table of paths through the narrow and wide forms of dirname and filename, where the
 * last separator of either kind marks the split.
 */
#include <gtest/gtest.h>

#include "common/utils/FileName.h"
#include "filefactory/PathUtils.h"

namespace {

using namespace qrn::common::utils;

TEST(PathUtilsTest, SplitAtTheLaterOfSlashAndBackslash)
{
    struct Case { const char* path; const char* dir; const char* dirWithSeparator; const wchar_t* file; };
    // A path with no separator comes back whole from both functions, so "plain" is its own
    // directory and its own file name.
    const Case cases[] = {
        {"/a/b/c.txt", "/a/b", "/a/b/", L"c.txt"},
        {"a\\b/c", "a\\b", "a\\b/", L"c"},
        {"a/b\\c", "a/b", "a/b/", L"c"},
        {"plain", "plain", "plain/", L"plain"},
        {"/a/", "/a", "/a/", L""},
        {"/x", "", "/", L"x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dirname('/', c.path, false), c.dir) << c.path;
        EXPECT_EQ(dirname('/', c.path, true), c.dirWithSeparator) << c.path;
        // Widening char by char is enough because the table holds only ASCII.
        std::string p(c.path);
        std::wstring wide(p.begin(), p.end());
        std::string d(c.dir);
        EXPECT_EQ(dirname(L'/', wide, false), std::wstring(d.begin(), d.end())) << c.path;
        EXPECT_EQ(filename(L'/', wide), c.file) << c.path;
    }
    EXPECT_EQ(filename('/', std::string("/a/b/c.txt")), "c.txt");
}

}  // namespace
