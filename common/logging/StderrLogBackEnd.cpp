#include "common/logging/StderrLogBackEnd.h"

#include <cstdio>
#include <ctime>

namespace qrn { namespace common { namespace logging {

void StderrLogBackEnd::write(const LogRecord& record)
{
    std::string text = record.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    time_t secs = static_cast<time_t>(record.timeMs / 1000);
    struct tm tmv;
    localtime_r(&secs, &tmv);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tmv);
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::fprintf(stderr, "%s.%03u %d %s [%s]: %s\n", stamp, static_cast<unsigned>(record.timeMs % 1000),
                 record.level, record.logger.c_str(), record.thread.c_str(), text.c_str());
}

}}}
