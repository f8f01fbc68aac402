/*
 * Runs a subclass's browse in the work step and turns its outcome into two flags and a report to
 * the failure reporter. setServer has to run before work, since work takes the stub, the key and
 * the generation from it.
 */
#include "app/media/network/ServerBrowseTask.h"

#include <exception>

#include "app/media/network/FailureReporter.h"
#include "app/media/network/ServerInstance.h"
#include "lib/media/upnp/soap/Fault.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

using qrn::media::upnp::soap::Fault;

ServerBrowseTask::ServerBrowseTask(qrn::media::common::Loggable& logger, NetworkBrowser& browser,
                                   const FailureReporter& reporter, const char* kind)
    : m_Logger(logger), m_Browser(browser), m_Reporter(reporter), m_Kind(kind)
{
}

void ServerBrowseTask::setServer(ServerInstance* server)
{
    m_ContentDirectory = server != nullptr ? server->getContentDirectory() : nullptr;
    m_Key = server != nullptr ? server->getKey() : 0;
    m_Generation = server != nullptr ? server->getGeneration() : 0;
}

// A fault ends the browsing with what was read so far; the subclass
// decides what a failed work means for its browser.
void ServerBrowseTask::work(TaskContext& context)
{
    if (m_ContentDirectory == nullptr) {
        m_Logger.logLevel(3, "%s on gone\n", m_Kind);
        m_Lost = true;
        return;
    }
    try {
        // The NetworkBrowser belongs to the browser and outlives this task, so its budget is
        // restarted before each work.
        m_Browser.getBudget().restart();
        browse(context, m_Browser);
        // Reached only when browse returns without throwing.
        m_Reporter.reportSuccess(m_Key);
    } catch (const Fault& fault) {
        m_Failed = true;
        m_Reporter.reportFault(m_Key, m_Generation, fault);
        m_Logger.logLevel(5, "fault: %s\n", fault.what());
    } catch (const std::exception&) {
        // Other exceptions mark the work as failed too, but are not reported against the server.
        m_Failed = true;
        m_Logger.logLevel(5, "huh?\n");
    }
}

}}}}
