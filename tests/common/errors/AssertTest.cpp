/*
 * Checks two promises of the error code: a broken fatal assertion ends the process with a message
 * naming condition and function, and the exception classes can be caught as one base type with
 * their text unchanged. The first needs a death test, which runs the failing call in a child
 * process.
 */
#include "common/errors/Assert.h"

#include <gtest/gtest.h>

#include "common/errors/ConnectException.h"
#include "common/errors/Error.h"
#include "common/errors/FatalError.h"
#include "common/errors/IllegalStateException.h"
#include "common/errors/InvalidArgumentException.h"
#include "common/errors/NotImplementedException.h"
#include "common/errors/NullPointerException.h"
#include "common/errors/SystemException.h"

namespace qrn { namespace common { namespace errors {
namespace {

void checkedFunction(int value)
{
    QRN_ASSERT_FATAL(value != 0);
}

TEST(AssertDeathTest, BrokenInvariantStopsTheProcessNamingConditionAndFunction)
{
    // The threadsafe style starts the test binary afresh for the child instead of only forking,
    // which matters if other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(checkedFunction(0), "\\*\\*\\* ASSERT_FATAL \\*\\*\\* value != 0 in checkedFunction");
    // A condition that holds must simply return.
    checkedFunction(1);
}

template <class E>
void expectFamilyMember(const char* text)
{
    try {
        throw E(text);
    } catch (const BaseException& e) {
        // The text must come back exactly, with no prefix added and leading spaces kept.
        EXPECT_STREQ(e.what(), text);
        EXPECT_EQ(e.getMessage(), text);
        return;
    }
    ADD_FAILURE() << "not caught as BaseException";
}

TEST(ExceptionsTest, EveryMemberIsABaseExceptionWithItsMessage)
{
    expectFamilyMember<ConnectException>("connect");
    expectFamilyMember<Error>("error");
    expectFamilyMember<FatalError>("fatal");
    expectFamilyMember<IllegalStateException>("state");
    expectFamilyMember<InvalidArgumentException>("argument");
    expectFamilyMember<NotImplementedException>("missing");
    expectFamilyMember<NullPointerException>(" qrn::communication::QrnEventSerializer * is NULL!");
    expectFamilyMember<SystemException>("system");
}

}
}}}
