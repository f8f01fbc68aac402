/*
 * Turns raw request buffers into typed events and runs them on the registered service objects,
 * driven by the tables of the interface description. deserialize picks the event type by method
 * id, and receiveEvent looks the method up again on the finished event, since the two calls share
 * nothing but that event. Failures of single service calls are caught next to the call, so the
 * remaining objects still get their turn, and end in handleFailure, which logs and answers them.
 * The service table is the only state that changes after construction.
 */
#include "app/hmi/dsi/base/DSIProxy.h"

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "app/hmi/dsi/base/AsyncException.h"
#include "app/hmi/dsi/base/DSIConstants.h"
#include "app/hmi/dsi/base/DSIListener.h"
#include "common/logging/LogLevel.h"
#include "communication/client/WireWords.h"
#include "communication/event/DecodeBudget.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace base {

using common::ipc::RpcBuffer;
using common::logging::LogLevel;
using common::system::MutexGuard;
using common::types::SmartPtr;
using communication::event::DecodeBudget;
using communication::event::QrnEvent;
using communication::event::QrnEventPtr;

namespace {

int32_t instanceOf(const QrnEvent& event)
{
    // The low byte of the event id is the instance: 0x12303 gives 3.
    return static_cast<int32_t>(event.getEventId() & 0xFF);
}

}

// m_Logger is built from m_ProxyName, so the name must stay declared before the logger in the
// class. Service name DSIMediaBase with package media logs as
// qrn.halden2.hmi.dsi.cpp.media.DSIMediaBaseProxy.
DSIProxy::DSIProxy(const DSIInterface& description)
    : DSIBase(description.requestEventBase), m_Interface(description),
      m_ProxyName(std::string(description.serviceName) + "Proxy"),
      m_Logger(std::string("qrn.halden2.hmi.dsi.cpp.") + description.package + "." + m_ProxyName)
{
}

void DSIProxy::registerService(DSIService* service)
{
    if (!service) {
        return;
    }
    const int32_t instanceId = service->getInstanceId();
    bool isNew = false;
    {
        MutexGuard guard(m_Mutex);
        auto found = m_Services.find(instanceId);
        if (found == m_Services.end()) {
            found = m_Services.emplace(instanceId, std::vector<DSIService*>()).first;
            // An instance whose last object has left counts as new again. registerInstance then
            // finds the id already in its list and returns without subscribing twice.
            isNew = true;
        }
        // The object enters the table before the instance is subscribed, so the first request to
        // arrive already finds it.
        found->second.push_back(service);
    }
    // Outside the proxy mutex: subscribing waits for a delivery in progress,
    // and that delivery may be waiting for the proxy mutex.
    if (isNew) {
        registerInstance(instanceId);
    }
}

void DSIProxy::unregisterService(DSIService* service)
{
    if (!service) {
        return;
    }
    MutexGuard guard(m_Mutex);
    auto found = m_Services.find(service->getInstanceId());
    if (found == m_Services.end()) {
        return;
    }
    std::vector<DSIService*>& list = found->second;
    // Removing by value keeps the order of the remaining objects, which is the order they are
    // called in.
    list.erase(std::remove(list.begin(), list.end(), service), list.end());
    if (list.empty()) {
        // Empty lists are erased, so a key in the map means at least one object; registerService
        // relies on this to detect a new instance.
        m_Services.erase(found);
        if (m_Services.empty()) {
            deregisterMe();
        }
    }
}

std::vector<DSIService*> DSIProxy::getServices(int32_t instanceId) const
{
    // The dispatch and refresh paths call this while already holding m_Mutex, so the mutex must be
    // one that the same thread can lock again.
    MutexGuard guard(m_Mutex);
    auto found = m_Services.find(instanceId);
    return found == m_Services.end() ? std::vector<DSIService*>() : found->second;
}

const DSIRequestEntry* DSIProxy::findRequest(int32_t methodId) const
{
    // The first entry with the id wins. The returned pointer stays valid as long as the proxy,
    // because the description is a const member.
    for (const DSIRequestEntry& entry : m_Interface.requests) {
        if (entry.methodId == methodId) {
            return &entry;
        }
    }
    return nullptr;
}

QrnEventPtr DSIProxy::deserialize(RpcBuffer& buffer)
{
    const uint32_t eventId = static_cast<uint32_t>(buffer.getInt());
    const int32_t hash = buffer.getInt();
    // The method id is only peeked at: the event reads it again as its own first field, which is
    // why arguments start at getData2.
    const int32_t methodId = buffer.peekInt();
    const int32_t instanceId = static_cast<int32_t>(eventId & 0xFF);
    m_Logger.at(2) << "deserializing event: 0x" << communication::client::hexText(eventId)
                   << ", instanceId=" << instanceId << ", methodId=" << methodId;
    if (hash != m_Interface.serviceHash) {
        m_Logger.at(5) << "invalid dsi service hash @ " << m_ProxyName;
        return QrnEventPtr();
    }
    QrnEventPtr event;
    // Without an attribute table, ids 0 and 3839 get no special treatment and are looked up like
    // any other request.
    const bool refreshes = !m_Interface.attributes.empty();
    if (refreshes && methodId == HMI_UPDATE_DATA) {
        event.reset(new DSIUpdateDataEvent(eventId));
    } else if (refreshes && methodId == HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE) {
        event.reset(new DSIUpdateOneAttributeEvent(eventId));
    } else if (const DSIRequestEntry* entry = findRequest(methodId)) {
        event = entry->create(eventId);
    } else {
        return QrnEventPtr();
    }
    // A request whose fields do not fit the bytes leaves the buffer's error
    // set; the event registry then drops it. Nothing here depends on it.
    DecodeBudget budget(c_DecodeFactor * buffer.getSize() + c_DecodeSlack);
    buffer >> *event;
    if (budget.isExceeded()) {
        m_Logger.at(5) << "refusing request 0x" << communication::client::hexText(eventId) << " methodId="
                       << methodId << ": its " << buffer.getSize() << " bytes decode to more than "
                       << budget.getLimit() << " bytes";
        // The partly built event is released here, and the null result keeps it from being
        // dispatched.
        return QrnEventPtr();
    }
    return event;
}

void DSIProxy::receiveEvent(QrnEventPtr& holder)
{
    QrnEvent* event = holder.get();
    if (!event) {
        return;
    }
    const int32_t instanceId = instanceOf(*event);
    const DSIRequest* request = dynamic_cast<const DSIRequest*>(event);
    // An event that is not a DSIRequest gets method id -1 and no table entry, so it ends in the
    // invalid method log line below.
    const int32_t methodId = request ? request->getMethodId() : -1;
    m_Logger.at(1) << "receivedEvent: instanceId=" << instanceId << "MethodId=" << methodId;
    try {
        const DSIRequestEntry* entry = request ? findRequest(methodId) : nullptr;
        const bool refreshes = !m_Interface.attributes.empty();
        if (request && refreshes && methodId == HMI_UPDATE_DATA) {
            updateList(event, instanceId);
        } else if (request && refreshes && methodId == HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE) {
            updateOne(event, instanceId);
        } else if (entry && entry->dispatch) {
            dispatchRequest(entry->name, event, entry->dispatch, methodId);
        } else {
            m_Logger.at(5) << m_ProxyName << "::receiveEvent(): received invalid methodId: " << methodId;
        }
    } catch (...) {
        // Last barrier for what the inner handlers do not catch, such as a failure while taking
        // the lock in dispatchRequest. The method is logged by number here, since no request name
        // is at hand.
        handleFailure(m_ProxyName, instanceId, std::to_string(methodId), methodId);
    }
}

void DSIProxy::updateList(QrnEvent* event, int32_t instanceId)
{
    // The exact type is compared, so an event of a derived class is refused as well. Only after
    // this match is the static cast valid.
    DSIUpdateDataEvent* typed = typeid(*event) == typeid(DSIUpdateDataEvent) ? static_cast<DSIUpdateDataEvent*>(event)
                                                                             : nullptr;
    if (!typed) {
        m_Logger.at(5) << "invalid event object @ " << m_ProxyName << "::receiveEvent(), case HMI_UPDATE_DATA";
        return;
    }
    try {
        MutexGuard guard(m_Mutex);
        SmartPtr<std::vector<int32_t>> attributes = typed->getData2();
        if (attributes.isNull()) {
            m_Logger.at(5) << "NULL update event received @ " << m_ProxyName;
            return;
        }
        // Each attribute is answered once, in the order first asked: a list
        // that repeats an id must not multiply the answers (a refresh of a
        // few bytes each can otherwise make megabytes for the HMI).
        std::vector<int32_t> distinct;
        std::unordered_set<int32_t> seen;
        for (int32_t attributeId : *attributes) {
            // insert reports true just for the first sight of an id: 5, 7, 5 becomes 5, 7 and one
            // repeat is logged as dropped.
            if (seen.insert(attributeId).second) {
                distinct.push_back(attributeId);
            }
        }
        if (distinct.size() < attributes->size()) {
            m_Logger.at(4) << m_ProxyName << ": " << attributes->size() - distinct.size()
                           << " repeated attribute ids of a refresh dropped";
        }
        bool called = false;
        // Objects form the outer loop: with objects A and B and attributes 5 and 7 the calls run
        // A5, A7, B5, B7. getServices returns a copy, so a refresh that registers or unregisters
        // objects does not disturb the loop.
        for (DSIService* service : getServices(instanceId)) {
            for (int32_t attributeId : distinct) {
                callUpdateAttribute(*service, attributeId, instanceId);
                called = true;
            }
        }
        // An empty attribute list leads here too, not just an instance without objects.
        if (!called) {
            m_Logger.at(5) << "failed to dispatch @ " << m_ProxyName << "::update?(...) - instance:" << instanceId;
        }
    } catch (...) {
        // Failures of a refresh itself were answered in callUpdateAttribute; what arrives here is
        // logged without an error reply.
        m_Logger.at(5) << m_ProxyName << "::receiveEvent(): unhandled exception caught";
    }
}

void DSIProxy::updateOne(QrnEvent* event, int32_t instanceId)
{
    try {
        MutexGuard guard(m_Mutex);
        DSIUpdateOneAttributeEvent* typed = typeid(*event) == typeid(DSIUpdateOneAttributeEvent)
                                                ? static_cast<DSIUpdateOneAttributeEvent*>(event)
                                                : nullptr;
        if (!typed) {
            m_Logger.at(5) << "invalid event object @ " << m_ProxyName
                           << "::receiveEvent(), case HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE";
            return;
        }
        const int32_t attributeId = typed->getData2();
        std::vector<DSIService*> services = getServices(instanceId);
        // The copy taken above keeps this loop valid if a refresh changes the service table.
        for (DSIService* service : services) {
            callUpdateAttribute(*service, attributeId, instanceId);
        }
        if (services.empty()) {
            m_Logger.at(5) << "failed to dispatch @ " << m_ProxyName << "::update?(...) - instance:" << instanceId;
        }
    } catch (...) {
        m_Logger.at(6) << "unhandled exception caught";
    }
}

void DSIProxy::callUpdateAttribute(DSIService& service, int32_t attributeId, int32_t instanceId)
{
    m_Logger.at(1) << "updating Attribute: " << attributeId;
    for (const DSIAttributeEntry& entry : m_Interface.attributes) {
        if (entry.attributeId == attributeId) {
            // Caught for each attribute, so one failing refresh does not stop the others of the
            // same list. The error reply carries the attribute id in the place of the failed
            // method id.
            try {
                entry.refresh(service);
            } catch (...) {
                handleFailure(m_ProxyName, instanceId, std::to_string(attributeId), attributeId);
            }
            return;
        }
    }
    // An id missing from the table is logged and gets no error reply.
    m_Logger.at(5) << m_ProxyName << "::callUpdateAttribute(): received invalid attributeId: " << attributeId;
}

void DSIProxy::dispatchRequest(const char* name, QrnEvent* event, DSIDispatchFunction dispatch, int32_t methodId)
{
    MutexGuard guard(m_Mutex);
    const int32_t instanceId = instanceOf(*event);
    // 1 means that no call has returned yet, 0 that the operation ran and 2 that the event had the
    // wrong type. The last call that returns decides what is logged; a call that throws leaves the
    // value as it was, so a single throwing object also produces the failed to dispatch line.
    int result = 1;
    // A copy: a service may register or unregister objects while it runs.
    for (DSIService* service : getServices(instanceId)) {
        try {
            result = dispatch(*service, event);
        } catch (...) {
            // The loop goes on after a failure, so each failing object sends its own error reply
            // for the same request.
            handleFailure(m_Interface.serviceName, instanceId, name, methodId);
        }
    }
    if (result == 1) {
        m_Logger.at(5) << "failed to dispatch @ " << m_Interface.serviceName << " - instance:" << instanceId;
    } else if (result == 2) {
        m_Logger.at(5) << "invalid event object @ " << m_Interface.serviceName;
    }
}

// Called inside a catch block: rethrows the exception in flight to tell the
// three kinds apart.
void DSIProxy::handleFailure(const std::string& where, int32_t instanceId, const std::string& method,
                             int32_t failedMethodId)
{
    // These defaults stand for exceptions of unknown type, which is why the last handler below is
    // empty. A std::exception replaces the text but keeps this code; an AsyncException replaces
    // both.
    int32_t code = ASYNC_ERROR_UNHANDLED_EXCEPTION;
    std::string message = "unhandled exception caught";
    const char* kind = "unhandled exception caught in ";
    int level = 6;
    try {
        // Valid only with an exception in flight: a bare throw without one ends the process.
        throw;
    } catch (const AsyncException& e) {
        kind = "asyncException caught in ";
        level = 5;
        code = e.getCode();
        message = e.getMessage();
    } catch (const std::exception& e) {
        kind = "exception caught in ";
        level = 5;
        message = e.what();
    } catch (...) {
    }
    m_Logger.at(level) << kind << where << ", instance=" << instanceId << ", method=" << method;
    sendError(instanceId, code, message, failedMethodId);
}

// A reply that cannot be sent (no client, a failing transport) is logged:
// nothing may leave the proxy onto the delivery thread.
void DSIProxy::sendError(int32_t instanceId, int32_t code, const std::string& message, int32_t failedMethodId)
{
    // handleFailure runs inside catch blocks of the dispatch loops, so an exception escaping from
    // here would cut those loops short.
    try {
        DSIListener::sendAsyncException(m_Interface.listenerEventBase, m_Interface.serviceHash, instanceId, code,
                                        message, failedMethodId);
    } catch (const std::exception& e) {
        m_Logger.at(5) << "error reply for method " << failedMethodId << " not sent: " << e.what();
    } catch (...) {
        m_Logger.at(5) << "error reply for method " << failedMethodId << " not sent";
    }
}

}}}}}
