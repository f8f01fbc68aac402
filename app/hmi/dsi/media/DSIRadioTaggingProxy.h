// The request proxy of the radio tagging interface: decodes the HMI's
// requests 0x202B000 | instance and calls the registered DSIRadioTagging
// objects (requests 1000 to 1002, the refresh of attribute 1); failures go
// back as error replies with 0x202B800 | instance.
#pragma once

#include "app/hmi/dsi/base/DSIProxy.h"
#include "app/hmi/dsi/media/DSIRadioTagging.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

class DSIRadioTaggingProxy : public base::DSIInterfaceProxy<DSIRadioTaggingProxy, DSIRadioTagging> {
public:
    static const base::DSIInterface& interfaceDescription();

private:
    friend class base::DSIInterfaceProxy<DSIRadioTaggingProxy, DSIRadioTagging>;
    DSIRadioTaggingProxy();
};

}}}}}
