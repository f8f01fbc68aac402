// Service base of the radio tagging interface: the HMI hands song tags to a
// connected player that can store them, opens a group of tags and asks
// whether such a player is present (attribute 1). The radio tagging service
// derives from it (instance 0); DSIRadioTaggingProxy calls the operations for
// the HMI's requests, and the service answers through its
// DSIRadioTaggingListener.
#pragma once

#include <cstdint>

#include "app/hmi/dsi/base/DSIService.h"
#include "app/hmi/dsi/media/TagInformation.h"

namespace qrn { namespace halden2 { namespace hmi { namespace dsi { namespace media {

class DSIRadioTagging : public base::DSIService {
public:
    // Does not register; see DSIService for the registration order.
    explicit DSIRadioTagging(int32_t instanceId);
    DSIRadioTagging(int32_t instanceId, bool registerNow);

    // Requests 1000 to 1002.
    virtual void tagSong(const TagInformationPtr& tag) = 0;
    virtual void tagAmbiguousSong(const TagInformationPtr& first, const TagInformationPtr& second) = 0;
    virtual void groupTags(int32_t count) = 0;

    // Refresh of attribute 1.
    virtual void updateCompatibleDevAvail() = 0;
};

}}}}}
