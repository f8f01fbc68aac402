// The diagnosis handler: the drives' diagnosis data and the disc drive's
// temperature watch. The application starts it; the media base asks whether
// the disc is overheated. This is its seam: never overheated until the
// handler is filled in; start is recorded.
#pragma once

#include <cstdint>

#include "app/media/app/CallRecorder.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class MediaApplication;

class DiagHandler : public CallRecorder {
public:
    explicit DiagHandler(MediaApplication* application) : m_Application(application) {}

    void start() { record("start"); }
    bool isDiscOverheated(int32_t) const { return false; }
    MediaApplication* getApplication() const { return m_Application; }

private:
    MediaApplication* m_Application;
};

}}}}
