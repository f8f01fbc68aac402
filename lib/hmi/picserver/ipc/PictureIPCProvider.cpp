/*
 * Answers picture requests from another process by calling a picture reader. run() waits for a
 * request, handle() decodes the op code and arguments, and a handler makes one reader call and
 * replies before the next receive. The request and reply buffers are reused without a lock, so
 * only one thread at a time may be in run() or handle(). Other threads end the loop through the
 * atomic stop flag.
 */
#include "lib/hmi/picserver/ipc/PictureIPCProvider.h"

#include "common/system/Mutex.h"
#include "lib/hmi/picserver/IPictureReader.h"

namespace qrn { namespace hmi { namespace picserver { namespace ipc {

namespace {

// Guards the start and stop of the own threads of all providers.
common::system::Mutex s_ThreadMutex;

const char* text(bool value) { return value ? "true" : "false"; }

}

// The reader has to be non-null and outlive the provider, as the handlers call it directly.
PictureIPCProvider::PictureIPCProvider(IPictureReader* reader, const char* ipcObjectName)
    : m_Request(REQUEST_BYTES), m_Reply(INITIAL_REPLY_BYTES), m_Connection(ipcObjectName), m_Reader(reader),
      m_NameText(std::string("PictureIPCProvider: ") + (ipcObjectName ? ipcObjectName : "")), m_Stop(false),
      m_Log("qrn.hmi.picserver")
{
}

PictureIPCProvider::~PictureIPCProvider()
{
    stopThread();
}

void PictureIPCProvider::run()
{
    bool delivered = false;
    // The flag is read only between requests, so a stop takes effect after the current wait of up
    // to 1000 ms or the request in hand.
    while (!m_Stop.load()) {
        delivered = m_Connection.receiveCall(m_Request, IPCConnection::RECEIVE_TIMEOUT_MS);
        if (delivered) {
            handle();
        }
    }
    // A receive that timed out is still armed and has to be withdrawn; after a delivered request
    // there is nothing to withdraw.
    if (!delivered) {
        m_Connection.cancelReceive();
    }
}

bool PictureIPCProvider::handle()
{
    const int32_t opCode = m_Request.getInt();
    if (opCode < 0) {
        m_Log.at(5) << "PictureIPCProvider::handle() invalid opCode " << opCode;
        return false;
    }
    m_Log.at(3) << "PictureIPCProvider::handle() opCode: " << opCode;
    switch (opCode) {
    case op_Available: handleAvailable(); return true;
    case op_Open: {
        const std::string id = m_Request.getString();
        if (m_Request.hasError()) {
            m_Log.at(5) << "PictureIPCProvider::handle() open request without a picture id";
            return false;
        }
        handleOpen(id.c_str());
        return true;
    }
    case op_Close: handleClose(); return true;
    case op_GetImageType: handleGetImagetype(); return true;
    case op_Read: handleRead(static_cast<unsigned>(m_Request.getInt())); return true;
    case op_Skip: handleSkip(static_cast<unsigned>(m_Request.getInt())); return true;
    default:
        m_Log.at(5) << "PictureIPCProvider::handle() unkown operation code";
        return false;
    }
}

// A failed reply is not repeated; the loop goes back to receiving.
void PictureIPCProvider::replyInt(int32_t value)
{
    m_Reply.reset();
    m_Reply.storeInt(value);
    m_Connection.reply(m_Reply, REPLY_TIMEOUT_MS);
}

void PictureIPCProvider::handleAvailable()
{
    const bool available = m_Reader->available();
    m_Log.at(1) << "PictureIPCProvider::handleAvailable() reply '" << text(available) << "'";
    replyInt(available ? 1 : 0);
}

void PictureIPCProvider::handleOpen(const char* imgId)
{
    const bool opened = m_Reader->open(imgId);
    m_Log.at(3) << "PictureIPCProvider::handleOpen(imgId:" << imgId << ") reply '" << text(opened) << "'";
    replyInt(opened ? 1 : 0);
}

void PictureIPCProvider::handleClose()
{
    const bool closed = m_Reader->close();
    m_Log.at(3) << "PictureIPCProvider::handleClose() reply '" << text(closed) << "'";
    replyInt(closed ? 1 : 0);
}

void PictureIPCProvider::handleGetImagetype()
{
    const int type = m_Reader->getImageType();
    m_Log.at(1) << "PictureIPCProvider::handleGetImagetype() reply type: '" << type << "'";
    replyInt(type);
}

// The reply holds the count in its first 4 bytes and the picture data from byte 4 on. With the
// initial 200 bytes, a request for 300 grows the buffer to 304; if the reader then delivers 120,
// 124 bytes are sent.
void PictureIPCProvider::handleRead(unsigned size)
{
    // Capped so that no request grows the buffer without bound and size + 4
    // never wraps.
    unsigned wanted = size > MAX_READ_BYTES ? MAX_READ_BYTES : size;
    m_Reply.reset();
    if (wanted + 4 >= static_cast<unsigned>(m_Reply.getCapacity())) {
        m_Reply.resize(static_cast<int32_t>(wanted + 4));
    }
    // A buffer that could not grow serves what fits behind the count.
    if (wanted + 4 > static_cast<unsigned>(m_Reply.getCapacity())) {
        wanted = static_cast<unsigned>(m_Reply.getCapacity()) - 4;
    }
    // The reader writes straight into the reply, so the pointer is fetched after the resize. The
    // count follows because it is known only now.
    unsigned readSize = m_Reader->read(m_Reply.getData() + 4, wanted);
    if (readSize > wanted) {
        readSize = wanted;
    }
    m_Reply.storeInt(static_cast<int32_t>(readSize));
    m_Log.at(1) << "PictureIPCProvider::handleRead(size:" << size << ") reply readSize: '" << readSize << "'";
    m_Connection.reply(m_Reply.getData(), readSize + 4, REPLY_TIMEOUT_MS);
}

void PictureIPCProvider::handleSkip(unsigned size)
{
    const unsigned skipped = m_Reader->skip(size);
    m_Log.at(1) << "PictureIPCProvider::handleSkip(size:" << size << ") reply skippedSize: '" << skipped << "'";
    replyInt(static_cast<int32_t>(skipped));
}

void PictureIPCProvider::startThread()
{
    common::system::MutexGuard guard(s_ThreadMutex);
    if (m_Thread) {
        return;
    }
    // An earlier stopThread() leaves the flag set, and run() would then return at once.
    m_Stop = false;
    m_Thread.reset(new common::system::Thread(m_NameText, this));
    m_Thread->start();
}

// Also ends a run() called on another thread, but waits only for the own thread. The own thread
// must not call this, as it would join itself.
void PictureIPCProvider::stopThread()
{
    common::system::MutexGuard guard(s_ThreadMutex);
    m_Stop = true;
    if (m_Thread) {
        m_Thread->join();
        m_Thread.reset();
    }
}

}}}}
