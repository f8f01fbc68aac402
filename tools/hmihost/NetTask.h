// A stand-in for the network task on device connection 8, for hmihost --net
// and the network services' tests, until the network task runs in the media
// process. It is described by a JSON text: media servers with their folder
// trees ({"id", "title", "class", "uri", "children"}; "class" is the class
// code of the browse entry reply) and renderers ({"id", "name"}). It answers
// the browse commands 2200 to 2203 and the renderer commands 2100 to 2110 as
// the network task does: a path not yet open, each 20-entry window's first
// fetch and an id's first lookup below the server list answer "in progress"
// and post the completion (2200, 2201, 2204) 50 ms later; the server list is
// always open. Each renderer starts stopped (state 1), mode 0, volume 200
// per mille, everything valid and nothing changed; the commands that change
// it mark the change and post 2101, and a status query clears the marks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/media/common/task/Message.h"
#include "tools/taskdouble/FakeTask.h"

namespace qrn { namespace tools {

class NetTask {
public:
    // Throws std::runtime_error for a description that does not read, or
    // when the connection pair cannot be registered.
    NetTask(const std::string& description, int registerFlags = 0);
    ~NetTask();
    NetTask(const NetTask&) = delete;
    NetTask& operator=(const NetTask&) = delete;

    // Called for every command (id, hex of the bytes after the id) on the
    // task's thread; set before start.
    std::function<void(int32_t id, const std::string& hex)> onCommand;
    void start();
    FakeTask& task() { return m_Task; }
    // Posts a message (a content change, a lost browser) from any thread.
    void post(const halden2::media::common::Message& message) { m_Task.post(message); }

    static constexpr uint32_t DELAY_MS = 50;
    static constexpr int32_t WINDOW = 20;

private:
    struct Node {
        std::string id;
        std::string title;
        int32_t kind = 4;
        std::string uri;
        std::vector<Node> children;
    };
    struct Renderer {
        std::string id;
        std::string name;
        int32_t state = 1;
        int32_t mode = 0;
        int32_t volume = 200;
        int32_t changed = 0;
        std::string itemId;
        std::string title;
    };
    typedef qrn::common::ipc::RpcBuffer Buffer;
    typedef std::vector<halden2::media::common::Message> Posts;

    static Node readNode(const class JsonValue& value, bool server);
    void script();
    // The folder a path of ids names; null when it names none.
    const Node* find(const std::vector<std::string>& path) const;
    const std::vector<Node>& openEntries() const;
    Renderer* renderer(const std::string& id);
    void later(std::function<void()> action, const halden2::media::common::Message& message);
    void runLater();

    void setBrowserPath(Buffer& args, Buffer& reply, Posts& post);
    void getBrowserEntry(Buffer& args, Buffer& reply);
    void getBrowserIndex(Buffer& args, Buffer& reply);
    void getRendererStatus(Buffer& args, Buffer& reply);
    void changeRenderer(int32_t command, Buffer& args, Posts& post);
    std::string titleOf(const std::string& entryId, const std::vector<std::string>& path) const;

    FakeTask m_Task;
    Node m_Top;   // the server list
    std::vector<Renderer> m_Renderers;

    std::mutex m_Mutex;
    std::vector<std::string> m_OpenPath;
    std::vector<std::string> m_OpeningPath;
    bool m_Opening = false;
    std::set<int32_t> m_FetchedWindows;
    std::set<std::string> m_LookedUp;

    struct Delayed {
        std::chrono::steady_clock::time_point due;
        std::function<void()> action;
        halden2::media::common::Message message;
    };
    std::vector<Delayed> m_Delayed;
    std::condition_variable m_DelayedChanged;
    bool m_Stop = false;
    std::thread m_Timer;
};

}}
