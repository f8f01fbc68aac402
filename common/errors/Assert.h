// Fatal assertions: a broken invariant prints "*** ASSERT_FATAL ***" with the
// condition and the function, then stops the process. Used where going on
// would corrupt state; never for bad outside input.
#pragma once

namespace qrn { namespace common { namespace errors {

[[noreturn]] void assertFatal(const char* condition, const char* function, const char* file, int line);

}}}

#define QRN_ASSERT_FATAL(cond) \
    do { if (!(cond)) ::qrn::common::errors::assertFatal(#cond, __func__, __FILE__, __LINE__); } while (0)
