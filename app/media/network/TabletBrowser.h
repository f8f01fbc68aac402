// The HMI's look into the media servers of tablets (commands 2200 to 2203):
// the tablet servers at the top, then one ContentDirectory folder of one of
// them, named by the server's id text and the folder's object id, with its
// size, its entries and the position of an object. Answers at once from a
// cached window of up to 20 objects; every Browse runs inside a Task on the
// network worker, after which the owed completions are posted (2200 path,
// 2201 entry, 2204 index), or 2202 for changed content and 2203 for a lost
// server or a folder that could not be read. The network task owns one, calls the handlers and notifications
// on its thread and replies with what they wrote.
#pragma once

#include <cstdint>
#include <string>

#include "app/media/network/DidlObject.h"
#include "app/media/network/NetworkBrowser.h"
#include "app/media/network/TaskContext.h"
#include "common/ipc/RpcBuffer.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace halden2 { namespace media { namespace common {
class MessageQueue;
}}}}

namespace qrn { namespace halden2 { namespace media { namespace network {

class FailureReporter;
class ServerInstance;
class ServerList;
class TaskRunner;

class TabletBrowser : private qrn::media::common::Loggable {
public:
    enum State { Idle = 0, TabletList = 1, Loading = 2, Fetching = 3, Indexing = 4, Folder = 5 };

    static constexpr int32_t MSG_PATH_COMPLETE = 2200;
    static constexpr int32_t MSG_ENTRY_COMPLETE = 2201;
    static constexpr int32_t MSG_CONTENT_CHANGE = 2202;
    static constexpr int32_t MSG_BROWSER_LOST = 2203;
    static constexpr int32_t MSG_INDEX_COMPLETE = 2204;

    TabletBrowser(const std::string& name, ServerList& servers, TaskRunner& runner,
                  qrn::halden2::media::common::MessageQueue& queue, const FailureReporter& reporter);

    // Commands; `in` stands after the command id.
    void handleOpenPath(TaskContext& context, qrn::common::ipc::RpcBuffer& in, qrn::common::ipc::RpcBuffer& out);
    void handleListSize(TaskContext& context, qrn::common::ipc::RpcBuffer& out);
    void handleGetEntry(TaskContext& context, qrn::common::ipc::RpcBuffer& in, qrn::common::ipc::RpcBuffer& out);
    void handleIndex(TaskContext& context, qrn::common::ipc::RpcBuffer& in, qrn::common::ipc::RpcBuffer& out);

    // Told by the network task after the server list changed.
    void onServerListChanged(TaskContext& context);
    void onServerRemoved(TaskContext& context, ServerInstance& server);
    void onServerContentChanged(TaskContext& context, ServerInstance& server);

    int32_t getState() const { return m_State; }

private:
    class BrowseTask;
    class InitTask;
    class FetchTask;
    class IndexTask;

    void post(int32_t kind);
    void startTask(int32_t state, BrowseTask* task);
    // The common end of every task, on the task thread.
    void finishTask(bool lost);
    static void writeObject(qrn::common::ipc::RpcBuffer& out, const DidlObject& object);

    ServerList& m_Servers;
    TaskRunner& m_Runner;
    qrn::halden2::media::common::MessageQueue& m_Queue;
    const FailureReporter& m_Reporter;
    int32_t m_State;
    std::string m_ServerId;
    std::string m_ContainerId;
    // Used by the tasks' work steps only.
    NetworkBrowser m_Browser;
    uint32_t m_WindowStart;
    uint32_t m_Total;
    DidlObjectList m_Window;
    std::string m_LastIndexId;
    uint32_t m_LastIndex;
    bool m_PathOwed;
    bool m_EntryOwed;
    bool m_IndexOwed;
    bool m_ContentChanged;
};

}}}}
