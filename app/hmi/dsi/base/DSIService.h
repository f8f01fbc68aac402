// Common part of the service bases of the HMI interfaces (DSIMediaBase and
// its siblings): the instance id the object serves, its logger and its
// registration with the interface's request proxy. The HMI services derive
// from a service base, build it with the non-registering constructor, call
// registerWithProxy as the last step of their own constructor and
// unregisterFromProxy as the first step of their destructor, without holding
// the application mutex (a request in delivery may be waiting for it).
#pragma once

#include <cstdint>
#include <string>

#include "common/logging/Logger.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace base {

class DSIProxy;

// How a service base reaches its proxy: the singleton accessor and the
// proxy's class name for the missing-proxy text.
struct DSIProxyAccess {
    DSIProxy* (*getInstance)();
    const char* proxyName;
};

class DSIService {
public:
    // Unregisters the object when the registering constructor registered it.
    virtual ~DSIService();

    // Hands the object to the proxy; NullPointerException "<proxy> * is NULL!"
    // without one.
    void registerWithProxy();
    // Takes the object back from the proxy; nothing without one.
    void unregisterFromProxy();

    int32_t getInstanceId() const { return m_InstanceId; }

protected:
    // `className` names the logger "qrn.halden2.hmi.dsi.cpp.<className>".
    DSIService(int32_t instanceId, const char* className, const DSIProxyAccess& proxy);
    // As above; with registerNow the object registers at once and is
    // unregistered by this destructor.
    DSIService(int32_t instanceId, const char* className, const DSIProxyAccess& proxy, bool registerNow);

    const common::logging::Logger& logger() const { return m_Logger; }

private:
    int32_t m_InstanceId;
    common::logging::Logger m_Logger;
    bool m_Registered;
    DSIProxyAccess m_Proxy;
};

}}}}}
