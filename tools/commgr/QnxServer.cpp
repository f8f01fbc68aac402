/*
 * Receives the messages of all channel clients on one thread, checks their sizes and turns them
 * into calls on the router and on the sender's link. A connect creates a link and returns its id,
 * which the client puts in the prefix of its later messages. Sends are routed before they are
 * answered, while a receive request is handed to the link, which answers it when it has an event.
 * All messages pass through one receive buffer, so each must be dealt with before the next is
 * received.
 */
#include "tools/commgr/QnxServer.h"

#include <cerrno>

#include "common/errors/SystemException.h"
#include "common/ipc/Ipc.h"
#include "common/logging/LogLevel.h"
#include "communication/client/AdminEvents.h"
#include "communication/client/Buffer.h"
#include "communication/client/QnxChannel.h"
#include "communication/client/QnxConnection.h"
#include "tools/commgr/QnxClientLink.h"

namespace qrn { namespace tools { namespace commgr {

namespace client = communication::client;
namespace ipc = common::ipc;
using common::logging::LogLevel;
using client::QnxConnection;

namespace {
// How often the serving thread looks whether it is to stop.
const uint32_t c_StopPollMs = 200;
// Messages served in one batch at most.
const int c_MaxBatch = 256;
}

QnxServer::QnxServer(Router& router, const std::string& channelName, size_t maxBacklog)
    : Thread("qrn.commgr.qnx"), m_Router(router), m_Name(channelName), m_MaxBacklog(maxBacklog),
      m_Receive(client::c_MaxEventSize + client::c_QnxPrefixSize + QnxConnection::c_HeaderSize),
      m_Logger("qrn.commgr.qnx")
{
    // The name is registered only once the pair exists. The destructor does not run when a
    // constructor throws, so both ends are released here.
    if (!ipc::createConnectionPair(m_Public, m_Channel) || !ipc::registerNamedObject(m_Name.c_str(), m_Public)) {
        ipc::unlinkObject(m_Public);
        ipc::unlinkObject(m_Channel);
        throw common::errors::SystemException("cannot serve the channel " + m_Name
                                              + ": another process serves it, or the name is not valid");
    }
    // Last, because run() may begin at once and uses the channel and the receive buffer.
    start();
}

QnxServer::~QnxServer()
{
    // The thread has to end before the channel it receives on is taken down.
    stop();
    ipc::unregisterNamedObject(m_Name.c_str());
    ipc::unlinkObject(m_Public);
    ipc::unlinkObject(m_Channel);
}

void QnxServer::stop()
{
    // The thread sees the flag after the message in hand or, when idle, once its wait of up to
    // c_StopPollMs runs out; join() waits for that.
    m_Running = false;
    join();
}

void QnxServer::run()
{
    while (m_Running) {
        std::unique_ptr<ipc::Transfer> request = receive(c_StopPollMs);
        if (!request) {
            continue;
        }
        // The messages that came meanwhile are served in one batch, so that
        // the answers to a client leave in one write.
        ipc::Batch batch;
        serve(std::move(request));
        // Counting starts at 1 for the message served above. The time-out of 0 ends the batch as
        // soon as nothing more is there, so answers are not kept back waiting for new messages.
        for (int i = 1; i < c_MaxBatch && m_Running && (request = receive(0)); ++i) {
            serve(std::move(request));
        }
    }
}

std::unique_ptr<ipc::Transfer> QnxServer::receive(uint32_t timeoutMs)
{
    std::unique_ptr<ipc::Transfer> request(new ipc::Transfer);
    request->init(m_Receive.data(), static_cast<uint32_t>(m_Receive.size()));
    if (!m_Channel->receive(*request, timeoutMs)) {
        return nullptr;
    }
    return request;
}

void QnxServer::answer(ipc::Transfer& request, int32_t status)
{
    // Only a call has a peer waiting for a reply; for a one-way message the status is discarded.
    if (request.isCall()) {
        uint8_t reply[client::c_QnxStatusSize];
        client::writeLe32(reply, static_cast<uint32_t>(status));
        m_Channel->reply(request, reply, sizeof reply);
    }
}

void QnxServer::serve(std::unique_ptr<ipc::Transfer> request)
{
    uint32_t length = request->getLength();
    // The total exceeds the received length when the message did not fit the buffer, so what is
    // there is cut off and must not be parsed.
    if (request->getTotalLength() > length) {
        m_Logger << LogLevel::WARNING << "refusing a message of " << request->getTotalLength()
                 << " bytes: larger than any event";
        answer(*request, -EMSGSIZE);
        return;
    }
    if (length < client::c_QnxPrefixSize) {
        answer(*request, -EINVAL);
        return;
    }
    uint32_t kind = client::readLe32(m_Receive.data());
    uint32_t clientId = client::readLe32(m_Receive.data() + 4);
    if (kind == client::qk_Connect) {
        auto link = std::make_shared<QnxClientLink>(m_Channel, m_MaxBacklog);
        // The new client's id travels back in the place of the status.
        answer(*request, static_cast<int32_t>(m_Router.attach(link)));
    } else if (kind == client::qk_Disconnect) {
        if (std::shared_ptr<ClientLink> link = m_Router.find(clientId)) {
            // Detached first: a delivery meanwhile must not find the link
            // closed and take the client for one that went without a word.
            m_Router.detach(clientId, Departure::Left);
            link->close();
        }
        // Also the answer for an id that is no longer attached, so disconnecting twice does no
        // harm.
        answer(*request, 0);
    } else if (kind == client::qk_Message) {
        serveMessage(clientId, std::move(request), m_Receive.data() + client::c_QnxPrefixSize,
                     length - client::c_QnxPrefixSize);
    } else {
        answer(*request, -ENOSYS);
    }
}

void QnxServer::serveMessage(uint32_t clientId, std::unique_ptr<ipc::Transfer> request, const uint8_t* message,
                             uint32_t length)
{
    // The cast gives null for a client of another transport as well as for an unknown id: both get
    // -EBADF. The shared pointer keeps the link alive even if the router drops the client during
    // this call.
    auto link = std::dynamic_pointer_cast<QnxClientLink>(m_Router.find(clientId));
    if (!link) {
        answer(*request, -EBADF);
        return;
    }
    if (length < QnxConnection::c_HeaderSize) {
        answer(*request, -EINVAL);
        return;
    }
    uint16_t type = static_cast<uint16_t>(message[0] | message[1] << 8);
    uint32_t value = client::readLe32(message + 4);
    switch (type) {
    case QnxConnection::mt_Init:
        answer(*request, 0);
        return;
    case QnxConnection::mt_Send:
        // The announced length must match exactly: a header followed by 20 bytes has to say 20.
        if (value != length - QnxConnection::c_HeaderSize) {
            m_Logger << LogLevel::WARNING << "refusing a send whose header announces " << value << " bytes but carries "
                     << length - QnxConnection::c_HeaderSize;
            answer(*request, -EINVAL);
            return;
        }
        m_Router.handle(*link, message + QnxConnection::c_HeaderSize, value);
        answer(*request, 0);
        return;
    case QnxConnection::mt_Receive:
        // No answer here: the request now belongs to the link, and value is the capacity of the
        // client's reply buffer.
        link->hold(std::move(request), value);
        return;
    default:
        answer(*request, -ENOSYS);
        return;
    }
}

}}}
