// The HMI's network browser service: the media servers on the network and
// their folders. The application creates it and, as the last step of its
// set-up, initialises it; it is filled in with the network services (until
// then init is recorded).
#pragma once

#include "app/media/app/CallRecorder.h"

namespace qrn { namespace halden2 { namespace media { namespace app {
class MediaApplication;
}}}}

namespace qrn { namespace halden2 { namespace media { namespace upnp {

class UpnpBrowserImpl : public app::CallRecorder {
public:
    explicit UpnpBrowserImpl(app::MediaApplication* application) : m_Application(application) {}

    void init();
    // The network task's browse messages.
    void handleSetBrowserPathComplete() { record("handleSetBrowserPathComplete"); }
    void handleGetBrowserComplete() { record("handleGetBrowserComplete"); }
    void handleBrowserContentChange() { record("handleBrowserContentChange"); }
    void handleBrowserLost() { record("handleBrowserLost"); }
    app::MediaApplication* getApplication() const { return m_Application; }

private:
    app::MediaApplication* m_Application;
};

}}}}
