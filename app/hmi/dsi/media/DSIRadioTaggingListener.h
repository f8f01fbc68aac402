// Sends a radio tagging service's results and its attribute update to the
// HMI as events 0x202B800 | instance. Owned by the service as a member; each
// call sends one event through the process's communication client (and
// throws NullPointerException when there is none).
#pragma once

#include "app/hmi/dsi/base/DSIListener.h"
#include "app/hmi/dsi/media/IDSIRadioTaggingListener.h"
#include "app/hmi/dsi/media/MediaPackage.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

class DSIRadioTaggingListener : public IDSIRadioTaggingListener, public base::DSIInterfaceListener {
public:
    explicit DSIRadioTaggingListener(int32_t instanceId);

    void tagResult(int32_t result) override;
    void groupTagsResult(int32_t count, int32_t result) override;
    void updateCompatibleDevAvail(int32_t present, int32_t state) override;
};

}}}}}
