// The request proxy of the media base interface: decodes the HMI's requests
// 0x2027000 | instance and calls the registered DSIMediaBase objects
// (requests 1000 to 1008, refreshes of the attributes 1 to 5 and 7 to 9);
// failures go back as error replies with 0x2027800 | instance.
#pragma once

#include "app/hmi/dsi/base/DSIProxy.h"
#include "app/hmi/dsi/media/DSIMediaBase.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

class DSIMediaBaseProxy : public base::DSIInterfaceProxy<DSIMediaBaseProxy, DSIMediaBase> {
public:
    static const base::DSIInterface& interfaceDescription();

private:
    friend class base::DSIInterfaceProxy<DSIMediaBaseProxy, DSIMediaBase>;
    DSIMediaBaseProxy();
};

}}}}}
