// netplay's "ls PATH": one folder of the network source as the HMI's stream
// browser shows it. "/" is the top level (the media servers in list order),
// "/NAME" the root of the server named NAME, further components folder
// titles, matched first-come level by level. The walk runs as a Task on the
// network task's runner with a stream-side NetworkBrowser, in windows of
// 20; the entry records are those the stream browser writes (server
// entries, and object entries at the depth of folders below the server).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "app/media/network/Task.h"
#include "app/media/network/TaskContext.h"
#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

class NetworkTask;

class FolderListing : public Task {
public:
    struct Outcome {
        std::atomic<bool> done{false};
        bool ok = false;
        std::string error;
        // One line per entry, without its line end.
        std::vector<std::string> lines;
    };

    // `outcome` outlives the task (the tool waits for done).
    FolderListing(NetworkTask& task, const std::string& path, Outcome& outcome);

    void start(TaskContext& context) override;
    void work(TaskContext& context) override;
    void finish(TaskContext& context) override;

    // "entry\tPOS\tTYPE\tID\tNAME\tSECOND" from an entry record.
    static std::string lineOf(uint32_t position, qrn::common::ipc::RpcBuffer& record);
    static std::vector<std::string> splitPath(const std::string& path);

private:
    void listFolder(TaskContext& context);

    NetworkTask& m_Task;
    std::vector<std::string> m_Components;
    Outcome& m_Outcome;
    // Taken on the task thread in start; the runner keeps the server list
    // unchanged until finish.
    void* m_ContentDirectory = nullptr;
    bool m_ServerFound = false;
};

}}}}
