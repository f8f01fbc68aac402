// The thread "qrn.media.app.FileIOThread" that loads, saves and removes the
// mix-state files of the last-state memory, so that file access never blocks
// the main thread. It owns one byte buffer: the last-state memory fills it
// with a device's mix state before a save and reads a loaded file out of it
// in chunks. Each request ends by releasing the completion semaphore the
// last-state memory waits on (its event 6), with the request's success kept
// for it to read. The bytes are opaque here.
//
// The buffer functions take no lock: the last-state memory uses them only
// while none of its requests is pending.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/ipc/Object.h"
#include "common/ipc/RpcBuffer.h"
#include "common/system/Thread.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class FileIOThread : public qrn::common::system::Thread, public qrn::media::common::Loggable {
public:
    static constexpr uint32_t READ_PIECE = 512;
    static constexpr uint32_t RQ_LOAD = 1;
    static constexpr uint32_t RQ_SAVE = 2;
    static constexpr uint32_t RQ_REMOVE = 4;
    static constexpr uint32_t RQ_STOP = 8;

    FileIOThread();
    // Stops and joins the thread when it was started.
    ~FileIOThread() override;

    void setCompletionSemaphore(qrn::common::ipc::Object* semaphore) { m_Completion = semaphore; }
    void load(const std::string& path) { post(RQ_LOAD, path); }
    void save(const std::string& path) { post(RQ_SAVE, path); }
    void remove(const std::string& path) { post(RQ_REMOVE, path); }
    void stop();

    uint32_t size() const { return static_cast<uint32_t>(m_Buffer.size()); }
    void clearBuffer() { std::vector<uint8_t>().swap(m_Buffer); }
    void appendToBuffer(const uint8_t* data, uint32_t count);
    // Stores min(size - offset, maximum) bytes from the offset (taken at most
    // the size) into `out` as one blob; returns the count.
    uint32_t readFromBuffer(qrn::common::ipc::RpcBuffer& out, uint32_t offset, uint32_t maximum) const;
    const std::vector<uint8_t>& buffer() const { return m_Buffer; }
    // Whether the last request served succeeded (a load of a missing file
    // counts as success: the buffer is then empty).
    bool lastSucceeded() const;
    // The sizes of the pieces the last load read, in order.
    std::vector<uint32_t> lastPieces() const;

    void run() override;

private:
    void post(uint32_t bit, const std::string& path);
    bool take(uint32_t bit, std::string& path);
    void finish(bool succeeded);
    bool loadFile(const std::string& path);
    bool saveFile(const std::string& path);
    bool removeFile(const std::string& path);

    mutable std::mutex m_Mutex;
    std::condition_variable m_Wake;
    uint32_t m_Wakes = 0;
    uint32_t m_Requests = 0;
    std::string m_Path;
    bool m_LastSucceeded = true;
    std::vector<uint32_t> m_Pieces;
    qrn::common::ipc::Object* m_Completion = nullptr;
    std::vector<uint8_t> m_Buffer;
};

}}}}
