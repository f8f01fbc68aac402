// Maker of the log-server back end, registered with the logging manager
// under the sink name "logsrv" by registerLogSrvBackEnd (which the log
// configuration link calls once, at its construction).
#pragma once

#include <memory>
#include <string>

#include "common/logging/LogBackEndFactory.h"

namespace qrn { namespace halden2 { namespace logging { namespace common {

class LogSrvLogBackEndFactory : public qrn::common::logging::LogBackEndFactory {
public:
    static constexpr const char* NAME = "logsrv";
    std::shared_ptr<qrn::common::logging::LogBackEnd> create(const std::string& argument) override;
};

void registerLogSrvBackEnd();

}}}}
