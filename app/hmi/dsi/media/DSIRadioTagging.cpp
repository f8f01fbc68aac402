/*
 * Ties the radio tagging service base to its request proxy: both constructors give DSIService the
 * same name and the same proxy access, and differ only in registerNow.
 */
#include "app/hmi/dsi/media/DSIRadioTagging.h"

#include "app/hmi/dsi/media/DSIRadioTaggingProxy.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

namespace {

// Takes the address of dsiProxyOf without calling it, so no proxy is requested at this point.
const base::DSIProxyAccess c_Proxy{&base::dsiProxyOf<DSIRadioTaggingProxy>, "DSIRadioTaggingProxy"};

}

DSIRadioTagging::DSIRadioTagging(int32_t instanceId) : DSIService(instanceId, "DSIRadioTagging", c_Proxy) {}

DSIRadioTagging::DSIRadioTagging(int32_t instanceId, bool registerNow)
    : DSIService(instanceId, "DSIRadioTagging", c_Proxy, registerNow)
{
}

}}}}}
