/*
 * Turns each listener call into one send, which gets the method's name, its numeric id and then
 * the arguments in the order of the declaration.
 */
#include "app/hmi/dsi/media/DSIRadioTaggingListener.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

DSIRadioTaggingListener::DSIRadioTaggingListener(int32_t instanceId)
    : DSIInterfaceListener(instanceId, DSI_RADIO_TAGGING_LISTENER_EVENT, DSI_SERVICE_HASH,
                           "qrn.halden2.hmi.dsi.cpp.media.DSIRadioTaggingListener")
{
}

void DSIRadioTaggingListener::tagResult(int32_t result)
{
    send("tagResult", 2000, result);
}

void DSIRadioTaggingListener::groupTagsResult(int32_t count, int32_t result)
{
    send("groupTagsResult", 2001, count, result);
}

void DSIRadioTaggingListener::updateCompatibleDevAvail(int32_t present, int32_t state)
{
    // Id 1 has to equal the attribute id in DSIRadioTaggingProxy's table, or a refresh and its
    // update would name different attributes.
    send("updateCompatibleDevAvail", 1, present, state);
}

}}}}}
