#include "app/media/upnp/UpnpBrowserImpl.h"

namespace qrn { namespace halden2 { namespace media { namespace upnp {

void UpnpBrowserImpl::init()
{
    record("init");
}

}}}}
