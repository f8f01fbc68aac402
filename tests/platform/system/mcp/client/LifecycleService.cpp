// A service under the lifecycle manager, for the end-to-end tests: it
// connects to the communication manager and runs the lifecycle client the
// way the media process does, a dispatch loop until the stop is requested
// ("main loop ended", exit 0), or, with --user-events, the client's event
// loop that prints each "ServiceStateInfo" event until a soft terminate
// ("event loop ended", exit 0). --stale-watchdog adds a watchdog, last
// refreshed by the thread "StaleWorker", that expires after 100 ms.
// --logsrv sends the lifecycle client's lines to the log server as text
// events (channel 0) as well as to standard error.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/dispatch/TransmissionController.h"
#include "common/ipc/Object.h"
#include "common/logging/LogManagerConfiguration.h"
#include "common/logging/LoggingManager.h"
#include "common/system/Thread.h"
#include "common/watchdog/WatchDog.h"
#include "communication/CommunicationClient.h"
#include "platform/system/mcp/client/LifecycleEvents.h"
#include "platform/system/mcp/client/MCPClient.h"
#include "platform/system/mcp/client/ServiceControl.h"
#include "platform/logging/common/LogSrvLogBackEndFactory.h"

using namespace qrn;
using qrn::system::mcp::client::LifecycleIds;
using qrn::system::mcp::client::MCPClient;
using qrn::system::mcp::client::MCPClientUserEventCallback;
using qrn::system::mcp::client::ServiceControl;
using qrn::system::mcp::client::ServiceStateInfoEvent;

namespace {

class PrintingCallback : public MCPClientUserEventCallback {
public:
    PrintingCallback() : MCPClientUserEventCallback(LifecycleIds::SERVICE_STATE_INFO) {}
    void handleEvent(communication::event::QrnEvent* event) override
    {
        const auto* info = dynamic_cast<const ServiceStateInfoEvent*>(event);
        if (info) {
            std::printf("user event %u \"%s\" \"%s\" on %s\n", info->getData2(), info->getData3().c_str(),
                        info->getData4().c_str(), common::system::Thread::currentName().c_str());
            std::fflush(stdout);
        }
    }
};

// Makes the watchdog on a thread of that name, which then ends.
class StaleWatchdog : public common::system::Thread {
public:
    StaleWatchdog() : Thread("StaleWorker") {}
    void run() override { watchDog.reset(new common::watchdog::WatchDog("test.Stale", 50, 100)); }
    std::unique_ptr<common::watchdog::WatchDog> watchDog;
};

void logToServer()
{
    halden2::logging::common::registerLogSrvBackEnd();
    common::types::SmartPtr<common::logging::LogManagerConfiguration> config(
        new common::logging::LogManagerConfiguration());
    config->setLoggerDescription("*", "3");
    config->setLoggerDescription("mcp.client", "4 stderr logsrv:0");
    common::logging::LoggingManager::getInstance().init(config);
}

int serve(bool userEvents)
{
    if (userEvents) {
        PrintingCallback callback;
        MCPClient client(&callback);
        std::printf("running\n");
        std::fflush(stdout);
        client.start();
        std::printf("event loop ended\n");
        return 0;
    }
    ServiceControl control(nullptr);
    control.start();
    std::printf("running\n");
    std::fflush(stdout);
    while (!control.isStopRequested()) {
        common::dispatch::TransmissionController::waitForTransmission(common::ipc::WAIT_FOREVER);
    }
    std::printf("main loop ended\n");
    return 0;
}

}

int main(int argc, char** argv)
{
    bool userEvents = false;
    StaleWatchdog stale;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--user-events") == 0) {
            userEvents = true;
        } else if (std::strcmp(argv[i], "--stale-watchdog") == 0) {
            stale.start();
            stale.join();
        } else if (std::strcmp(argv[i], "--logsrv") == 0) {
            logToServer();
        }
    }
    communication::CommunicationClient::getInstance()->connect("MEDIA", nullptr, false);
    int code = serve(userEvents);
    std::fflush(stdout);
    communication::CommunicationClient::destroyInstance();
    return code;
}
