/*
 * Checks the exception types of the SQLite wrapper: the text they build, the codes they return,
 * and whether type and contents survive being cloned or rethrown through the base class. No
 * database is involved, since the exceptions are constructed directly with chosen codes and
 * contexts. The exact texts matter because other tests compare whole messages.
 */
#include <gtest/gtest.h>

#include <memory>

#include "cppsqlite/DatabaseClosingException.h"
#include "cppsqlite/LowLevelException.h"

namespace qrn { namespace cppsqlite {

TEST(LowLevelException, TextCarriesContextMessageAndBothCodes)
{
    LowLevelException e(5, 5, "database is locked", "/var/db/media.db");
    EXPECT_STREQ("[/var/db/media.db]: database is locked (5, 5)", e.what());
    EXPECT_EQ(5, e.getCode());
    EXPECT_EQ(5, e.getExtendedCode());

    // An empty context drops the brackets and the colon as well, and the two codes are printed in
    // the order given.
    EXPECT_STREQ("boom (-1, 266)", LowLevelException(-1, 266, "boom", "").what());
}

TEST(LowLevelException, MessageFormHasNoCodesInTextAndReadsOwnCode)
{
    LowLevelException withContext("Column index out-of-range!", "f.db");
    // Without codes from SQLite, the exception reports the wrapper's own code 1000 and extended
    // code 0, but the text mentions neither.
    EXPECT_STREQ("[f.db]: Column index out-of-range!", withContext.what());
    EXPECT_EQ(1000, withContext.getCode());
    EXPECT_EQ(0, withContext.getExtendedCode());
    EXPECT_STREQ("No further tables", LowLevelException("No further tables", "").what());
}

TEST(DatabaseClosingException, TextIsMessageWithOptionalContext)
{
    EXPECT_STREQ("Database closing", DatabaseClosingException("Database closing", "").what());
    EXPECT_STREQ("[x.db]: Database closing", DatabaseClosingException("Database closing", "x.db").what());
}

TEST(CodeName, NamesPrimaryCodesAndOwnCodeOnly)
{
    // Lookup is by exact value. 266 is the extended code 10 + 256, and it is not reduced to its
    // primary code 10. The gaps around the known values, such as 26, 99 and 102, fall back to the
    // unknown name.
    const struct {
        int code;
        const char* name;
    } cases[] = {
        {0, "SQLITE_OK"},     {1, "SQLITE_ERROR"},      {5, "SQLITE_BUSY"},    {11, "SQLITE_CORRUPT"},
        {13, "SQLITE_FULL"},  {25, "SQLITE_RANGE"},     {100, "SQLITE_ROW"},   {101, "SQLITE_DONE"},
        {1000, "CPPSQLITE_ERROR"}, {26, "UNKNOWN_ERROR"}, {99, "UNKNOWN_ERROR"}, {102, "UNKNOWN_ERROR"},
        {266, "UNKNOWN_ERROR"},    {-1, "UNKNOWN_ERROR"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.name, codeName(c.code)) << c.code;
    }
}

TEST(LowLevelException, RaiseAndCloneKeepTypeTextAndCodes)
{
    LowLevelException original(13, 13, "database or disk is full", "m.db");
    try {
        // Going through the base reference is the point: a plain throw of a base reference would
        // slice the object, and the handler for LowLevelException would not match.
        const CppSqliteException& base = original;
        base.raise();
        FAIL() << "raise returned";
    } catch (const LowLevelException& e) {
        EXPECT_EQ(13, e.getCode());
        EXPECT_EQ(13, e.getExtendedCode());
        EXPECT_STREQ(original.what(), e.what());
    }
    // The caller owns the clone, so it goes straight into a unique_ptr. The cast below fails if
    // only the base part was copied.
    std::unique_ptr<CppSqliteException> copy(static_cast<const CppSqliteException&>(original).clone());
    LowLevelException* asLowLevel = dynamic_cast<LowLevelException*>(copy.get());
    ASSERT_NE(nullptr, asLowLevel);
    EXPECT_EQ(13, asLowLevel->getExtendedCode());
    EXPECT_STREQ(original.what(), asLowLevel->what());

    DatabaseClosingException closing("Database closing", "");
    std::unique_ptr<CppSqliteException> closingCopy(closing.clone());
    // Raising the clone combines both steps, and the derived type has to survive them together.
    EXPECT_THROW(closingCopy->raise(), DatabaseClosingException);
}

}}
