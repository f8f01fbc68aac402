// The request proxy of one HMI interface, generic over the interface: every
// interface's proxy (DSIMediaBaseProxy and its siblings) is a DSIProxy built
// from a DSIInterface description, its request table and its attribute table.
//
// deserialize (on the default delivery queue's thread, under the event
// registry's lock) reads [event id][service hash][method id][arguments] into
// the request event of the method id; receiveEvent, right after, dispatches
// the event by the method id the event itself carries: a request to every
// service object registered for the event's instance, in registration order;
// a refresh (method 0 with a list of attribute ids, 3839 with one) to the
// refresh operations of the attribute table. Whatever a service throws
// becomes an error reply (method 4095) to the HMI and never leaves
// receiveEvent.
//
// A request may decode to at most c_DecodeFactor times its size plus
// c_DecodeSlack bytes in memory (vectors, texts and shared values charged
// with their heap blocks); past that it is refused with a log line before
// more is built, so that a small request cannot take the process's memory.
//
// The proxy mutex guards the service table and is held across every dispatch
// and refresh, service call included; the services take the application
// mutex inside, so the proxy mutex is always taken first. Registration takes
// the proxy mutex too, and subscribes a new instance after releasing it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "app/hmi/dsi/base/DSIBase.h"
#include "app/hmi/dsi/base/DSIRequestEvent.h"
#include "app/hmi/dsi/base/DSIService.h"
#include "common/system/Mutex.h"
#include "common/types/SmartPtr.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace base {

// Calls one request on one service object: 0 when the operation ran, 2 when
// the event is null or not of the request's event type.
typedef int (*DSIDispatchFunction)(DSIService& service, communication::event::QrnEvent* event);

struct DSIRequestEntry {
    int32_t methodId;
    const char* name;
    // A request event of the request's type with the given id, fields zero.
    communication::event::QrnEventPtr (*create)(uint32_t eventId);
    DSIDispatchFunction dispatch;
};

struct DSIAttributeEntry {
    int32_t attributeId;
    void (*refresh)(DSIService& service);
};

struct DSIInterface {
    const char* serviceName;   // "DSIMediaBase"; the proxy is serviceName + "Proxy"
    const char* package;       // "media": the proxy logs as qrn.halden2.hmi.dsi.cpp.<package>.<proxy>
    uint32_t requestEventBase;
    uint32_t listenerEventBase;
    int32_t serviceHash;
    std::vector<DSIRequestEntry> requests;
    // Empty for an interface without refreshes: then methods 0 and 3839 are
    // not decoded at all.
    std::vector<DSIAttributeEntry> attributes;
};

// The request events of the two refresh methods.
typedef DSIRequestEvent<common::types::SmartPtr<std::vector<int32_t>>> DSIUpdateDataEvent;
typedef DSIRequestEvent<int32_t> DSIUpdateOneAttributeEvent;

class DSIProxy : public DSIBase {
public:
    static constexpr size_t c_DecodeFactor = 8;
    static constexpr size_t c_DecodeSlack = 64 * 1024;

    explicit DSIProxy(const DSIInterface& description);

    // Adds a service object under its instance id (twice registered, twice
    // called); the first object of an instance subscribes the instance.
    void registerService(DSIService* service);
    // Removes every occurrence of the object; the instance stays subscribed.
    void unregisterService(DSIService* service);

    communication::event::QrnEventPtr deserialize(common::ipc::RpcBuffer& buffer) override;
    void receiveEvent(communication::event::QrnEventPtr& event) override;
    // Runs the refresh of one attribute on one service object.
    virtual void callUpdateAttribute(DSIService& service, int32_t attributeId, int32_t instanceId);
    // Runs one request on every service object of the event's instance.
    void dispatchRequest(const char* name, communication::event::QrnEvent* event, DSIDispatchFunction dispatch,
                         int32_t methodId);

    const DSIInterface& getInterface() const { return m_Interface; }
    // The service objects of an instance, in registration order.
    std::vector<DSIService*> getServices(int32_t instanceId) const;

private:
    const DSIRequestEntry* findRequest(int32_t methodId) const;
    void updateList(communication::event::QrnEvent* event, int32_t instanceId);
    void updateOne(communication::event::QrnEvent* event, int32_t instanceId);
    // Logs the failure of a request or refresh and answers it with an error
    // reply. `where` names the class in the log text, `method` the failed
    // request or attribute as logged; the reply carries failedMethodId.
    void handleFailure(const std::string& where, int32_t instanceId, const std::string& method,
                       int32_t failedMethodId);
    void sendError(int32_t instanceId, int32_t code, const std::string& message, int32_t failedMethodId);

    const DSIInterface m_Interface;
    const std::string m_ProxyName;
    mutable common::system::Mutex m_Mutex;
    std::map<int32_t, std::vector<DSIService*>> m_Services;
    common::logging::Logger m_Logger;
};

// Builders of the tables: the request event type and the dispatch function
// of a request come from the signature of its service operation
// (`void Service::op(Params...)`): integers, bools, int64 by value, shared
// values by const reference.
namespace detail {

template <class Operation>
struct OperationTraits;
template <class S, class... Params>
struct OperationTraits<void (S::*)(Params...)> {
    using Service = S;
    using Event = DSIRequestEvent<std::decay_t<Params>...>;
};

template <class Service, class Operation, class Event, size_t... I>
void callWithFields(Service& service, Operation operation, Event& event, std::index_sequence<I...>)
{
    (service.*operation)(event.template getData<I + 2>()...);
}

template <auto Operation>
int dispatchOperation(DSIService& service, communication::event::QrnEvent* event)
{
    using Traits = OperationTraits<decltype(Operation)>;
    using Event = typename Traits::Event;
    if (!event || typeid(*event) != typeid(Event)) {
        return 2;
    }
    callWithFields(static_cast<typename Traits::Service&>(service), Operation, static_cast<Event&>(*event),
                   std::make_index_sequence<Event::c_FieldCount - 1>());
    return 0;
}

template <class Event>
communication::event::QrnEventPtr createEvent(uint32_t eventId)
{
    return communication::event::QrnEventPtr(new Event(eventId));
}

template <auto Refresh>
void refreshAttribute(DSIService& service)
{
    using Service = typename OperationTraits<decltype(Refresh)>::Service;
    (static_cast<Service&>(service).*Refresh)();
}

}

template <auto Operation>
DSIRequestEntry dsiRequest(int32_t methodId, const char* name)
{
    using Event = typename detail::OperationTraits<decltype(Operation)>::Event;
    return DSIRequestEntry{methodId, name, &detail::createEvent<Event>, &detail::dispatchOperation<Operation>};
}

template <auto Refresh>
DSIAttributeEntry dsiAttribute(int32_t attributeId)
{
    return DSIAttributeEntry{attributeId, &detail::refreshAttribute<Refresh>};
}

// The accessor a service base hands to DSIService: proxy P's singleton.
template <class P>
DSIProxy* dsiProxyOf()
{
    return P::getInstance();
}

// The typed face of one interface's proxy: its singleton and the
// registration of its service base. Derived has a private default
// constructor that passes its interface description, and befriends this class.
template <class Derived, class Service>
class DSIInterfaceProxy : public DSIProxy {
public:
    // The process-wide proxy, made on first use.
    static Derived* getInstance()
    {
        Derived* proxy = s_Instance.load(std::memory_order_acquire);
        if (proxy) {
            return proxy;
        }
        common::system::MutexGuard guard(DSIBase::creationMutex());
        proxy = s_Instance.load(std::memory_order_relaxed);
        if (!proxy) {
            proxy = new Derived();
            s_Instance.store(proxy, std::memory_order_release);
        }
        return proxy;
    }

    void registerImpl(Service* service) { registerService(service); }
    void unregisterImpl(Service* service) { unregisterService(service); }

protected:
    explicit DSIInterfaceProxy(const DSIInterface& description) : DSIProxy(description) {}

private:
    inline static std::atomic<Derived*> s_Instance{nullptr};
};

}}}}}
