// The HMI's file browser service. Its worker is started by the application
// on the main thread, whose dispatch loop then delivers the worker's results.
// Recorded until the service is filled in.
#pragma once

#include "app/media/app/CallRecorder.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class FileBrowserImpl : public CallRecorder {
public:
    FileBrowserImpl() = default;

    void startWorker() { record("startWorker"); }
    void invalidateResourceLocators() { record("invalidateResourceLocators"); }
};

}}}}
