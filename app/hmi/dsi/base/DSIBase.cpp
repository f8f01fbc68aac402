/*
 * Keeps the list of event ids a proxy has subscribed and hooks the proxy up to the event registry
 * and the communication client. registerInstance builds the id, claims it through addInstance and
 * only then talks to the two process-wide objects. The list has its own mutex, which is released
 * again before either of them is called. The destructor undoes the registry entry only.
 */
#include "app/hmi/dsi/base/DSIBase.h"

#include <algorithm>

#include "common/errors/NullPointerException.h"
#include "common/logging/LogLevel.h"
#include "communication/ICommunicationClient.h"
#include "communication/QrnEventSerializer.h"
#include "communication/client/WireWords.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace base {

using common::logging::LogLevel;
using common::system::MutexGuard;

DSIBase::DSIBase(uint32_t requestEventBase)
    : m_RequestEventBase(requestEventBase), m_BaseLogger("qrn.halden2.hmi.dsi.cpp")
{
}

// Proxies live until the process ends; a proxy destroyed earlier (a test)
// must not stay registered with the process-wide registry.
DSIBase::~DSIBase()
{
    if (communication::QrnEventSerializer* serializer = communication::QrnEventSerializer::getInstance()) {
        serializer->unregisterSerializer(this);
    }
}

common::system::Mutex& DSIBase::creationMutex()
{
    // A function-local static is built on first call, under the language's own guard, so it is
    // ready however early a proxy is requested.
    static common::system::Mutex mutex;
    return mutex;
}

bool DSIBase::addInstance(uint32_t eventId)
{
    MutexGuard guard(m_IdListMutex);
    // Search and append share one lock, so of two threads bringing the same id only one gets true.
    if (std::find(m_SubscribedIds.begin(), m_SubscribedIds.end(), eventId) != m_SubscribedIds.end()) {
        return false;
    }
    m_SubscribedIds.push_back(eventId);
    return true;
}

std::vector<uint32_t> DSIBase::getSubscribedEventIds() const
{
    MutexGuard guard(m_IdListMutex);
    // The copy is made while the guard is still held, so callers can walk it without the lock.
    return m_SubscribedIds;
}

void DSIBase::registerInstance(int32_t instanceId)
{
    communication::QrnEventSerializer* serializer = communication::QrnEventSerializer::getInstance();
    // The low byte carries the instance: base 0x12300 and instance 3 give 0x12303.
    const uint32_t eventId = m_RequestEventBase | (static_cast<uint32_t>(instanceId) & 0xFF);
    if (!addInstance(eventId)) {
        return;
    }
    if (!serializer) {
        throw common::errors::NullPointerException(" qrn::communication::QrnEventSerializer * is NULL!");
    }
    const std::vector<uint32_t> ids{eventId};
    // The registry comes first, so that a decoder is known by the time the client can deliver the
    // event.
    serializer->registerSerializer(this, ids);
    communication::ICommunicationClient* client = communication::ICommunicationClient::getInstance();
    if (!client) {
        throw common::errors::NullPointerException("qrn::communication::ICommunicationClient * is NULL!");
    }
    if (!client->registerObserver(this, ids)) {
        m_BaseLogger << LogLevel::ERROR << "registering for event 0x" << communication::client::hexText(eventId)
                     << " failed: requests of instance " << instanceId << " will not arrive";
    }
}

}}}}}
