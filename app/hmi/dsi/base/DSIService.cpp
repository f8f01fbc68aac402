/*
 * Ties a service object to its interface's request proxy, which is looked up through the stored
 * accessor on each call and never cached. The proxy is handed the bare object address, so it has
 * to give that address up before the object dies.
 */
#include "app/hmi/dsi/base/DSIService.h"

#include "app/hmi/dsi/base/DSIProxy.h"
#include "common/errors/NullPointerException.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace base {

DSIService::DSIService(int32_t instanceId, const char* className, const DSIProxyAccess& proxy)
    : DSIService(instanceId, className, proxy, false)
{
}

DSIService::DSIService(int32_t instanceId, const char* className, const DSIProxyAccess& proxy, bool registerNow)
    : m_InstanceId(instanceId), m_Logger(std::string("qrn.halden2.hmi.dsi.cpp.") + className),
      m_Registered(registerNow), m_Proxy(proxy)
{
    if (registerNow) {
        registerWithProxy();
    }
}

DSIService::~DSIService()
{
    // Only the constructor sets this flag, so an object that called registerWithProxy itself is
    // not taken back here.
    if (m_Registered) {
        unregisterFromProxy();
    }
}

void DSIService::registerWithProxy()
{
    DSIProxy* proxy = m_Proxy.getInstance();
    if (!proxy) {
        throw common::errors::NullPointerException(std::string(m_Proxy.proxyName) + " * is NULL!");
    }
    proxy->registerService(this);
}

void DSIService::unregisterFromProxy()
{
    if (DSIProxy* proxy = m_Proxy.getInstance()) {
        proxy->unregisterService(this);
    }
}

}}}}}
