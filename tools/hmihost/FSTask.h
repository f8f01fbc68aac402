// A file-system player as a device task, for hmihost and its tests until
// the device tasks run in the media process: it registers the device's
// connection pair under the names the application opens ("qrn.media.usb1.task"
// / "qrn.media.usb1.app" and their siblings), and on a thread of its own runs
// the fsplay harness with FOLDER as medium 0: the application's commands go
// to the player, the player's status messages to the application. As a
// device task does on mount, it names FOLDER as its device's root in
// MountedMediaRoots, and takes it back when it ends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/media/common/task/Message.h"
#include "common/ipc/Object.h"

namespace qrn { namespace tools {

class FSTask {
public:
    // `device` is the short name ("sd1", "sd2", "usb1", "usb2"). Throws
    // std::runtime_error when the names cannot be registered. Returns once
    // the medium is checked and the player active. `audioSink` goes to the
    // player's decoder thread (null: no audio output).
    FSTask(const std::string& device, int32_t deviceId, const std::string& folder,
           qrn::common::ipc::Object* audioSink = nullptr);
    ~FSTask();
    FSTask(const FSTask&) = delete;
    FSTask& operator=(const FSTask&) = delete;

    // Called on the task's thread for every command (id, bytes after the id)
    // and every message the player posts; set before the constructor returns
    // nothing, so set them right after construction.
    std::function<void(int32_t id, const std::string& hex)> onCommand;
    std::function<void(const halden2::media::common::Message&)> onMessage;

private:
    void run();

    std::string m_Device;
    int32_t m_DeviceId;
    std::string m_Folder;
    qrn::common::ipc::Object* m_AudioSink;
    std::string m_TaskName;
    std::string m_AppName;
    qrn::common::ipc::Object* m_TaskEnd = nullptr;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Ready = false;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

}}
