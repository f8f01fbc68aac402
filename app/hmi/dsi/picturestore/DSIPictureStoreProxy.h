// The request proxy of the picture store interface: decodes the HMI's
// requests 0x203E000 | instance and calls the registered DSIPictureStore
// objects (requests 1000 to 1031); failures go back as error replies with
// 0x203E800 | instance. The interface has no attributes, so the refresh
// methods 0 and 3839 are not decoded: such a request is dropped.
#pragma once

#include "app/hmi/dsi/base/DSIProxy.h"
#include "app/hmi/dsi/picturestore/DSIPictureStore.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace picturestore {

class DSIPictureStoreProxy : public base::DSIInterfaceProxy<DSIPictureStoreProxy, DSIPictureStore> {
public:
    static const base::DSIInterface& interfaceDescription();

private:
    friend class base::DSIInterfaceProxy<DSIPictureStoreProxy, DSIPictureStore>;
    DSIPictureStoreProxy();
};

}}}}}
