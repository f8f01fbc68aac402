// What the server list tells its owner (the network task), on the task's
// thread: a server's content changed, a server is about to be removed, the
// list changed.
#pragma once

#include "app/media/network/TaskContext.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

class ServerInstance;

class ServerListListener {
public:
    virtual ~ServerListListener() {}
    virtual void serverContentChanged(TaskContext& context, ServerInstance& server) = 0;
    virtual void serverRemoved(TaskContext& context, ServerInstance& server) = 0;
    virtual void serverListChanged(TaskContext& context) = 0;
};

}}}}
