/*
 * Formats log records as text lines. format() joins the time of day, names and level with the text
 * that lineText() has cleaned, and lineText() relies on withoutColour() unless colours are kept.
 */
#include "common/logging/LogLayout.h"

#include <cstdio>
#include <ctime>

namespace qrn { namespace common { namespace logging {

std::string LogLayout::lineText(const LogRecord& record, bool keepColour)
{
    std::string text = keepColour ? record.text : withoutColour(record.text);
    // Removes all trailing line ends, so a text of only newlines becomes empty.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

std::string LogLayout::withoutColour(const std::string& text)
{
    size_t escape = text.find('\033');
    if (escape == std::string::npos) {
        return text;
    }
    std::string plain;
    plain.reserve(text.size());
    size_t from = 0;
    while (escape != std::string::npos) {
        size_t end = escape + 1;
        if (end < text.size() && text[end] == '[') {
            ++end;
            while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == ';')) {
                ++end;
            }
        }
        // Only a complete sequence is cut out; anything else after an ESC stays in the text. In
        // "a", ESC, "[31mb" the ESC is at 1 and the "m" at 5, so "a" is copied and `from` becomes
        // 6.
        if (end < text.size() && end > escape + 1 && text[end] == 'm') {
            plain.append(text, from, escape - from);
            from = end + 1;
        }
        escape = text.find('\033', escape + 1);
    }
    plain.append(text, from, std::string::npos);
    return plain;
}

std::string LogLayout::timeOfDay(uint64_t timeMs)
{
    time_t secs = static_cast<time_t>(timeMs / 1000);
    struct tm tmv;
    // The reentrant form, because localtime() shares one static result between threads.
    localtime_r(&secs, &tmv);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03u", tmv.tm_hour, tmv.tm_min, tmv.tm_sec,
                  static_cast<unsigned>(timeMs % 1000));
    return stamp;
}

std::string LogLayout::format(const LogRecord& record) const
{
    return "[" + timeOfDay(record.timeMs) + "][" + record.logger + "][" + record.thread + "] " +
           std::to_string(record.level) + " " + lineText(record);
}

}}}
