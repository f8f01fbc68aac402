/*
 * Carries the menu's requests from the communication client's delivery thread to a provider that
 * runs on this client's own thread. An incoming buffer is turned into an event by deserialize,
 * then receiveEvent puts it in a bounded queue under m_QueueMutex, and run takes it out and lets
 * handle call the provider. The semaphore is raised once per queued event, so queue and count move
 * together. Answers do not pass through the queue: the provider calls sendReply or
 * sendWriteResult, which send directly. Stopping uses the same queue, through a special event that
 * wakes the thread.
 */
#include "persistence/client/TWKClient.h"

#include <cstdio>

#include "common/logging/LogLevel.h"
#include "communication/ICommunicationClient.h"
#include "communication/QrnEventSerializer.h"
#include "persistence/common/TWKEventStore.h"
#include "persistence/common/TWKEvents.h"

namespace qrn { namespace halden2 { namespace persistence { namespace client {

using communication::event::QrnEvent;
using communication::event::QrnEventPtr;
using persistence::common::RawBuffer;
using persistence::common::TWKIds;
using persistence::common::TWKReadAnswerEvent;
using persistence::common::TWKReadRequestEvent;
using persistence::common::TWKWriteRequestEvent;
using persistence::common::TWKWriteResultEvent;

namespace {
std::string threadName(uint32_t baseId)
{
    char name[32];
    std::snprintf(name, sizeof name, "TWKClient_%x", baseId & 0xFFFFu);
    return name;
}
}

TWKClient::TWKClient(uint32_t baseId, persistence::common::ITWK* provider,
                     communication::ICommunicationClient* comClient, communication::QrnEventSerializer* registry)
    : Thread(threadName(baseId)), m_BaseId(baseId), m_ComClient(comClient), m_Registry(registry),
      m_Provider(provider), m_Logger("qrn.halden2.persistence.client.TWKClient")
{
}

TWKClient::~TWKClient()
{
    // Unregistered even when the owner asked the thread to stop before:
    // neither the registry nor the communication client may keep a pointer
    // to a destroyed client.
    if (m_Registered) {
        m_Registry->unregisterSerializer(this);
        m_ComClient->unregisterObserver(this);
        // The registrations are gone by now; the join then waits for a provider call still in
        // progress, so members are not destroyed under the running thread.
        requestStop();
        join();
    }
}

void TWKClient::start(const qrn::common::ipc::RpcBuffer& valueBuffer)
{
    m_ValueBuffer = valueBuffer;
    const std::vector<uint32_t> ids = {m_BaseId + TWKIds::READ_OFFSET, m_BaseId + TWKIds::WRITE_OFFSET};
    m_Registry->registerSerializer(this, ids);
    m_ComClient->registerObserver(this, ids);
    m_Registered = true;
    // Set before the thread starts, because run leaves its loop at once when it finds this false.
    m_Running = true;
    Thread::start();
}

QrnEventPtr TWKClient::deserialize(qrn::common::ipc::RpcBuffer& buffer)
{
    uint32_t id = static_cast<uint32_t>(buffer.getInt());
    // Unsigned subtraction, so an id below the base wraps to a huge offset and is refused too.
    // With base 0x07010200, id 0x07010203 gives 3, a read.
    uint32_t offset = id - m_BaseId;
    if (offset != TWKIds::READ_OFFSET && offset != TWKIds::WRITE_OFFSET) {
        return nullptr;
    }
    if (!m_Provider) {
        // Consumed without effect; the bytes are not read.
        return QrnEventPtr(new TWKReadRequestEvent(id, 0, 0));
    }
    QrnEventPtr event;
    if (offset == TWKIds::READ_OFFSET) {
        event.reset(new TWKReadRequestEvent(id, 0, 0));
    } else {
        event.reset(new TWKWriteRequestEvent(id));
    }
    buffer >> *event;
    return event;
}

void TWKClient::receiveEvent(QrnEventPtr& event)
{
    if (!event) {
        return;
    }
    // Id and size are taken first because the event is moved into push and is no longer available
    // for the log line.
    const uint32_t id = event->getEventId();
    const size_t bytes = valueBytes(*event);
    if (!push(std::move(event), true)) {
        m_Logger << qrn::common::logging::LogLevel::ERROR << "dropping request 0x" << std::hex << id << std::dec
                 << " with " << bytes << " value bytes: the queue is full (at most " << MAX_QUEUED_REQUESTS
                 << " requests and " << MAX_QUEUED_BYTES << " bytes)\n";
    }
}

size_t TWKClient::valueBytes(const QrnEvent& event)
{
    auto* write = dynamic_cast<const TWKWriteRequestEvent*>(&event);
    // Capacity, not size: the bound is on memory held. Requests other than writes count as 0 and
    // are limited by number alone.
    return write ? write->getValue().getCapacity() : 0;
}

bool TWKClient::push(QrnEventPtr event, bool bounded)
{
    const size_t bytes = valueBytes(*event);
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        // The subtraction cannot wrap, since m_QueuedBytes stays within the maximum; the unbounded
        // stop event adds 0. With 3 MiB queued, a 1 MiB value still fits and one byte more is
        // refused.
        if (bounded && (m_Queue.size() >= MAX_QUEUED_REQUESTS || bytes > MAX_QUEUED_BYTES - m_QueuedBytes)) {
            return false;
        }
        m_QueuedBytes += bytes;
        m_Queue.push_back(std::move(event));
    }
    // Raised after the event is in the queue, so the woken thread finds it there.
    m_ReadReady.up();
    return true;
}

void TWKClient::requestStop()
{
    // Cleared before the wake-up event is queued; in the other order the thread could consume that
    // event, still see true and block again.
    m_Running = false;
    push(QrnEventPtr(new QrnEvent(STOP_EVENT_ID)), false);
}

void TWKClient::run()
{
    while (m_Running) {
        m_ReadReady.down();
        QrnEventPtr event;
        {
            std::lock_guard<std::mutex> lock(m_QueueMutex);
            if (m_Queue.empty()) {
                m_Logger << qrn::common::logging::LogLevel::ERROR << "Queue empty despite read ready!\n";
                continue;
            }
            event = std::move(m_Queue.front());
            m_Queue.pop_front();
            // Must subtract the same amount push added, so it is measured before the provider can
            // touch the value.
            m_QueuedBytes -= valueBytes(*event);
        }
        // Called without the lock, so a slow provider does not hold up receiveEvent.
        handle(*event);
    }
}

void TWKClient::handle(QrnEvent& event)
{
    // The stop event also arrives here; its offset matches neither request, so nothing happens.
    uint32_t offset = event.getEventId() - m_BaseId;
    if (!m_Provider) {
        return;
    }
    if (offset == TWKIds::READ_OFFSET) {
        if (auto* read = dynamic_cast<TWKReadRequestEvent*>(&event)) {
            m_Provider->read(read->getData1(), read->getData2());
        }
    } else if (offset == TWKIds::WRITE_OFFSET) {
        if (auto* write = dynamic_cast<TWKWriteRequestEvent*>(&event)) {
            m_Provider->write(write->getRequestId(), write->getKey(), write->getValue());
        }
    }
}

void TWKClient::sendReply(uint32_t requestId, uint32_t key, const qrn::common::ipc::RpcBuffer& value, int32_t status)
{
    QrnEventPtr answer(new TWKReadAnswerEvent(TWKIds::READ_ANSWER, requestId, key, status, RawBuffer(value)));
    m_ComClient->send(answer);
}

void TWKClient::sendWriteResult(uint32_t requestId, uint32_t key, int32_t status)
{
    QrnEventPtr result(new TWKWriteResultEvent(TWKIds::WRITE_RESULT, requestId, key, status));
    m_ComClient->send(result);
}

}}}}
