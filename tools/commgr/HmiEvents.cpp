/*
 * Tells the HMI's request events from the rest by comparing an id, less its instance number, with
 * a fixed list of interface bases.
 */
#include "tools/commgr/HmiEvents.h"

#include "app/hmi/dsi/filebrowser/FileBrowserPackage.h"
#include "app/hmi/dsi/media/MediaPackage.h"
#include "app/hmi/dsi/picturestore/PictureStorePackage.h"
#include "app/hmi/dsi/upnp/UpnpPackage.h"

namespace qrn { namespace tools { namespace commgr {

namespace dsi = halden2::hmi::dsi;

bool isHmiRequest(uint32_t eventId)
{
    static const uint32_t requestBases[] = {
        dsi::media::DSI_MEDIA_BASE_REQUEST_EVENT,     dsi::media::DSI_MEDIA_BROWSER_REQUEST_EVENT,
        dsi::media::DSI_MEDIA_PLAYER_REQUEST_EVENT,   dsi::media::DSI_RADIO_TAGGING_REQUEST_EVENT,
        dsi::filebrowser::DSI_FILE_BROWSER_REQUEST_EVENT, dsi::picturestore::DSI_PICTURE_STORE_REQUEST_EVENT,
        dsi::upnp::DSI_UPNP_BROWSER_REQUEST_EVENT,    dsi::upnp::DSI_UPNP_PLAYER_REQUEST_EVENT,
    };
    // Clearing the low byte makes 0x12345607 compare as 0x12345600. A base in the list must
    // therefore end in 00, or no id could match it.
    const uint32_t base = eventId & ~0xFFu;
    for (uint32_t requestBase : requestBases) {
        if (base == requestBase) {
            return true;
        }
    }
    return false;
}

}}}
