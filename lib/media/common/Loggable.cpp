/*
 * Passes printf-like texts through two level checks, the logger's and then its writer's, and
 * writes what passes as one flushed line. The variadic methods pack their arguments for logAt,
 * which sets level and colour under the object's mutex and leaves the output to writeFormatted.
 */
#include "lib/media/common/Loggable.h"

#include <cstdio>

#include "common/logging/ScopedLogger.h"

namespace qrn { namespace media { namespace common {

using qrn::common::logging::Logger;
using qrn::common::logging::LogWriter;
using qrn::common::logging::ScopedLogger;
using qrn::common::system::MutexGuard;

// Serialises logStatic calls among themselves; it does not order them against lines of objects,
// which use their own mutex.
qrn::common::system::Mutex Loggable::m_StaticLock;

namespace {
const size_t kLineSize = 256;
}

Loggable::Loggable(const char* loggerName, int defaultColour)
    : m_DefaultColour(defaultColour), m_Logger(loggerName ? loggerName : "") {}

Loggable::~Loggable() = default;

const char* Loggable::colourEscape(int colour)
{
    // Entry 0 resets; colours 1 to 8 give the codes 30 to 37.
    static const char* const table[] = {
        "\033[0m", "\033[30m", "\033[31m", "\033[32m", "\033[33m",
        "\033[34m", "\033[35m", "\033[36m", "\033[37m",
    };
    return colour >= 1 && colour <= 8 ? table[colour] : table[0];
}

// A levelled call sets m_CurrentLevel for its one line and then puts it back to 1, the level that
// unlevelled calls go by. It must stay set until writeFormatted returns, which reads it for the
// writer's check.
void Loggable::logAt(int level, bool levelled, int colour, const char* format, va_list args)
{
    MutexGuard guard(m_Mutex);
    if (!m_Logger.isEnabledFor(levelled ? level : m_CurrentLevel)) {
        return;
    }
    if (levelled) {
        m_CurrentLevel = level;
    }
    m_CurrentColour = colour;
    writeFormatted(format, args);
    if (levelled) {
        m_CurrentLevel = 1;
    }
}

void Loggable::log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logAt(0, false, m_DefaultColour, format, args);
    va_end(args);
}

void Loggable::logColour(int colour, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logAt(0, false, colour, format, args);
    va_end(args);
}

void Loggable::logLevel(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logAt(level, true, m_DefaultColour, format, args);
    va_end(args);
}

void Loggable::logLevelColour(int level, int colour, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logAt(level, true, colour, format, args);
    va_end(args);
}

// Takes no lock although it reads the current level and colour, so call it with m_Mutex held, as
// logAt does. args is used up afterwards.
void Loggable::writeFormatted(const char* format, va_list args)
{
    char text[kLineSize];
    std::vsnprintf(text, sizeof text, format, args);
    std::shared_ptr<LogWriter> writer = m_Logger.getWriter();
    if (!writer || m_CurrentLevel < writer->getLogLevel()) {
        return;
    }
    ScopedLogger line(writer, m_CurrentLevel, m_Logger.getName());
    // Without a stream the line is dropped.
    if (std::ostream* os = line.getStream()) {
        *os << colourEscape(m_CurrentColour) << text << colourEscape(0) << '\n';
        os->flush();
    }
}

void Loggable::logStatic(const char* format, ...)
{
    MutexGuard guard(m_StaticLock);
    Logger logger("qrn.media.static");
    if (!logger.isEnabledFor(1)) {
        return;
    }
    char text[kLineSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::shared_ptr<LogWriter> writer = logger.getWriter();
    if (!writer || writer->getLogLevel() > 1) {
        return;
    }
    ScopedLogger line(writer, 1, logger.getName());
    if (std::ostream* os = line.getStream()) {
        *os << text << '\n';
        os->flush();
    }
}

}}}
