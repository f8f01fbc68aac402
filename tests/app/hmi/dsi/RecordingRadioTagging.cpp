/*
 * Journals radio tagging calls through record(), which adds the entry before the hook can throw.
 */
#include "tests/app/hmi/dsi/RecordingRadioTagging.h"

namespace qrn { namespace test {

using namespace halden2::hmi::dsi::media;

RecordingRadioTagging::RecordingRadioTagging(int32_t instanceId, const std::string& tag, CallJournal& journal)
    : DSIRadioTagging(instanceId), ServiceRecorder(tag, journal)
{
    registerWithProxy();
}

RecordingRadioTagging::~RecordingRadioTagging()
{
    unregisterFromProxy();
}

void RecordingRadioTagging::tagSong(const TagInformationPtr& tag)
{
    // This tag is the call's argument; the journal prefix is the string given to the constructor.
    record("tagSong", tag);
}

void RecordingRadioTagging::tagAmbiguousSong(const TagInformationPtr& first, const TagInformationPtr& second)
{
    // The fuzzer's hook refuses this name, but not "tagSong".
    record("tagAmbiguousSong", first, second);
}

void RecordingRadioTagging::groupTags(int32_t count)
{
    record("groupTags", count);
}

void RecordingRadioTagging::updateCompatibleDevAvail()
{
    record("updateCompatibleDevAvail");
}

}}
