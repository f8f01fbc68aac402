// Times the SQL work of a database class and logs an operation that took at
// least its budget, as "Class::operation: N msec" through the owner's
// logger. Each database class owns one and uses it from its own thread.
#pragma once

#include <cstdint>

namespace qrn { namespace media { namespace common { class Loggable; } } }

namespace qrn { namespace media { namespace database {

class QueryTimer {
public:
    QueryTimer(qrn::media::common::Loggable* loggable, const char* className);

    void start();
    // Logs when the time since start is budgetMs or more; does not restart.
    void stop(const char* operation, uint32_t budgetMs);

private:
    uint32_t m_StartTick;
    qrn::media::common::Loggable* m_Loggable;
    const char* m_ClassName;
};

}}}
