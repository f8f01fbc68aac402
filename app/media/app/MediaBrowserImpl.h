// One of the HMI's five media browser services. Instance i browses through
// its target browse slot (instances 0 to 4: slots 0, 1, 5, 2, 3), which is
// the slot the sources name in their completion messages. The browse model
// fills it in; the application finds it by instance (findBrowserImpl) and
// by slot (findBrowserHandler).
#pragma once

#include <cstdint>
#include <string>

#include "app/media/app/BrowserHandler.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class MediaApplication;

class MediaBrowserImpl : public BrowserHandler {
public:
    MediaBrowserImpl(MediaApplication* application, int32_t instance, int32_t target, int32_t detail)
        : BrowserHandler(target), m_Application(application), m_Instance(instance), m_Detail(detail)
    {
    }

    int32_t getInstanceId() const { return m_Instance; }
    int32_t getTarget() const { return getBrowseSlot(); }
    int32_t getDetail() const { return m_Detail; }
    MediaApplication* getApplication() const { return m_Application; }
    // Messages 22 (track list of the active medium) and 23/24 (database).
    void handleTrackListChanged() { record("handleTrackListChanged"); }
    void handleDatabaseChanged(int32_t deviceId, uint8_t mediumIndex, bool available)
    {
        record("handleDatabaseChanged(" + std::to_string(deviceId) + ", " + std::to_string(mediumIndex) + ", " +
               std::to_string(available) + ")");
    }

private:
    MediaApplication* m_Application;
    int32_t m_Instance;
    int32_t m_Detail;
};

}}}}
