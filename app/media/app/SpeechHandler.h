// The voice-control export of the application, owner of browse slot 4. The
// application starts it, hands it the factory reset and asks whether that
// reset is still open. This is its seam: the reset is never open until the
// handler is filled in; the other calls are recorded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
    // The speech system's requests, from the system-event handler.
    void sendDevices() { record("sendDevices"); }
    void download(int32_t mediumId, int32_t infoType, uint32_t start, uint32_t count)
    {
        record("download(" + std::to_string(mediumId) + ", " + std::to_string(infoType) + ", " +
               std::to_string(start) + ", " + std::to_string(count) + ")");
    }
    void resolve(int32_t mediumId, int32_t infoType, const std::vector<int64_t>& ids)
    {
        record("resolve(" + std::to_string(mediumId) + ", " + std::to_string(infoType) + ", " +
               std::to_string(ids.size()) + ")");
    }
    void factoryResetDone() { record("factoryResetDone"); }
    // Read under the application mutex by the factory reset's completion check.
    bool isFactoryResetPending() const { return false; }
    MediaApplication* getApplication() const { return m_Application; }

private:
    MediaApplication* m_Application;
};

}}}}
