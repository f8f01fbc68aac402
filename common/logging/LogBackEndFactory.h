// Maker of one kind of log back end, registered with the logging manager
// under a name. A logger description that names the kind (see LogConfig)
// makes the manager call create with the description's argument text.
#pragma once

#include <memory>
#include <string>

#include "common/logging/LogBackEnd.h"

namespace qrn { namespace common { namespace logging {

class LogBackEndFactory {
public:
    virtual ~LogBackEndFactory() = default;
    // A new back end for the argument text, or null when it cannot be made.
    virtual std::shared_ptr<LogBackEnd> create(const std::string& argument) = 0;
};

}}}
