// The owner of browse slot 6: the detail lists of single entries, which the
// instance-2 media browser opens. The browse model fills it in; until then
// it only takes its slot's messages (recorded).
#pragma once

#include <cstdint>

#include "app/media/app/BrowserHandler.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class MediaApplication;
class MediaBrowserImpl;

class EntryDetailHandler : public BrowserHandler {
public:
    EntryDetailHandler(MediaApplication* application, int32_t browseSlot, MediaBrowserImpl* owner)
        : BrowserHandler(browseSlot), m_Application(application), m_Owner(owner)
    {
    }

    MediaBrowserImpl* getOwner() const { return m_Owner; }
    MediaApplication* getApplication() const { return m_Application; }

private:
    MediaApplication* m_Application;
    MediaBrowserImpl* m_Owner;
};

}}}}
