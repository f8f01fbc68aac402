// One Browse job of a browser over a media server's ContentDirectory (the
// stream and tablet browsers' init, fetch and index tasks). The subclass's
// start step names the server (setServer, on the network task's thread);
// the work step browses it on the worker with the browser's own
// NetworkBrowser, reports success or a transport fault against the server,
// and logs a fault or a server that is gone through the browser's logger;
// the subclass learns of a failed work from hasFailed.
// The server instance stays alive until the work ends: the server list
// changes only in SyncTasks, which never run while a Task is between start
// and finish.
#pragma once

#include <cstdint>

#include "app/media/network/NetworkBrowser.h"
#include "app/media/network/Task.h"
#include "app/media/network/TaskContext.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace media { namespace upnp { namespace mediaserver {
class ContentDirectory4;
}}}}

namespace qrn { namespace halden2 { namespace media { namespace network {

class FailureReporter;
class ServerInstance;

class ServerBrowseTask : public Task {
public:
    void work(TaskContext& context) override;

protected:
    // `kind` names the task in the log ("init", "fetch", ...).
    ServerBrowseTask(qrn::media::common::Loggable& logger, NetworkBrowser& browser, const FailureReporter& reporter,
                     const char* kind);

    // Task thread, in start; null: the server is gone.
    void setServer(ServerInstance* server);
    // Worker thread: the Browse requests themselves.
    virtual void browse(TaskContext& context, NetworkBrowser& browser) = 0;
    // After the work: the server was gone when the task started.
    bool isLost() const { return m_Lost; }
    // After the work: a Browse failed (a fault of the server or of the
    // transport, an answer over the local limits), so the work ended early.
    bool hasFailed() const { return m_Failed; }

    qrn::media::upnp::mediaserver::ContentDirectory4* m_ContentDirectory = nullptr;

private:
    qrn::media::common::Loggable& m_Logger;
    NetworkBrowser& m_Browser;
    const FailureReporter& m_Reporter;
    const char* m_Kind;
    uint32_t m_Key = 0;
    uint32_t m_Generation = 0;
    bool m_Lost = false;
    bool m_Failed = false;
};

}}}}
