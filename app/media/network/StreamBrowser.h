// The HMI's look into the network source through the device list commands
// (200, 250, 251, 252, 255) of one browser instance: the top level lists
// the pushed "Shared Audio Queue" (when it holds anything) and the media
// servers, below it the pushed playlist or one server folder, named by
// entry ids, with its size, its entries, the position of an id and the path
// down to it. Answers at once from a cached window of up to 20 objects;
// every Browse runs inside a Task on the network worker, after which the
// owed completions are posted (30 path, 32 entry, 33 index), or 2300 when
// the server went away or its content changed meanwhile. The network task
// owns seven, one per instance, calls them on its thread and asks them
// which folder or entry a set-range or play-entry command names. A folder
// whose opening failed (the server's fault, a transport failure, an answer
// over the local limits) is not shown as empty: the list-path request that
// follows the completion is answered 2 (failed), and the browser holds no
// folder.
#pragma once

#include <cstdint>
#include <string>

#include "app/media/network/BrowserPath.h"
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
class Playlist;
class ServerInstance;
class ServerList;
class TaskRunner;

class StreamBrowser : private qrn::media::common::Loggable {
public:
    enum State { Invalid = 0, ServerListing = 1, SharedQueue = 2, Loading = 3, Fetching = 4, Folder = 5 };

    static constexpr int32_t INSTANCES = 7;
    static constexpr int32_t MSG_TRACK_LIST_CHANGED = 22;
    static constexpr int32_t MSG_LIST_PATH_COMPLETE = 30;
    static constexpr int32_t MSG_ENTRY_COMPLETE = 32;
    static constexpr int32_t MSG_INDEX_COMPLETE = 33;
    static constexpr int32_t MSG_PATH_CHANGED = 2300;

    // What an entry id of the browser names for playback: an entry of the
    // pushed playlist, or a place on a server (its key and folder path).
    struct Location {
        bool isPlaylist = false;
        uint32_t serverKey = 0;
        BrowserPath path;
    };

    StreamBrowser(const std::string& name, int32_t instance, ServerList& servers, TaskRunner& runner,
                  const Playlist& playlist, qrn::halden2::media::common::MessageQueue& queue,
                  const FailureReporter& reporter);
    StreamBrowser(const StreamBrowser&) = delete;
    StreamBrowser& operator=(const StreamBrowser&) = delete;

    // Commands; `in` stands after the instance field.
    void handleListPath(TaskContext& context, qrn::common::ipc::RpcBuffer& in, qrn::common::ipc::RpcBuffer& out);
    void handleGetListSize(TaskContext& context, qrn::common::ipc::RpcBuffer& out);
    void handleIdToIndex(TaskContext& context, qrn::common::ipc::RpcBuffer& in, qrn::common::ipc::RpcBuffer& out);
    void handleGetEntry(TaskContext& context, qrn::common::ipc::RpcBuffer& in, qrn::common::ipc::RpcBuffer& out);
    void handleQueryCurrentPath(TaskContext& context, qrn::common::ipc::RpcBuffer& out);

    // An entry to play (command 253): a playlist entry in the shared queue,
    // or an item of the open folder.
    bool checkPlayEntry(TaskContext& context, uint64_t id, Location& where) const;
    // A range to play (command 6): the root, the shared queue, or the open
    // folder itself.
    bool checkRange(TaskContext& context, uint64_t id, Location& where) const;

    // Told by the network task.
    void onPlaylistChanged(TaskContext& context);
    void onServerListChanged(TaskContext& context);
    void onServerRemoved(TaskContext& context, ServerInstance& server);
    void onServerContentChanged(TaskContext& context, ServerInstance& server);

    int32_t getState() const { return m_State; }
    int32_t getInstance() const { return m_Instance; }

private:
    class BrowseTask;
    class InitTask;
    class FetchTask;

    // Reads the folder ids of a list-path request (after the root's and the
    // server's); false when one does not name a folder at its depth.
    bool readPath(qrn::common::ipc::RpcBuffer& in, int32_t count, BrowserPath& path);
    void writeTopLevelEntry(TaskContext& context, uint32_t position, qrn::common::ipc::RpcBuffer& out);
    // Entry owed: state Fetching with a fetch of the window at `position`.
    void startFetch(uint32_t position);
    bool isBusy() const { return m_State == Loading || m_State == Fetching; }
    bool hasFolder() const { return m_State == Fetching || m_State == Folder; }
    void post(int32_t kind);
    // The common end of both tasks, on the task thread.
    void finishTask(bool lost);

    const int32_t m_Instance;
    ServerList& m_Servers;
    TaskRunner& m_Runner;
    const Playlist& m_Playlist;
    qrn::halden2::media::common::MessageQueue& m_Queue;
    const FailureReporter& m_Reporter;
    int32_t m_State;
    uint32_t m_ServerKey;
    BrowserPath m_Path;
    // Used by the tasks' work steps only.
    NetworkBrowser m_Browser;
    uint32_t m_WindowStart;
    uint32_t m_Total;
    DidlObjectList m_Window;
    bool m_ListPathOwed;
    bool m_EntryOwed;
    bool m_IndexOwed;
    bool m_PathChanged;
    // The last folder opened could not be read: the state is Invalid, and
    // the next list-path request for that folder is answered with failure.
    bool m_OpenFailed;
};

}}}}
