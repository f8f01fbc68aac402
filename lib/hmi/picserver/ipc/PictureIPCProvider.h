// The server side of the picture IPC: the HMI's picture server (another
// process) sends small requests on a named object; the provider turns each
// into one call of its picture reader and sends the result back. Requests:
// an int32 op code, then its arguments (1 available, 2 open with the id as a
// string, 3 close, 4 image type, 5 read with an unsigned size, 6 skip with an
// unsigned size); every reply begins with an int32. Other op codes and
// malformed requests are logged and get no reply. One reader, one request at
// a time. The media picture thread calls run() itself; startThread gives the
// provider a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/logging/Logger.h"
#include "common/system/Runnable.h"
#include "common/system/Thread.h"
#include "lib/hmi/picserver/ipc/IPCBuffer.h"
#include "lib/hmi/picserver/ipc/IPCConnection.h"

namespace qrn { namespace hmi { namespace picserver {

class IPictureReader;

namespace ipc {

class PictureIPCProvider : public common::system::Runnable {
public:
    enum OpCode { op_Available = 1, op_Open = 2, op_Close = 3, op_GetImageType = 4, op_Read = 5, op_Skip = 6 };

    static constexpr int32_t REQUEST_BYTES = 2048;
    static constexpr int32_t INITIAL_REPLY_BYTES = 200;
    static constexpr uint32_t REPLY_TIMEOUT_MS = 5000;
    // The most picture bytes one read reply carries; larger reads get this
    // many and the picture server reads on.
    static constexpr uint32_t MAX_READ_BYTES = 1024 * 1024;

    // The reader is not owned. No thread is started.
    PictureIPCProvider(IPictureReader* reader, const char* ipcObjectName);
    ~PictureIPCProvider() override;

    // Serves requests until the stop flag is set.
    void run() override;
    // Handles the request in the request buffer; true when a handler ran.
    bool handle();

    void startThread();
    void stopThread();

    // For tests: the request buffer to fill and the reply buffer's capacity.
    IPCBuffer& requestBuffer() { return m_Request; }
    int32_t replyCapacity() const { return m_Reply.getCapacity(); }

private:
    void handleAvailable();
    void handleOpen(const char* imgId);
    void handleClose();
    void handleGetImagetype();
    void handleRead(unsigned size);
    void handleSkip(unsigned size);
    void replyInt(int32_t value);

    IPCBuffer m_Request;
    IPCBuffer m_Reply;
    IPCConnection m_Connection;
    IPictureReader* m_Reader;
    std::unique_ptr<common::system::Thread> m_Thread;
    std::string m_NameText;
    std::atomic<bool> m_Stop;
    common::logging::Logger m_Log;
};

}}}}
