// The request proxy of the file browser interface: decodes the HMI's
// requests 0x2019000 | instance and calls the registered DSIFileBrowser
// objects (requests 1000 to 1024); failures go back as error replies with
// 0x2019800 | instance. The interface has no attributes, so the refresh
// methods 0 and 3839 are not decoded: such a request is dropped.
#pragma once

#include "app/hmi/dsi/base/DSIProxy.h"
#include "app/hmi/dsi/filebrowser/DSIFileBrowser.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace filebrowser {

class DSIFileBrowserProxy : public base::DSIInterfaceProxy<DSIFileBrowserProxy, DSIFileBrowser> {
public:
    static const base::DSIInterface& interfaceDescription();

private:
    friend class base::DSIInterfaceProxy<DSIFileBrowserProxy, DSIFileBrowser>;
    DSIFileBrowserProxy();
};

}}}}}
