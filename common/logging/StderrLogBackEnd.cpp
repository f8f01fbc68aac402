/*
 * Formats a record as one line and prints it to standard error under a mutex.
 */
#include "common/logging/StderrLogBackEnd.h"

#include <cstdio>
#include <unistd.h>

#include "common/logging/LogLayout.h"

namespace qrn { namespace common { namespace logging {

StderrLogBackEnd::StderrLogBackEnd() : m_Colour(::isatty(STDERR_FILENO) == 1) {}

void StderrLogBackEnd::write(const LogRecord& record)
{
    std::string text = LogLayout::lineText(record, m_Colour);
    std::string stamp = LogLayout::timeOfDay(record.timeMs);
    // Taken after the text is built, so threads wait for each other only while printing.
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::fprintf(stderr, "%s %d %s [%s]: %s\n", stamp.c_str(), record.level, record.logger.c_str(),
                 record.thread.c_str(), text.c_str());
}

}}}
