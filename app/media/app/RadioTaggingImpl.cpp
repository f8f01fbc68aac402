/*
 * Runs one tag transaction at a time as a small state machine and encodes the tags for the device.
 * A single tag goes from idle to ts_Single and back when its result comes. A group is opened by
 * groupTags, then alternates between ts_GroupOpen and ts_GroupTag for each tag sent and confirmed;
 * when the announced number is used up, the device is asked for the group result. A change of tag
 * device ends a running transaction as failed. Requests lock the application mutex themselves,
 * while the device handlers expect it to be held.
 */
#include "app/media/app/RadioTaggingImpl.h"

#include <algorithm>
#include <array>
#include <string>

#include "app/hmi/dsi/base/AsyncException.h"
#include "app/media/app/DeviceCommand.h"
#include "app/media/app/DeviceConnection.h"
#include "app/media/app/DeviceId.h"
#include "app/media/app/MediaApplication.h"
#include "app/media/app/MediumNames.h"
#include "common/charset/Charset.h"
#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

namespace dsi = qrn::halden2::hmi::dsi;
using dsi::media::TagInformation;
using dsi::media::TagInformationPtr;
using qrn::common::ipc::RpcBuffer;
using qrn::common::system::MutexGuard;

namespace {

const int32_t STATE_VALID = 1;
const int32_t RESULT_FAILED = 1;
const int32_t ERROR_NO_DEVICE = 8303;
const int32_t ERROR_NOT_SUPPORTED = 8302;
// Enough for the two ints of a group command and for the two ints read from the reply to
// c_QueryRadioTagResult.
const uint32_t GROUP_COMMAND_BYTES = 32;
const int32_t BIT_USB1 = 1;
const int32_t BIT_USB2 = 2;
// Each text costs at least its NUL, so a block is never smaller than 23 + 10 = 33 bytes.
const size_t TEXT_COUNT = 10;
// A tag block without its texts: three chars, three ints, the id.
const size_t BLOCK_FIXED_BYTES = 3 + 3 * sizeof(int32_t) + sizeof(int64_t);

// The texts of a tag in the order of its block, up to their first NUL (the
// buffer's string writer stops there).
std::array<std::string, TEXT_COUNT> textsOf(const TagInformation& tag)
{
    const dsi::global::Text* texts[TEXT_COUNT] = {&tag.text1, &tag.text2, &tag.text3, &tag.text4, &tag.text5,
                                                  &tag.text6, &tag.text7, &tag.text8, &tag.text9, &tag.text10};
    std::array<std::string, TEXT_COUNT> out;
    for (size_t i = 0; i < TEXT_COUNT; ++i) {
        // An absent text stays an empty string, so the block still has ten texts and the reader
        // does not lose its place.
        if (*texts[i]) {
            out[i] = std::string((*texts[i])->c_str());
        }
    }
    return out;
}

// The block of one tag: char 0, the two flags as chars, the three values,
// the id (0 when absent), the ten texts.
void writeBlock(RpcBuffer& out, const TagInformation& tag, const std::array<std::string, TEXT_COUNT>& texts)
{
    out.storeChar(0);
    out.storeChar(tag.flag1 ? 1 : 0);
    out.storeChar(tag.flag2 ? 1 : 0);
    out.storeInt(tag.value1);
    out.storeInt(tag.value2);
    out.storeInt(tag.value3);
    out.storeInt64(tag.id ? *tag.id : 0);
    for (const std::string& text : texts) {
        out.storeString(text);
    }
}

}

RadioTaggingImpl::RadioTaggingImpl(MediaApplication* application)
    : DSIRadioTagging(0), Loggable("qrn.media.DSI.radiotagging", 0), m_Listener(0), m_Application(application),
      m_AvailableMask(0), m_State(ts_Idle), m_GroupSize(0), m_GroupRemaining(0)
{
    // Comes last because requests can arrive from the proxy once it is registered.
    registerWithProxy();
}

RadioTaggingImpl::~RadioTaggingImpl() { unregisterFromProxy(); }

// Results 0 and 2 reach the HMI unchanged and every other value becomes 1; a 5 from the device is
// reported as 1.
int32_t RadioTaggingImpl::resultCode(int32_t result) { return result == 0 || result == 2 ? result : RESULT_FAILED; }

// With no tag device nothing matches, so late results of a device that was dropped are ignored.
bool RadioTaggingImpl::isTagDevice(int32_t deviceId, int32_t medium) const
{
    return m_TagDevice.m_DeviceId != di_None && m_TagDevice.m_DeviceId == deviceId && m_TagDevice.m_MediumIndex == medium;
}

// ---- requests -----------------------------------------------------------------

void RadioTaggingImpl::tagSong(const TagInformationPtr& tag)
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> RT.tagSong");
    sendTags({tag});
}

void RadioTaggingImpl::tagAmbiguousSong(const TagInformationPtr& first, const TagInformationPtr& second)
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> RT.tagAmbiguousSong");
    // Both tags travel in one command with count 2, get one result, and use up one place of an
    // open group, not two.
    sendTags({first, second});
}

// Works in two passes: it first finds how far the texts must be cut, then writes the blocks, so
// the buffer is never filled with a command that has to be taken back. One tag without texts takes
// 12 + 33 = 45 bytes, which leaves 2003 of 2048 for text. The limit must hold at least the blocks
// with empty texts.
void RadioTaggingImpl::encodeTags(RpcBuffer& out, int32_t medium, const std::vector<TagInformationPtr>& tags,
                                  uint32_t limit, bool& shortened)
{
    std::vector<std::array<std::string, TEXT_COUNT>> texts;
    // The command code, the medium and the tag count.
    size_t fixed = 3 * sizeof(int32_t);
    size_t longest = 0;
    for (const TagInformationPtr& tag : tags) {
        texts.push_back(textsOf(*tag));
        fixed += BLOCK_FIXED_BYTES;
        for (const std::string& text : texts.back()) {
            longest = std::max(longest, text.size());
        }
    }
    // The size with every text cut to at most `cap` bytes.
    auto sizeWith = [&](size_t cap) {
        size_t size = fixed;
        for (const auto& block : texts) {
            for (const std::string& text : block) {
                size += qrn::common::charset::utf8CutLength(text, cap) + 1;
            }
        }
        return size;
    };
    // A cap of the longest text cuts nothing, so this is the full size.
    shortened = sizeWith(longest) > limit;
    if (shortened) {
        // The largest cap that fits: only the longest texts get shorter.
        size_t low = 0;
        // The search keeps high as a cap that is too large and low as one that fits; 0 is taken to
        // fit without a test. If 5 is the largest cap that fits and the longest text has 8 bytes,
        // it tries 4 (fits), 6 (too large) and 5 (fits), and ends with low at 5.
        size_t high = longest;
        while (low + 1 < high) {
            const size_t middle = low + (high - low) / 2;
            (sizeWith(middle) <= limit ? low : high) = middle;
        }
        for (auto& block : texts) {
            for (std::string& text : block) {
                text.resize(qrn::common::charset::utf8CutLength(text, low));
            }
        }
    }
    out.reset();
    out.storeInt(c_RadioTag);
    out.storeInt(medium);
    out.storeInt(static_cast<int32_t>(tags.size()));
    for (size_t i = 0; i < tags.size(); ++i) {
        writeBlock(out, *tags[i], texts[i]);
    }
}

// Needs the mutex held. Both checks throw before anything is sent, and the transaction state is
// then left as it was.
void RadioTaggingImpl::sendTags(const std::vector<TagInformationPtr>& tags)
{
    DeviceConnection* connection = m_Application->getDeviceConnection(m_TagDevice.m_DeviceId);
    if (!connection) {
        log("  ERR: no device");
        throw dsi::base::AsyncException(ERROR_NO_DEVICE, "no device");
    }
    // encodeTags dereferences each tag, so nulls are refused before it runs.
    for (const TagInformationPtr& tag : tags) {
        if (!tag) {
            throw dsi::base::AsyncException(ERROR_NOT_SUPPORTED, "null tag");
        }
    }
    RpcBuffer command(TAG_COMMAND_BYTES);
    bool shortened = false;
    encodeTags(command, m_TagDevice.m_MediumIndex, tags, TAG_COMMAND_BYTES, shortened);
    // Only a note in the log: the command is sent with its shortened texts.
    if (shortened) {
        log("  WARN: command overflow");
    }
    // Sent without waiting; the result comes later through handleTagResult.
    connection->send(command);
    if (m_State == ts_Idle) {
        m_State = ts_Single;
    } else if (m_State == ts_GroupOpen || m_State == ts_GroupTag) {
        // Stops at 0, so a tag beyond the announced number does not make the count negative. In a
        // group of 2 the count goes 2, 1, 0, and the result of the second tag then starts the
        // closing query.
        if (m_GroupRemaining > 0) {
            --m_GroupRemaining;
        }
        m_State = ts_GroupTag;
    }
}

// The count is not part of the command. It is kept here, where it decides when the group result is
// queried and what size is reported.
void RadioTaggingImpl::groupTags(int32_t count)
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> RT.groupTags(%d)", count);
    DeviceConnection* connection = m_Application->getDeviceConnection(m_TagDevice.m_DeviceId);
    if (!connection) {
        log("  ERR: no device");
        m_State = ts_Idle;
        throw dsi::base::AsyncException(ERROR_NO_DEVICE, "no device");
    }
    m_GroupSize = count;
    m_GroupRemaining = count;
    if (count < 0) {
        m_State = ts_Idle;
        MediaApplication::throwNotSupported();
    }
    // An empty group is answered at once as successful, without a command to the device.
    if (count == 0) {
        m_Listener.groupTagsResult(0, 0);
        m_State = ts_Idle;
        return;
    }
    RpcBuffer command(GROUP_COMMAND_BYTES);
    command.storeInt(c_RadioTagGroups);
    command.storeInt(m_TagDevice.m_MediumIndex);
    RpcBuffer reply(GROUP_COMMAND_BYTES);
    connection->call(command, reply);
    m_State = ts_GroupOpen;
}

void RadioTaggingImpl::updateCompatibleDevAvail()
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> RT.updateCompatibleDevAvail");
    sendCompatibleDevAvail();
}

void RadioTaggingImpl::sendCompatibleDevAvail()
{
    const int32_t present = m_TagDevice.m_DeviceId != di_None ? 1 : 0;
    log("  HMI <- updateCompatibleDevAvail(%d)", present);
    m_Listener.updateCompatibleDevAvail(present, STATE_VALID);
}

// ---- device messages ------------------------------------------------------------

void RadioTaggingImpl::handleTagDeviceAvailable(int32_t deviceId, int32_t medium, bool available)
{
    notifyCall("handleTagDeviceAvailable", deviceId, medium, available);
    // Only medium 0 of the two USB devices has a bit. Any other medium gives 0, which leaves the
    // mask unchanged.
    const int32_t bit = medium != 0 ? 0 : deviceId == di_Usb1 ? BIT_USB1 : deviceId == di_Usb2 ? BIT_USB2 : 0;
    m_AvailableMask = available ? (m_AvailableMask | bit) : (m_AvailableMask & ~bit);
    // The current device is kept while it stays available, so a device arriving on USB1 does not
    // take over from one in use on USB2.
    if (m_TagDevice.m_MediumIndex == 0 &&
        ((m_TagDevice.m_DeviceId == di_Usb1 && (m_AvailableMask & BIT_USB1)) ||
         (m_TagDevice.m_DeviceId == di_Usb2 && (m_AvailableMask & BIT_USB2)))) {
        return;
    }
    // Stays at no device when neither bit is set; USB1 is preferred when both are.
    MediumKey candidate;
    if (m_AvailableMask & BIT_USB1) {
        candidate = MediumKey(di_Usb1, 0);
    } else if (m_AvailableMask & BIT_USB2) {
        candidate = MediumKey(di_Usb2, 0);
    }
    if (candidate == m_TagDevice) {
        return;
    }
    log("  tag device = %s.%d", deviceName(candidate.m_DeviceId), candidate.m_MediumIndex);
    // A switch from USB1 to USB2 is not announced, since a device is present before and after. It
    // still ends the transaction below.
    const bool presenceChanged = (m_TagDevice.m_DeviceId == di_None) != (candidate.m_DeviceId == di_None);
    // Must be set before the announcement, which reads it.
    m_TagDevice = candidate;
    if (presenceChanged) {
        sendCompatibleDevAvail();
    }
    // The old device's results no longer pass isTagDevice, so the HMI gets its failures here. A
    // group with a tag under way gets two: one for the tag and one for the group.
    if (m_State == ts_Single || m_State == ts_GroupTag) {
        m_Listener.tagResult(RESULT_FAILED);
    }
    if (m_State == ts_GroupOpen || m_State == ts_GroupTag || m_State == ts_GroupClosing) {
        m_Listener.groupTagsResult(m_GroupSize, RESULT_FAILED);
    }
    m_State = ts_Idle;
}

void RadioTaggingImpl::handleTagResult(int32_t deviceId, int32_t medium, int32_t result)
{
    notifyCall("handleTagResult", deviceId, medium, result);
    // A result that comes when no tag is awaited is dropped.
    if (!isTagDevice(deviceId, medium) || (m_State != ts_Single && m_State != ts_GroupTag)) {
        return;
    }
    const int32_t code = resultCode(result);
    log("  HMI <- tagResult(%d)", code);
    m_Listener.tagResult(code);
    if (m_State == ts_Single) {
        m_State = ts_Idle;
        return;
    }
    // The raw result is tested, so 2 also ends the group, although the HMI sees it as 2 and not as
    // a failure.
    if (result != 0) {
        // handleGroupTagsResult ignores calls in other states, so the state must change first.
        m_State = ts_GroupClosing;
        handleGroupTagsResult(deviceId, medium, result);
        return;
    }
    if (m_GroupRemaining != 0) {
        m_State = ts_GroupOpen;
        return;
    }
    DeviceConnection* connection = m_Application->getDeviceConnection(deviceId);
    if (!connection) {
        m_State = ts_Idle;
        return;
    }
    RpcBuffer command(GROUP_COMMAND_BYTES);
    command.storeInt(c_QueryRadioTagResult);
    command.storeInt(medium);
    RpcBuffer reply(GROUP_COMMAND_BYTES);
    connection->call(command, reply);
    // Set before the reply is read, as each branch below that has a result ends in
    // handleGroupTagsResult.
    m_State = ts_GroupClosing;
    // An empty reply is no answer: the group ends as failed.
    if (reply.getSize() == 0) {
        handleGroupTagsResult(deviceId, medium, RESULT_FAILED);
        return;
    }
    const int32_t pending = reply.getInt();
    const int32_t groupResult = reply.getInt();
    // A non-zero first int means the device has not finished; the group stays in ts_GroupClosing
    // until its message arrives.
    if (pending == 0) {
        handleGroupTagsResult(deviceId, medium, groupResult);
    }
}

void RadioTaggingImpl::handleGroupTagsResult(int32_t deviceId, int32_t medium, int32_t result)
{
    notifyCall("handleGroupTagsResult", deviceId, medium, result);
    if (!isTagDevice(deviceId, medium) || m_State != ts_GroupClosing) {
        return;
    }
    const int32_t code = resultCode(result);
    log("  HMI <- groupTagsResult(%d)", code);
    // Reports the size announced in groupTags, not a count of the tags stored.
    m_Listener.groupTagsResult(m_GroupSize, code);
    m_State = ts_Idle;
}

}}}}
