// The process's link to the unit's log server. At construction it registers
// the log-server back end ("logsrv"), subscribes the two configuration events
// on the delivery queue "logconfig" and asks for the current configuration;
// from then on every configuration the log server sends is handed to the
// logging manager: a file path (its "logging" section is read) or a
// configuration record. main builds one after the picture thread has started
// and destroys it at the end of the main loop.
//
// A file path is taken only when it is absolute and has no ".." part; a path
// that names no file is tried below the unit's "/cpu" directory instead.
#pragma once

#include <cstdint>
#include <string>

#include "common/logging/Logger.h"
#include "communication/IComReceive.h"
#include "communication/IEventSerializer.h"

namespace qrn { namespace communication {
class ICommunicationClient;
class QrnEventSerializer;
}}

namespace qrn { namespace halden2 { namespace logging { namespace common {

class LogConfigHelper : public communication::IComReceive, public communication::IEventSerializer {
public:
    static constexpr const char* QUEUE = "logconfig";
    static constexpr uint32_t QUEUE_CLASS = 3;
    static constexpr const char* SECTION = "logging";

    // Null arguments: the process's communication client and registry.
    explicit LogConfigHelper(communication::ICommunicationClient* client = nullptr,
                             communication::QrnEventSerializer* registry = nullptr);
    ~LogConfigHelper() override;

    void receiveEvent(communication::event::QrnEventPtr& event) override;
    communication::event::QrnEventPtr deserialize(qrn::common::ipc::RpcBuffer& buffer) override;

    // Whether a path from the log server may be opened: absolute, no "..".
    static bool isAcceptablePath(const std::string& path);

private:
    void applyFile(const std::string& path);

    communication::ICommunicationClient* m_Client;
    communication::QrnEventSerializer* m_Registry;
    qrn::common::logging::Logger m_Logger;
};

}}}}
