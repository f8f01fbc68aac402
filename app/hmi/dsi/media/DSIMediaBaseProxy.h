// The request proxy of the media base interface: decodes the HMI's requests
// 0x2027000 | instance and calls the registered DSIMediaBase objects
// (requests 1000 to 1008, refreshes of the attributes 1 to 5 and 7 to 9);
// failures go back as error replies with 0x2027800 | instance.
#pragma once

#include <atomic>

#include "app/hmi/dsi/base/DSIProxy.h"
#include "app/hmi/dsi/media/DSIMediaBase.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

class DSIMediaBaseProxy : public base::DSIProxy {
public:
    // The process-wide proxy, made on first use.
    static DSIMediaBaseProxy* getInstance();
    static const base::DSIInterface& interfaceDescription();

    void registerImpl(DSIMediaBase* service) { registerService(service); }
    void unregisterImpl(DSIMediaBase* service) { unregisterService(service); }

private:
    template <class P>
    friend P* base::dsiProxyInstance(std::atomic<P*>&);
    DSIMediaBaseProxy();

    static std::atomic<DSIMediaBaseProxy*> instance;
};

}}}}}
