/*
 * Turns each call of the media base service into one event for the HMI, handing send the method's
 * name, a message id and the arguments in declared order. Ids 2000 to 2005 answer requests. Ids 1
 * to 5 and 7 to 9 carry attributes and equal the numbers under which DSIMediaBaseProxy lists the
 * refreshes, so both places must change together.
 */
#include "app/hmi/dsi/media/DSIMediaBaseListener.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

// The listener event and the hash are the same constants that DSIMediaBaseProxy puts into its
// description. For instance 2 the events go out as 0x2027802.
DSIMediaBaseListener::DSIMediaBaseListener(int32_t instanceId)
    : DSIInterfaceListener(instanceId, DSI_MEDIA_BASE_LISTENER_EVENT, DSI_SERVICE_HASH,
                           "qrn.halden2.hmi.dsi.cpp.media.DSIMediaBaseListener")
{
}

void DSIMediaBaseListener::responseResetFactorySettings(int32_t mask, bool done)
{
    send("responseResetFactorySettings", 2000, mask, done);
}

void DSIMediaBaseListener::launchAppResult(int64_t deviceId, int64_t mediumId, const Text& app, bool started)
{
    send("launchAppResult", 2001, deviceId, mediumId, app, started);
}

void DSIMediaBaseListener::profileChanged(int32_t profile, int32_t result)
{
    send("profileChanged", 2002, profile, result);
}

void DSIMediaBaseListener::profileCopied(int32_t sourceProfile, int32_t targetProfile, int32_t result)
{
    send("profileCopied", 2003, sourceProfile, targetProfile, result);
}

// Answers request 1007, which has the same name in DSIMediaBase but runs in the other direction.
void DSIMediaBaseListener::profileReset(int32_t profile, int32_t result)
{
    send("profileReset", 2004, profile, result);
}

void DSIMediaBaseListener::profileResetAll(int32_t result)
{
    send("profileResetAll", 2005, result);
}

void DSIMediaBaseListener::updateParentalML(int32_t level, int32_t state)
{
    send("updateParentalML", 1, level, state);
}

void DSIMediaBaseListener::updatePreferredLanguage(const Text& language, int32_t state)
{
    send("updatePreferredLanguage", 2, language, state);
}

void DSIMediaBaseListener::updateMediaList(const MediaInfoList& media, int32_t state)
{
    send("updateMediaList", 3, media, state);
}

void DSIMediaBaseListener::updateDeviceList(const DeviceInfoList& devices, int32_t state)
{
    send("updateDeviceList", 4, devices, state);
}

void DSIMediaBaseListener::updateCustomerUpdate(int32_t value, int32_t state)
{
    send("updateCustomerUpdate", 5, value, state);
}

// The ids step from 5 to 7 here, as in the proxy's attribute table.
void DSIMediaBaseListener::updateApplicationVersion(const Text& version, int32_t state)
{
    send("updateApplicationVersion", 7, version, state);
}

void DSIMediaBaseListener::updateMetadataDBVersion(const Text& version, int32_t state)
{
    send("updateMetadataDBVersion", 8, version, state);
}

void DSIMediaBaseListener::updateProfileState(int32_t value, int32_t profile, int32_t state)
{
    send("updateProfileState", 9, value, profile, state);
}

}}}}}
