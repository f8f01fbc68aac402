/*
 * Prints the failed condition with its place to stderr, flushes and aborts.
 */
#include "common/errors/Assert.h"

#include <cstdio>
#include <cstdlib>

namespace qrn { namespace common { namespace errors {

void assertFatal(const char* condition, const char* function, const char* file, int line)
{
    std::fprintf(stderr, "*** ASSERT_FATAL *** %s in %s (%s:%d)\n", condition, function, file, line);
    std::fflush(stderr);
    // abort() need not flush stdio buffers, so pending output could be lost.
    std::fflush(stdout);
    std::abort();
}

}}}
