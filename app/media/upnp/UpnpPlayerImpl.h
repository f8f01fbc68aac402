// The HMI's network player service: UPnP renderers that the unit controls.
// The application creates it and hands it the network task's renderer
// messages; it is filled in with the network services.
#pragma once

#include "app/media/app/CallRecorder.h"

namespace qrn { namespace halden2 { namespace media { namespace app {
class MediaApplication;
}}}}

namespace qrn { namespace halden2 { namespace media { namespace upnp {

class UpnpPlayerImpl : public app::CallRecorder {
public:
    explicit UpnpPlayerImpl(app::MediaApplication* application);

    // The network task's renderer messages.
    void handleRendererChange() { record("handleRendererChange"); }
    void handleRendererStatusChange() { record("handleRendererStatusChange"); }
    app::MediaApplication* getApplication() const { return m_Application; }

private:
    app::MediaApplication* m_Application;
};

}}}}
