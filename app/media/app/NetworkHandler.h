// The network handler: tells the network task the unit's addresses, MAC
// address and ports from the network service's events. The application
// creates it; it is filled in with the network events.
#pragma once

#include "app/media/app/CallRecorder.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class MediaApplication;

class NetworkHandler : public CallRecorder {
public:
    explicit NetworkHandler(MediaApplication* application) : m_Application(application) {}

    MediaApplication* getApplication() const { return m_Application; }

private:
    MediaApplication* m_Application;
};

}}}}
