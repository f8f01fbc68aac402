#include "app/media/upnp/UpnpPlayerImpl.h"

namespace qrn { namespace halden2 { namespace media { namespace upnp {

UpnpPlayerImpl::UpnpPlayerImpl(app::MediaApplication* application) : m_Application(application) {}

}}}}
