/*
 * Pairs the three radio tagging requests and the single attribute with the DSIRadioTagging methods
 * that serve them, in a table that the constructor hands to the base class.
 */
#include "app/hmi/dsi/media/DSIRadioTaggingProxy.h"

#include "app/hmi/dsi/media/MediaPackage.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

using base::dsiAttribute;
using base::dsiRequest;

const base::DSIInterface& DSIRadioTaggingProxy::interfaceDescription()
{
    // Built on the first call and shared by all later ones. The ids must match those the HMI
    // sends: request 1002, for example, leads to groupTags with its count.
    static const base::DSIInterface description{
        "DSIRadioTagging",
        "media",
        DSI_RADIO_TAGGING_REQUEST_EVENT,
        DSI_RADIO_TAGGING_LISTENER_EVENT,
        DSI_SERVICE_HASH,
        {
            dsiRequest<&DSIRadioTagging::tagSong>(1000, "tagSong"),
            dsiRequest<&DSIRadioTagging::tagAmbiguousSong>(1001, "tagAmbiguousSong"),
            dsiRequest<&DSIRadioTagging::groupTags>(1002, "groupTags"),
        },
        {
            dsiAttribute<&DSIRadioTagging::updateCompatibleDevAvail>(1),
        },
    };
    return description;
}

DSIRadioTaggingProxy::DSIRadioTaggingProxy() : DSIInterfaceProxy(interfaceDescription()) {}

}}}}}
