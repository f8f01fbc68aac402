/*
 * Throttles and prints what the decoder kit reports. Both printers ask the same gate first, so
 * error reports and notes share one line per second and one count of suppressed messages. After
 * installWmaKitGlue the kit reaches them through its trace table.
 */
#include "lib/media/decoder/wma/WMAKitGlue.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "platform/codec/wma/WmaDecoderKit.h"

namespace qrn { namespace media { namespace decoder { namespace wma {

namespace {
const size_t MESSAGE_BYTES = 512;
// Shared without a lock: the kit runs on the decoder thread only.
time_t s_Second = 0;
int s_Suppressed = 0;
}

bool wmaTraceAllowed()
{
    const time_t now = std::time(nullptr);
    // Equality is tested, not order, so a wall clock that is set back also opens a new second.
    if (now == s_Second) {
        ++s_Suppressed;
        return false;
    }
    s_Second = now;
    if (s_Suppressed != 0) {
        std::printf("ext.microsoft.wma10dec: *** INFO *** %d messages suppressed\n", s_Suppressed);
        s_Suppressed = 0;
    }
    return true;
}

int32_t wmaTrace(int32_t code, const char* format, ...)
{
    if (!wmaTraceAllowed())
        return code;
    char message[MESSAGE_BYTES];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::puts(message);
    return code;
}

void wmaInfo(const char* file, int32_t line, const char* format, ...)
{
    if (!wmaTraceAllowed())
        return;
    char message[MESSAGE_BYTES];
    int n = std::snprintf(message, sizeof message, "%s(%d) : *** INFO *** ", file, static_cast<int>(line));
    if (n < 0)
        n = 0;
    // snprintf returns the length it wanted: a prefix of 600 characters gives n = 600, and 512 -
    // 600 would wrap to a huge size. The message is then left out and the cut prefix printed.
    if (static_cast<size_t>(n) < sizeof message) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(message + n, sizeof message - static_cast<size_t>(n), format, args);
        va_end(args);
    }
    std::puts(message); // puts ends the line
}

void installWmaKitGlue()
{
    qrn::platform::codec::wma::g_WmaTrace.m_Trace = wmaTrace;
    qrn::platform::codec::wma::g_WmaTrace.m_Info = wmaInfo;
}

}}}}
