// The HMI's radio tagging service (instance 0): hands the song tags the HMI
// collects to a portable device on a USB port that can store them (the tag
// device), one tag at a time or as a group, and tells the HMI whether such a
// device is there. The USB tasks report which medium takes tags and the
// result of each tag and group (messages 70 to 72), which the device-message
// switch passes to the three handlers on the main thread; requests arrive
// from DSIRadioTaggingProxy on the communication queue thread. Both under
// the application mutex. The handlers are named to an installed call
// listener (ObservedCalls), so that a test or tool sees where they arrive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/hmi/dsi/media/DSIRadioTagging.h"
#include "app/hmi/dsi/media/DSIRadioTaggingListener.h"
#include "app/media/app/CallListener.h"
#include "app/media/app/MediumKey.h"
#include "lib/media/common/Loggable.h"

namespace qrn { namespace common { namespace ipc { class RpcBuffer; } } }

namespace qrn { namespace halden2 { namespace media { namespace app {

class MediaApplication;

class RadioTaggingImpl : public hmi::dsi::media::DSIRadioTagging,
                         public qrn::media::common::Loggable,
                         public ObservedCalls {
public:
    // Tag transaction states.
    enum State {
        ts_Idle = 0,
        ts_Single = 1,         // a single tag was sent, its result is awaited
        ts_GroupOpen = 2,      // a group waits for its next tag
        ts_GroupTag = 3,       // a tag of the group was sent, its result is awaited
        ts_GroupClosing = 4,   // the group result is awaited
    };
    // Command 400 must fit this; the longest texts are shortened until it does.
    static constexpr uint32_t TAG_COMMAND_BYTES = 2048;

    explicit RadioTaggingImpl(MediaApplication* application);
    ~RadioTaggingImpl() override;

    void tagSong(const hmi::dsi::media::TagInformationPtr& tag) override;
    void tagAmbiguousSong(const hmi::dsi::media::TagInformationPtr& first,
                          const hmi::dsi::media::TagInformationPtr& second) override;
    void groupTags(int32_t count) override;
    void updateCompatibleDevAvail() override;

    // Device messages (main thread, mutex held).
    void handleTagDeviceAvailable(int32_t deviceId, int32_t medium, bool available);
    void handleTagResult(int32_t deviceId, int32_t medium, int32_t result);
    void handleGroupTagsResult(int32_t deviceId, int32_t medium, int32_t result);

    // Command 400 for `tags` on medium `medium`: the medium, the count and
    // one block per tag; texts are shortened while it exceeds `limit`
    // (`shortened` tells), at UTF-8 character boundaries. Null tags must be
    // refused before.
    static void encodeTags(qrn::common::ipc::RpcBuffer& out, int32_t medium,
                           const std::vector<hmi::dsi::media::TagInformationPtr>& tags, uint32_t limit,
                           bool& shortened);

    int32_t getState() const { return m_State; }
    const MediumKey& getTagDevice() const { return m_TagDevice; }
    MediaApplication* getApplication() const { return m_Application; }

private:
    void sendCompatibleDevAvail();
    void sendTags(const std::vector<hmi::dsi::media::TagInformationPtr>& tags);
    bool isTagDevice(int32_t deviceId, int32_t medium) const;
    static int32_t resultCode(int32_t result);

    hmi::dsi::media::DSIRadioTaggingListener m_Listener;
    MediaApplication* m_Application;
    int32_t m_AvailableMask;
    MediumKey m_TagDevice;
    int32_t m_State;
    int32_t m_GroupSize;
    int32_t m_GroupRemaining;
};

}}}}
