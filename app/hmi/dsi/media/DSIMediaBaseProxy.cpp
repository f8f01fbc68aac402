/*
 * Describes the media base interface as one constant table that ties request and attribute numbers
 * to the virtual methods of DSIMediaBase. The constructor hands this table to the proxy base,
 * which does the decoding and calling. Because the entries point to virtual methods, a call lands
 * in the override of the registered service.
 */
#include "app/hmi/dsi/media/DSIMediaBaseProxy.h"

#include "app/hmi/dsi/media/MediaPackage.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

using base::dsiAttribute;
using base::dsiRequest;

const base::DSIInterface& DSIMediaBaseProxy::interfaceDescription()
{
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid. The numbers are written out and not taken from the position, which lets the
    // attributes skip 6.
    static const base::DSIInterface description{
        "DSIMediaBase",
        "media",
        DSI_MEDIA_BASE_REQUEST_EVENT,
        DSI_MEDIA_BASE_LISTENER_EVENT,
        DSI_SERVICE_HASH,
        {
            dsiRequest<&DSIMediaBase::setPreferredLanguage>(1000, "setPreferredLanguage"),
            dsiRequest<&DSIMediaBase::setParentalML>(1001, "setParentalML"),
            dsiRequest<&DSIMediaBase::ejectMedium>(1002, "ejectMedium"),
            dsiRequest<&DSIMediaBase::requestResetFactorySettings>(1003, "requestResetFactorySettings"),
            dsiRequest<&DSIMediaBase::launchApp>(1004, "launchApp"),
            dsiRequest<&DSIMediaBase::profileChange>(1005, "profileChange"),
            dsiRequest<&DSIMediaBase::profileCopy>(1006, "profileCopy"),
            dsiRequest<&DSIMediaBase::profileReset>(1007, "profileReset"),
            dsiRequest<&DSIMediaBase::profileResetAll>(1008, "profileResetAll"),
        },
        {
            dsiAttribute<&DSIMediaBase::updateParentalML>(1),
            dsiAttribute<&DSIMediaBase::updatePreferredLanguage>(2),
            dsiAttribute<&DSIMediaBase::updateMediaList>(3),
            dsiAttribute<&DSIMediaBase::updateDeviceList>(4),
            dsiAttribute<&DSIMediaBase::updateCustomerUpdate>(5),
            dsiAttribute<&DSIMediaBase::updateApplicationVersion>(7),
            dsiAttribute<&DSIMediaBase::updateMetadataDBVersion>(8),
            dsiAttribute<&DSIMediaBase::updateProfileState>(9),
        },
    };
    return description;
}

// Calling interfaceDescription before the base exists is fine because it is static.
DSIMediaBaseProxy::DSIMediaBaseProxy() : DSIInterfaceProxy(interfaceDescription()) {}

}}}}}
