/*
 * Keeps one status and tells the listener when it moves. Stopping and unstopping switch between
 * Content and StoppedStatus, so both are ignored while the status is NoContent. An update compares
 * the number of servers with the status, which can bring content in or take it away from any
 * status. Each transition goes through signal, which first calls the listener and then stores the
 * new status.
 */
#include "app/media/network/StreamStatusSignal.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

StreamStatusSignal::StreamStatusSignal(const std::string& name, std::function<size_t()> serverCount,
                                       StreamStatusSignalListener& listener)
    : Loggable(name), m_Listener(listener), m_ServerCount(std::move(serverCount)), m_Status(NoContent)
{
}

void StreamStatusSignal::unstop(TaskContext& context, const char* reason)
{
    if (m_Status == StoppedStatus) {
        signal(context, "unstopped", reason, StreamStatusSignalListener::Unstopped, Content);
    }
}

void StreamStatusSignal::stop(TaskContext& context, const char* reason)
{
    if (m_Status == Content) {
        signal(context, "stopped", reason, StreamStatusSignalListener::Stopped, StoppedStatus);
    }
}

// Only known servers make content; a pushed playlist alone does not.
void StreamStatusSignal::update(TaskContext& context, const char* reason)
{
    const bool servers = m_ServerCount() != 0;
    // StoppedStatus passes this test too: while servers are known, an update ends the stop with
    // Inserted, not Unstopped.
    if (servers && m_Status != Content) {
        signal(context, "insert", reason, StreamStatusSignalListener::Inserted, Content);
    } else if (!servers && m_Status != NoContent) {
        signal(context, "eject", reason, StreamStatusSignalListener::Ejected, NoContent);
    }
}

// The status changes after the listener returns, as the listener may ask it.
void StreamStatusSignal::signal(TaskContext& context, const char* what, const char* reason, int32_t signal,
                                int32_t status)
{
    logLevel(3, "%s: %s", what, reason);
    m_Listener.statusSignal(context, signal);
    m_Status = status;
}

}}}}
