/*
 * Lets the logging manager build log-server back ends from a sink's argument text.
 */
#include "platform/logging/common/LogSrvLogBackEndFactory.h"

#include "common/logging/LoggingManager.h"
#include "platform/logging/common/LogSrvLogBackEnd.h"

namespace qrn { namespace halden2 { namespace logging { namespace common {

std::shared_ptr<qrn::common::logging::LogBackEnd> LogSrvLogBackEndFactory::create(const std::string& argument)
{
    // No client is passed, so the back end looks up the process's own one at each send.
    return std::make_shared<LogSrvLogBackEnd>(argument);
}

void registerLogSrvBackEnd()
{
    qrn::common::logging::LoggingManager::getInstance().addLogBackEndFactory(
        LogSrvLogBackEndFactory::NAME,
        qrn::common::types::SmartPtr<qrn::common::logging::LogBackEndFactory>(new LogSrvLogBackEndFactory()));
}

}}}}
