#include <gtest/gtest.h>

#include "cppsqlite/SqlName.h"

namespace qrn { namespace cppsqlite {

TEST(SqlName, IdentifiersAndQualifiedNames)
{
    for (const char* ok : {"Files", "_t", "FilterScope12", "a_b_1"}) {
        EXPECT_TRUE(SqlName::isIdentifier(ok)) << ok;
        EXPECT_TRUE(SqlName::isQualifiedName(ok)) << ok;
    }
    EXPECT_TRUE(SqlName::isQualifiedName("temp.FilterScope3"));
    EXPECT_FALSE(SqlName::isIdentifier("temp.FilterScope3"));
    // At most one dot is allowed, with an identifier on both sides. Quoted names and letters
    // outside ASCII, here a two-byte UTF-8 letter, are refused as well.
    for (const char* bad : {"", "1a", "a b", "a;", "a.b.c", ".a", "a.", "`a`", "\"a\"", "a'", "a--", "\xC3\xA4"}) {
        EXPECT_FALSE(SqlName::isQualifiedName(bad)) << bad;
    }
}

TEST(SqlName, PragmasTheDatabaseSends)
{
    for (const char* ok : {"page_size", "page_size = 8192", "cache_size=-2000", "main.journal_mode = WAL",
                           "coverdb.wal_checkpoint(RESTART)", "encoding = \"UTF-8\"", "soft_heap_limit = -1",
                           "temp.journal_mode = OFF", "foreign_keys = ON", "table_info( Files )",
                           "encoding = 'UTF-16le'"}) {
        EXPECT_TRUE(SqlName::isPragma(ok)) << ok;
    }
    for (const char* bad : {"", "page_size = 1; DROP TABLE Files", "x = ", "x = 1 2", "x(1", "x = 'a''b'",
                            "x = \"a'", "x = 'a b'", "x = --1", "x == 1", "a.b.c = 1"}) {
        EXPECT_FALSE(SqlName::isPragma(bad)) << bad;
    }
}

}}
