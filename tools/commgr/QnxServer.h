// The named-channel side of the manager stand-in: registers the channel name
// with the IPC layer (so clients of this and other processes reach it) and
// serves the clients' connect, init, send, receive-request and disconnect
// messages on one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/ipc/Object.h"
#include "common/ipc/Transfer.h"
#include "common/logging/Logger.h"
#include "common/system/Thread.h"
#include "tools/commgr/Router.h"

namespace qrn { namespace tools { namespace commgr {

class QnxServer : public common::system::Thread {
public:
    // Registers the channel; throws SystemException when the name is taken.
    QnxServer(Router& router, const std::string& channelName, size_t maxBacklog);
    ~QnxServer() override;

    // Stops taking requests; the channel stays, so that the links of clients
    // still held can be answered (Router::closeAll) before it goes.
    void stop();

    void run() override;

private:
    // The next message on the channel into the receive buffer, or null when
    // none came within the time-out.
    std::unique_ptr<common::ipc::Transfer> receive(uint32_t timeoutMs);
    void serve(std::unique_ptr<common::ipc::Transfer> request);
    void serveMessage(uint32_t clientId, std::unique_ptr<common::ipc::Transfer> request, const uint8_t* message,
                      uint32_t length);
    void answer(common::ipc::Transfer& request, int32_t status);

    Router& m_Router;
    std::string m_Name;
    size_t m_MaxBacklog;
    common::ipc::Object* m_Public = nullptr;   // the registered end
    common::ipc::Object* m_Channel = nullptr;  // the end that receives
    std::vector<uint8_t> m_Receive;
    std::atomic<bool> m_Running{true};
    common::logging::Logger m_Logger;
};

}}}
