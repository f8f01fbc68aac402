// The voice-control export of the application, owner of browse slot 4. The
// application starts it, hands it the factory reset and asks whether that
// reset is still open. This is its seam: the reset is never open until the
// handler is filled in; the other calls are recorded.
#pragma once

#include <cstdint>

#include "app/media/app/BrowserHandler.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class MediaApplication;

class SpeechHandler : public BrowserHandler {
public:
    SpeechHandler(MediaApplication* application, int32_t browseSlot)
        : BrowserHandler(browseSlot), m_Application(application)
    {
    }

    void start() { record("start"); }
    void startFactoryReset() { record("startFactoryReset"); }
    // The media as the speech system knows them, and the active one.
    void announceAll() { record("announceAll"); }
    void sendActiveMedium() { record("sendActiveMedium"); }
    // Read under the application mutex by the factory reset's completion check.
    bool isFactoryResetPending() const { return false; }
    MediaApplication* getApplication() const { return m_Application; }

private:
    MediaApplication* m_Application;
};

}}}}
