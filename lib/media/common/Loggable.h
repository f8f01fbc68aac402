// Base of every media class that logs: binds one named logger to the object,
// formats printf-like texts into a fixed 256-byte buffer (cut to 255
// characters), wraps each line in an ANSI colour sequence and hands it to the
// logger's writer. One call holds the object's mutex, so colour and level of
// two lines of one object never mix. logStatic serves code without an object.
#pragma once

#include <cstdarg>
#include <string>

#include "common/logging/Logger.h"
#include "common/system/Mutex.h"

namespace qrn { namespace media { namespace common {

class Loggable {
public:
    Loggable(const char* loggerName, int defaultColour = 0);
    Loggable(const std::string& loggerName, int defaultColour = 0) : Loggable(loggerName.c_str(), defaultColour) {}
    virtual ~Loggable();

    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void logColour(int colour, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void logLevel(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void logLevelColour(int level, int colour, const char* format, ...) __attribute__((format(printf, 4, 5)));
    static void logStatic(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // Colour index 1..8 to its escape sequence; any other index resets.
    static const char* colourEscape(int colour);

    const qrn::common::logging::Logger& getLogger() const { return m_Logger; }

protected:
    void writeFormatted(const char* format, va_list args);

private:
    void logAt(int level, bool levelled, int colour, const char* format, va_list args);

    int m_DefaultColour;
    int m_CurrentColour = 0;
    qrn::common::logging::Logger m_Logger;
    int m_CurrentLevel = 1;
    qrn::common::system::Mutex m_Mutex;

    static qrn::common::system::Mutex m_StaticLock;
};

}}}
