// A logging configuration as the log server sends it: only the logger
// descriptions travel (a count, then name and description per logger in
// name order); every other setting of a received configuration is the
// default. saveAsIni stores the descriptions as the "logging" section of an
// INI file, the form LoggingSection reads back.
#pragma once

#include <string>

#include "common/ipc/RpcBuffer.h"
#include "common/logging/LogManagerConfiguration.h"

namespace qrn { namespace halden2 { namespace logging { namespace common {

class RpcLogConfiguration : public qrn::common::logging::LogManagerConfiguration {
public:
    static constexpr uint32_t QUEUE_SIZE = 0x180000;

    RpcLogConfiguration() = default;
    RpcLogConfiguration(const RpcLogConfiguration&) = default;
    RpcLogConfiguration& operator=(const RpcLogConfiguration&) = default;

    bool isSynchronous() const override { return false; }
    bool isEnabled() const override { return true; }
    uint32_t getQueueSize() const override { return QUEUE_SIZE; }
    std::string getLogFile() const override { return std::string(); }

    // Replaces the file at `path` by an INI document holding the section
    // "logging" with one entry per description. An existing file that is
    // not a readable INI document makes it throw before anything is written
    // (the reader's exception); so do failures of the writer.
    void saveAsIni(const std::string& path) const;
};

qrn::common::ipc::RpcBuffer& operator<<(qrn::common::ipc::RpcBuffer& buffer, const RpcLogConfiguration& config);
// Empties the descriptions first. A count larger than the bytes left can
// hold sets the buffer's error and reads nothing.
qrn::common::ipc::RpcBuffer& operator>>(qrn::common::ipc::RpcBuffer& buffer, RpcLogConfiguration& config);

}}}}
