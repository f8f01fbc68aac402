#include "app/picturestore/StoreLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace qrn { namespace halden2 { namespace picturestore {

namespace {
std::mutex s_Mutex;
}

void storeLog(const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // One write per line, so lines of the request thread and the worker never mix.
    // Coloured only on a terminal: a log file or a pipe gets plain lines.
    static const bool colour = ::isatty(STDOUT_FILENO) == 1;
    std::lock_guard<std::mutex> lock(s_Mutex);
    if (colour) {
        std::printf("\033[34m%s\033[0m\n", line);
    } else {
        std::printf("%s\n", line);
    }
    std::fflush(stdout);
}

}}}
