// Base of everything that owns a browse slot: the five media browsers, the
// speech handler (slot 4) and the entry-detail handler (slot 6). The
// application hands a browse slot's completion messages, lost media and
// folder changes to the handler of that slot (MediaApplication::
// findBrowserHandler). Every call that reaches a handler is named to the
// call listener installed on it (ObservedCalls), so that a test or tool can
// see where a message went; the media
// browsers, the entry-detail handler and the speech handler act on them.
#pragma once

#include <cstdint>
#include <string>

#include "app/media/app/CallListener.h"
#include "app/media/app/MediumKey.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class BrowserHandler : public ObservedCalls {
public:
    explicit BrowserHandler(int32_t browseSlot) : m_BrowseSlot(browseSlot) {}
    virtual ~BrowserHandler() = default;

    int32_t getBrowseSlot() const { return m_BrowseSlot; }

    // A completion message (kinds 30 to 37, 51 to 53) of the device for this slot.
    virtual void handleDeviceMessage(int32_t deviceId, int32_t kind)
    {
        notifyCall("handleDeviceMessage", deviceId, kind);
    }
    virtual void handleBrowserLost(const MediumKey& medium)
    {
        notifyCall("handleBrowserLost", medium.toId());
    }
    virtual void handleBrowseFolderChanged() { notifyCall("handleBrowseFolderChanged"); }

private:
    int32_t m_BrowseSlot;
};

}}}}
