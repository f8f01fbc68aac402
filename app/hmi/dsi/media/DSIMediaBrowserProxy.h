// The request proxy of the media browser interface: decodes the HMI's
// requests 0x2028000 | instance and calls the registered DSIMediaBrowser
// objects (requests 1000 to 1018, refreshes of the attributes 1 to 8);
// failures go back as error replies with 0x2028800 | instance.
#pragma once

#include "app/hmi/dsi/base/DSIProxy.h"
#include "app/hmi/dsi/media/DSIMediaBrowser.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

class DSIMediaBrowserProxy : public base::DSIInterfaceProxy<DSIMediaBrowserProxy, DSIMediaBrowser> {
public:
    static const base::DSIInterface& interfaceDescription();

private:
    friend class base::DSIInterfaceProxy<DSIMediaBrowserProxy, DSIMediaBrowser>;
    DSIMediaBrowserProxy();
};

}}}}}
