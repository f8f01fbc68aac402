#include "common/logging/LogLayout.h"

#include <cstdio>
#include <ctime>

namespace qrn { namespace common { namespace logging {

std::string LogLayout::lineText(const LogRecord& record)
{
    std::string text = record.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

std::string LogLayout::timeOfDay(uint64_t timeMs)
{
    time_t secs = static_cast<time_t>(timeMs / 1000);
    struct tm tmv;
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
