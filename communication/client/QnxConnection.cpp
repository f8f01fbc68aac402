#include "communication/client/QnxConnection.h"

#include <cerrno>
#include <cstdlib>

#include "common/errors/Assert.h"
#include "common/errors/ConnectException.h"
#include "common/logging/LogLevel.h"
#include "communication/client/AdminEvents.h"

namespace qrn { namespace communication { namespace client {

using common::logging::LogLevel;

namespace {

void makeHeader(uint8_t* header, uint16_t type, uint32_t value)
{
    header[0] = static_cast<uint8_t>(type);
    header[1] = static_cast<uint8_t>(type >> 8);
    header[2] = 0;
    header[3] = 0;
    writeLe32(header + 4, value);
}

uint8_t* allocReceiveBuffer(uint32_t capacity)
{
    void* ret = std::malloc((static_cast<size_t>(capacity) + 3) & ~static_cast<size_t>(3));
    QRN_ASSERT_FATAL(ret != 0);
    return static_cast<uint8_t*>(ret);
}

}

QnxConnection::QnxConnection(IReceiveCallback& callback, const common::logging::Logger& logger,
                             const std::string& channelName, bool global)
    : Connection(callback, logger), Thread("qrn.communication.comclient.qnx")
{
    if (!m_Channel.open(channelName, global, c_ConnectTimeoutMs)) {
        throw common::errors::ConnectException("Could not connect to QNX ComMgr");
    }
    uint8_t header[c_HeaderSize];
    makeHeader(header, mt_Init, 0);
    struct iovec part = {header, sizeof header};
    if (m_Channel.send(&part, 1, c_ConnectTimeoutMs) < 0) {
        throw common::errors::ConnectException("InitReq failed");
    }
    m_ReceiveBuffer = allocReceiveBuffer(c_InitialCapacity);
    m_Running = true;
    start();
}

QnxConnection::~QnxConnection()
{
    m_Running = false;
    m_Channel.close();
    join();
    std::free(m_ReceiveBuffer);
}

bool QnxConnection::send(const uint8_t* data, uint32_t length)
{
    uint8_t header[c_HeaderSize];
    makeHeader(header, mt_Send, length);
    struct iovec parts[2] = {{header, sizeof header}, {const_cast<uint8_t*>(data), length}};
    return m_Channel.send(parts, 2) == 0;
}

void QnxConnection::run()
{
    while (m_Running && receiveOne()) {
    }
}

bool QnxConnection::receiveOne()
{
    uint8_t header[c_HeaderSize];
    uint32_t capacity = m_Capacity;
    makeHeader(header, mt_Receive, capacity);
    uint32_t replyLength = 0;
    int status = m_Channel.sendReceive(header, sizeof header, m_ReceiveBuffer, capacity, replyLength);
    if (status == 0) {
        uint32_t length = replyLength >= 4 ? readLe32(m_ReceiveBuffer) : 0;
        if (replyLength < 4 || length > replyLength - 4) {
            m_Logger << LogLevel::WARNING << "QnxConnection::run(): dropping a reply of " << replyLength
                     << " bytes that announces " << length << " bytes of event";
            return true;
        }
        m_Callback.receive(m_ReceiveBuffer + 4, length);
        return true;
    }
    if (status > 0) {
        if (static_cast<uint32_t>(status) > c_MaxEventSize + 4) {
            m_Logger << LogLevel::WARNING << "QnxConnection::run(): the manager asks for " << status
                     << " bytes, more than an event may have";
            return false;
        }
        grow(static_cast<uint32_t>(status));
        return true;
    }
    if (status == -EINTR) {
        return true;
    }
    if (m_Running) {
        m_Logger << LogLevel::WARNING << "QnxConnection::run(): MsgSend failed " << status;
    }
    return false;
}

void QnxConnection::grow(uint32_t capacity)
{
    std::free(m_ReceiveBuffer);
    m_ReceiveBuffer = allocReceiveBuffer(capacity);
    m_Capacity = capacity;
}

}}}
