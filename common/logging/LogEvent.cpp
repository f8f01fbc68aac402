/*
 * Builds an event from a log record, adding the process name and a sequence number.
 */
#include "common/logging/LogEvent.h"

#include "common/logging/LogLayout.h"

#include <atomic>
#include <cerrno>

namespace qrn { namespace common { namespace logging {

LogEvent LogEvent::fromRecord(const LogRecord& record)
{
    static std::atomic<int32_t> sequence{0};
    LogEvent event;
    event.logger = record.logger;
    event.text = LogLayout::lineText(record);
    event.level = record.level;
    event.thread = record.thread;
    event.process = program_invocation_short_name;
    event.time.seconds = static_cast<uint32_t>(record.timeMs / 1000);
    // 1234567 ms gives 1234 s and 567000 microseconds.
    event.time.microseconds = static_cast<uint32_t>(record.timeMs % 1000) * 1000;
    // Atomic, since threads share the counter; the first event gets 1.
    event.sequence = ++sequence;
    return event;
}

}}}
