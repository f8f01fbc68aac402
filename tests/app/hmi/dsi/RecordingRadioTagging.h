// A radio tagging service for tests: every request and refresh is journalled
// in the HMI test peer's notation (see ServiceRecorder). Registers as the
// last step of its construction and unregisters first in its destruction.
#pragma once

#include "app/hmi/dsi/media/DSIRadioTagging.h"
#include "tests/app/hmi/dsi/ServiceRecorder.h"

namespace qrn { namespace test {

class RecordingRadioTagging : public halden2::hmi::dsi::media::DSIRadioTagging, public ServiceRecorder {
public:
    typedef halden2::hmi::dsi::media::TagInformationPtr TagInformationPtr;

    RecordingRadioTagging(int32_t instanceId, const std::string& tag, CallJournal& journal);
    ~RecordingRadioTagging() override;

    void tagSong(const TagInformationPtr& tag) override;
    void tagAmbiguousSong(const TagInformationPtr& first, const TagInformationPtr& second) override;
    void groupTags(int32_t count) override;
    void updateCompatibleDevAvail() override;
};

}}
