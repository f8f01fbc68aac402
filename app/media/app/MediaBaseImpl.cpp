/*
 * Answers the HMI's base requests and pushes the device and media lists to it. A request is either
 * answered at once through m_Listener or handed to the application, whose result comes back later
 * through finishFactoryReset or one of the notify methods. Availability lives in two bit masks
 * that are joined wherever they are read. Whoever changes a mask first saves the joined value and
 * then passes it to setDeviceSet, which works out the difference and sends both lists. The send
 * methods check m_ReadyBits themselves, so they may be called before the HMI is ready.
 */
#include "app/media/app/MediaBaseImpl.h"

#include <sqlite3.h>

#include <string>
#include <vector>

#include "app/media/app/CommHandler.h"
#include "app/media/app/DeviceId.h"
#include "app/media/app/DiagHandler.h"
#include "app/media/app/LanguageCode.h"
#include "app/media/app/MediaApplication.h"
#include "app/media/app/MediumKey.h"
#include "app/media/app/MediumNames.h"
#include "app/media/app/MediumState.h"
#include "common/ipc/RpcBuffer.h"
#include "platform/deviceconfig/core/DeviceInfo.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

namespace dsi = qrn::halden2::hmi::dsi;
using qrn::common::system::MutexGuard;
using qrn::common::types::SmartPtr;

namespace {

const int32_t STATE_VALID = 1;
const int32_t STATE_INVALID = 2;
// Bit in the reset mask that makes requestResetFactorySettings hand the work to the application; a
// mask without it is answered at once.
const int32_t RESET_DATABASES = 2;
// The HMI numbers users 1 to 7 and the application 0 to 6, so every crossing between them adds or
// subtracts one.
const int32_t USER_COUNT = 7;
// As an internal user number, 7 is one past the last user (6), which leaves it free to mean all
// users in notifyProfileReset.
const int32_t ALL_USERS = 7;
// One bit for each internal user: bits 0 to 6 set give 127.
const int32_t ALL_USERS_MASK = 127;
const int32_t PROFILE_STATE = 2;
const int32_t FLAG_OVERHEATED = 0x10;
const uint32_t STATUS_ACTIVE = 0x200;
const int32_t CARD2_FROM_CODING11 = 2;

// The HMI's device type of devices 1 to 8.
const int32_t DEVICE_TYPES[DEVICE_COUNT + 1] = {0, 4, 8, 1, 1, 10, 2, 2, 9};

// Serves the log of sendMediaList only. Numbers without a case, such as 4 or 14, give "?" and are
// still sent to the HMI unchanged.
const char* hmiMediumTypeName(int32_t type)
{
    switch (type) {
    case 0: return "unknown";
    case 1: return "cdda";
    case 2: return "dvda";
    case 3: return "dvdv";
    case 5: return "cdrom";
    case 6: return "dvdrom";
    case 7: return "fs";
    case 8: return "raw";
    case 9: return "rcp";
    case 10: return "empty";
    case 11: return "unreadable";
    case 12: return "loading";
    case 13: return "reload";
    case 15: return "unsupported";
    case 17: return "update";
    case 18: return "fileplayer";
    case 19: return "nav";
    case 20: return "ipod";
    case 21: return "bluray";
    default: return "?";
    }
}

SmartPtr<std::string> text(const std::string& value) { return SmartPtr<std::string>(new std::string(value)); }

// Takes the HMI's numbering, so 0 and 8 are refused. It must pass before profile - 1 is used as a
// user number or as a shift count.
bool isUser(int32_t hmiUser) { return hmiUser >= 1 && hmiUser <= USER_COUNT; }

}

MediaBaseImpl::MediaBaseImpl(MediaApplication* application)
    : DSIMediaBase(0), Loggable("qrn.media.DSI.base", 6), m_Listener(0), m_Application(application),
      m_PendingReset(0), m_ReadyBits(0), m_SuppressedMask(0), m_CodedOffMask(0), m_HardwareInfoApplied(false),
      m_CodingApplied(false)
{
    // Registering comes last, when all members have their starting values, because requests can
    // arrive from then on.
    registerWithProxy();
}

MediaBaseImpl::~MediaBaseImpl()
{
    unregisterFromProxy();
    m_Language.reset();
}

// ---- requests -----------------------------------------------------------------

void MediaBaseImpl::setPreferredLanguage(const SmartPtr<std::string>& language)
{
    MutexGuard guard(m_Application->getMutex());
    if (!language || language->empty()) {
        log("HMI -> Base.setPreferredLanguage(NULL)");
        // The code below dereferences language, so it relies on this call leaving the method by an
        // exception.
        MediaApplication::throwNotSupported();
    }
    log("HMI -> Base.setPreferredLanguage('%s')", language->c_str());
    if (!isLanguageCode(*language)) {
        log("  ERR: not a language code");
        MediaApplication::throwNotSupported();
    }
    // Stored before the report, because the report sends m_Language and not the argument.
    storeLanguage(*language);
    m_Listener.updatePreferredLanguage(m_Language, STATE_VALID);
}

// Puts a new string into m_Language instead of writing into the old one, so a pointer handed out
// earlier keeps its text. The caller holds the mutex.
void MediaBaseImpl::storeLanguage(const std::string& language)
{
    m_Application->setLanguage(language);
    m_Language = text(language);
}

void MediaBaseImpl::setParentalML(int32_t level)
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> Base.setParentalML(%d)", level);
    MediaApplication::throwUnsupportedFunction();
}

// The device id alone decides what is ejected; the medium id is only logged. Devices other than
// the disc, the two cards and the two USB ports are refused.
void MediaBaseImpl::ejectMedium(int64_t deviceId, int64_t mediumId)
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> Base.ejectMedium(%lld, %lld)", static_cast<long long>(deviceId), static_cast<long long>(mediumId));
    switch (deviceId) {
    case di_Disc:
        log("  Disc <- eject");
        m_Application->ejectDisc();
        return;
    case di_Card1:
    case di_Card2:
        m_Application->sendAudioEject(deviceId == di_Card1 ? 1 : 2);
        return;
    case di_Usb1:
    case di_Usb2:
        m_Application->ejectUsbDevice(static_cast<int32_t>(deviceId), deviceId == di_Usb1 ? 4 : 8);
        return;
    default:
        MediaApplication::throwNotSupported();
    }
}

// With RESET_DATABASES set and nothing pending, the answer waits for finishFactoryReset. Otherwise
// success is reported at once: mask 3 is handed over since 3 & 2 is 2, while mask 1 is answered
// here. A request that arrives while another is pending is also answered here and leaves
// m_PendingReset alone.
void MediaBaseImpl::requestResetFactorySettings(int32_t mask)
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> Base.requestResetFactorySettings(%d)", mask);
    if (m_PendingReset == 0 && (mask & RESET_DATABASES) != 0) {
        // Recorded before the call, so that finishFactoryReset finds the mask even if it is
        // reached from inside factoryReset.
        m_PendingReset = mask;
        m_Application->factoryReset(mask);
        return;
    }
    m_Listener.responseResetFactorySettings(mask, true);
}

void MediaBaseImpl::launchApp(int64_t deviceId, int64_t mediumId, const SmartPtr<std::string>& app)
{
    MutexGuard guard(m_Application->getMutex());
    // A null app gets its own log line, because the %s format needs a real string. Both cases end
    // in the same refusal.
    if (app) {
        log("HMI -> Base.launchApp(%lld, %lld, '%s')", static_cast<long long>(deviceId),
            static_cast<long long>(mediumId), app->c_str());
    } else {
        log("HMI -> Base.launchApp(%lld, %lld, NULL", static_cast<long long>(deviceId),
            static_cast<long long>(mediumId));
    }
    MediaApplication::throwUnsupportedFunction();
}

// The application's profile operations take the mutex themselves.
void MediaBaseImpl::profileChange(int32_t profile)
{
    log("HMI --> profileChange to %i (mapped to %i)", profile, profile - 1);
    // A refusal returns the HMI's own number with PROFILE_REFUSED. An accepted change is reported
    // later by notifyProfileChanged with result 0.
    if (!isUser(profile)) {
        log("HMI --> profileChange to %i failed", profile);
        MutexGuard guard(m_Application->getMutex());
        m_Listener.profileChanged(profile, PROFILE_REFUSED);
        return;
    }
    m_Application->changeProfile(profile - 1);
}

void MediaBaseImpl::profileCopy(int32_t sourceProfile, int32_t targetProfile)
{
    log("HMI --> profileCopy from %i (mapped to %i) to %i (mapped to %i)", sourceProfile, sourceProfile - 1,
        targetProfile, targetProfile - 1);
    // Only the current user can be the source, which is why copyProfile is given the target alone.
    // With internal user 2 current, the HMI must name profile 3 as the source.
    if (!isUser(sourceProfile) || !isUser(targetProfile) ||
        sourceProfile - 1 != m_Application->getCurrentUser()) {
        log("HMI --> profileCopy from %i to %i failed", sourceProfile, targetProfile);
        MutexGuard guard(m_Application->getMutex());
        m_Listener.profileCopied(sourceProfile, targetProfile, PROFILE_REFUSED);
        return;
    }
    m_Application->copyProfile(targetProfile - 1);
}

void MediaBaseImpl::profileReset(int32_t profile)
{
    log("HMI --> profileReset for %i (mapped to %i)", profile, profile - 1);
    if (!isUser(profile)) {
        log("HMI --> profileReset to %i failed", profile);
        MutexGuard guard(m_Application->getMutex());
        m_Listener.profileReset(profile, PROFILE_REFUSED);
        return;
    }
    // resetProfiles takes a bit mask of internal users: HMI profile 3 is internal user 2 and gives
    // 1 << 2 = 4.
    m_Application->resetProfiles(1 << (profile - 1));
}

void MediaBaseImpl::profileResetAll()
{
    log("HMI --> profileResetAll");
    m_Application->resetProfiles(ALL_USERS_MASK);
}

// ---- attribute refreshes --------------------------------------------------------

void MediaBaseImpl::updateParentalML()
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> Base.updateParentalML");
    m_Listener.updateParentalML(0, STATE_VALID);
}

void MediaBaseImpl::updatePreferredLanguage()
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> Base.updatePreferredLanguage");
    // Until a language has been set or restored, m_Language is null and goes out marked invalid.
    m_Listener.updatePreferredLanguage(m_Language, m_Language ? STATE_VALID : STATE_INVALID);
}

void MediaBaseImpl::updateMediaList()
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> Base.updateMediaList");
    // Nothing clears this bit again, so one request from the HMI is enough for later changes to be
    // pushed as well.
    m_ReadyBits |= rb_MediaList;
    sendMediaList();
}

void MediaBaseImpl::updateDeviceList()
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> Base.updateDeviceList");
    m_ReadyBits |= rb_DeviceList;
    sendDeviceList();
}

void MediaBaseImpl::updateCustomerUpdate()
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> Base.updateCustomerUpdate");
    m_Listener.updateCustomerUpdate(1, STATE_VALID);
}

void MediaBaseImpl::updateApplicationVersion()
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> Base.updateApplicationVersion");
    m_Listener.updateApplicationVersion(text(APPLICATION_VERSION), STATE_VALID);
}

// Both texts are asked from the library at run time, so they describe the SQLite that is really
// linked and not the header compiled against.
std::string MediaBaseImpl::metadataDbVersion()
{
    return std::string(sqlite3_libversion()) + ", " + sqlite3_sourceid();
}

void MediaBaseImpl::updateMetadataDBVersion()
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI -> Base.updateMetadataDBVersion");
    m_Listener.updateMetadataDBVersion(text(metadataDbVersion()), STATE_VALID);
}

void MediaBaseImpl::updateProfileState()
{
    MutexGuard guard(m_Application->getMutex());
    log("HMI --> updateProfileState");
    sendProfileState(m_Application->getCurrentUser());
}

// ---- lists ---------------------------------------------------------------------

bool MediaBaseImpl::isDeviceAvailable(int32_t deviceId) const
{
    // Device n has bit n in both masks, and either bit hides it. The range test comes first, so
    // the shift only sees valid device ids.
    return deviceId >= di_Disc && deviceId <= DEVICE_COUNT && ((m_SuppressedMask | m_CodedOffMask) & (1 << deviceId)) == 0;
}

void MediaBaseImpl::sendDeviceList()
{
    notifyCall("sendDeviceList");
    // Both bits are needed, not just one: ready bits 3 leave 3 & 5 = 1 and the list is withheld,
    // while 5 or 7 lets it through.
    if ((m_ReadyBits & (rb_DeviceList | rb_LastState)) != (rb_DeviceList | rb_LastState)) {
        log("  suppressed updateDeviceList (%u)", static_cast<unsigned>(m_ReadyBits));
        return;
    }
    dsi::media::DeviceInfoList list(new std::vector<SmartPtr<dsi::media::DeviceInfo>>);
    for (int32_t id = di_Disc; id <= DEVICE_COUNT; ++id) {
        if (!isDeviceAvailable(id)) {
            continue;
        }
        SmartPtr<dsi::media::DeviceInfo> device(new dsi::media::DeviceInfo);
        device->deviceId = id;
        device->deviceType = DEVICE_TYPES[id];
        device->mediumCount = MediaApplication::getMediumCount(id);
        device->flags = m_Application->getDiagHandler().isDiscOverheated(id) ? FLAG_OVERHEATED : 0;
        list->push_back(device);
    }
    log("  HMI <- updateDeviceList(%d elems)", static_cast<int>(list->size()));
    m_Listener.updateDeviceList(list, STATE_VALID);
}

// Builds the whole media list anew on each call. All three ready bits are needed, so anything but
// 7 in them withholds the list; an imminent power-down also stops it, without a log line.
void MediaBaseImpl::sendMediaList()
{
    notifyCall("sendMediaList");
    const int32_t all = rb_DeviceList | rb_MediaList | rb_LastState;
    if ((m_ReadyBits & all) != all) {
        log("  suppressed updateMediaList (%u)", static_cast<unsigned>(m_ReadyBits));
        return;
    }
    if (m_Application->isPowerDownImminent()) {
        return;
    }
    dsi::media::MediaInfoList list(new std::vector<SmartPtr<dsi::media::MediaInfo>>);
    for (int32_t id = di_Disc; id <= DEVICE_COUNT; ++id) {
        if (!isDeviceAvailable(id)) {
            continue;
        }
        for (int32_t index = 0; index < MediaApplication::getMediumCount(id); ++index) {
            MediumState* medium = m_Application->getMediumState(id, index);
            if (!medium) {
                // Empty slots are skipped, so a medium's place in the list can differ from its
                // index. The HMI has to go by mediumId.
                continue;
            }
            SmartPtr<dsi::media::MediaInfo> info(new dsi::media::MediaInfo);
            info->deviceId = id;
            // MediaBrowserImpl::setBrowseMedia decodes this id again and checks it against the
            // device id.
            info->mediumId = MediumKey(id, static_cast<uint8_t>(index)).toId();
            info->mediumType = medium->getHmiMediumType();
            // Only the first medium of a device can take its identifier from the USB port; the
            // others, and devices without a port, use the medium's own.
            const CommHandler::UsbPortInfo* port =
                index == 0 ? m_Application->getCommHandler().getUsbPort(id) : nullptr;
            info->identifier = text(port ? port->m_Identifier : medium->m_Identifier);
            info->name = text(medium->m_Name);
            info->mountPoint = text(medium->m_Path);
            const bool active = id == m_Application->getActiveDevice() && index == m_Application->getActiveMedium();
            info->status = static_cast<int32_t>(medium->m_Status | (active ? STATUS_ACTIVE : 0));
            SmartPtr<dsi::media::MediumFeatures> features(new dsi::media::MediumFeatures);
            features->flags[0] = medium->isFileMediumType();
            features->flags[6] = medium->featureAvailable1();
            features->flags[8] = medium->hasPlayModes();
            features->flags[9] = medium->isUsbMediumType();
            info->features = features;
            list->push_back(info);
            // The last type is kept only to limit the log to media whose type has changed; the
            // list itself is sent either way.
            if (medium->m_LastHmiMediumType != info->mediumType) {
                medium->m_LastHmiMediumType = static_cast<uint8_t>(info->mediumType);
                log("\t%s.%d status %d (%s)%s", deviceName(id), index, info->mediumType,
                    hmiMediumTypeName(info->mediumType),
                    (medium->m_Status & MediumState::ST_SELECTION) ? " - has selection" : "");
                if (!medium->m_Path.empty()) {
                    log("\t  mount point '%s'", medium->m_Path.c_str());
                }
            }
        }
    }
    m_Listener.updateMediaList(list, STATE_VALID);
}

// previousMask is the joined mask from before the change. If the union is the same, nothing is
// sent, as when a device passes from suppressed to coded off. From 0x10 to 0x12 only bit 1
// differs, so device 1 is logged with "-".
void MediaBaseImpl::setDeviceSet(int32_t previousMask)
{
    const int32_t mask = m_SuppressedMask | m_CodedOffMask;
    if (mask == previousMask) {
        return;
    }
    log("  Device set change");
    for (int32_t id = 0; id <= DEVICE_COUNT; ++id) {
        const int32_t bit = 1 << id;
        if ((mask & bit) != (previousMask & bit)) {
            log("    %s%s", (mask & bit) ? "-" : "+", deviceName(id));
        }
        // Stands outside the comparison above, so the Disc's state is passed on with every change
        // of the set, even when another device caused it.
        if (id == di_Disc) {
            m_Application->sendDeviceSetChange(isDeviceAvailable(di_Disc) ? 1 : 0);
        }
    }
    sendDeviceList();
    sendMediaList();
}

// Changes the mask only. The caller must follow with setDeviceSet for the HMI to learn of it. Ids
// without a bit in the 32-bit mask are ignored.
void MediaBaseImpl::setDeviceSuppressed(int32_t deviceId, bool suppressed)
{
    if (deviceId >= 0 && deviceId < 32) {
        m_SuppressedMask = suppressed ? (m_SuppressedMask | (1 << deviceId)) : (m_SuppressedMask & ~(1 << deviceId));
    }
}

// Kept apart from the suppressed mask so that one reason can be lifted without touching the other;
// the device returns only when both bits are clear.
void MediaBaseImpl::setDeviceCodedOff(int32_t deviceId, bool codedOff)
{
    if (deviceId >= 0 && deviceId < 32) {
        m_CodedOffMask = codedOff ? (m_CodedOffMask | (1 << deviceId)) : (m_CodedOffMask & ~(1 << deviceId));
    }
}

// ---- factory reset and profiles ------------------------------------------------------

void MediaBaseImpl::finishFactoryReset()
{
    notifyCall("finishFactoryReset");
    // The mask has to be reported before it is cleared. Clearing it lets the next database reset
    // through.
    m_Listener.responseResetFactorySettings(m_PendingReset, true);
    m_PendingReset = 0;
}

void MediaBaseImpl::notifyProfileChanged(int32_t user)
{
    notifyCall("notifyProfileChanged", user);
    log("Base -> DSI: profileChanged to %u (internal %u)", static_cast<unsigned>(user + 1),
        static_cast<unsigned>(user));
    m_Listener.profileChanged(user + 1, 0);
}

void MediaBaseImpl::notifyProfileCopied(int32_t from, int32_t to)
{
    notifyCall("notifyProfileCopied", from, to);
    log("Base -> DSI: profileCopied from %u (internal %u) to %u (internal %u)", static_cast<unsigned>(from + 1),
        static_cast<unsigned>(from), static_cast<unsigned>(to + 1), static_cast<unsigned>(to));
    m_Listener.profileCopied(from + 1, to + 1, 0);
}

void MediaBaseImpl::notifyProfileReset(int32_t user)
{
    notifyCall("notifyProfileReset", user);
    log("Base: reset complete: %u\n", static_cast<unsigned>(user));
    // Without this case, 7 would be reported as profile 8, which the HMI does not have.
    if (user == ALL_USERS) {
        m_Listener.profileResetAll(0);
    } else {
        m_Listener.profileReset(user + 1, 0);
    }
}

void MediaBaseImpl::sendProfileState(int32_t user)
{
    notifyCall("sendProfileState", user);
    log("Base -> DSI: updateProfileState: user %u (internal %u)", static_cast<unsigned>(user + 1),
        static_cast<unsigned>(user));
    m_Listener.updateProfileState(PROFILE_STATE, user + 1, STATE_VALID);
}

// ---- last state ------------------------------------------------------------------------

std::string MediaBaseImpl::getPreferredLanguage() const
{
    MutexGuard guard(m_Application->getMutex());
    // No language gives an empty string, which restoreState takes as "leave the language as it
    // is".
    return m_Language ? *m_Language : std::string();
}

void MediaBaseImpl::storeState(qrn::common::ipc::RpcBuffer& buffer) const
{
    MutexGuard guard(m_Application->getMutex());
    // The shift makes devices 1 to 8 fit into one char: bit 8 (0x100) is stored as 0x80 and would
    // otherwise fall outside the low byte.
    buffer.storeChar(static_cast<char>((m_SuppressedMask >> 1) & 0xFF));
    buffer.storeChar(static_cast<char>((m_CodedOffMask >> 1) & 0xFF));
}

void MediaBaseImpl::restoreState(const std::string& language, qrn::common::ipc::RpcBuffer& buffer, bool notify)
{
    MutexGuard guard(m_Application->getMutex());
    notifyCall("restoreState", language, (notify ? "notify" : "quiet"));
    if (!language.empty()) {
        log("  LSM language '%s'", language.c_str());
        storeLanguage(language);
    }
    const int32_t previous = m_SuppressedMask | m_CodedOffMask;
    // Both chars are read in the order storeState wrote them, even if their values are not used,
    // so that the buffer ends up past them. The cast keeps 0x80 at 128 where char is signed.
    const int32_t suppressed = static_cast<uint8_t>(buffer.getChar());
    const int32_t codedOff = static_cast<uint8_t>(buffer.getChar());
    // A mask already set from the hardware or the coding is newer than the stored one and stays.
    // Otherwise the shift is undone: a stored 0x09 becomes 0x12.
    if (!m_HardwareInfoApplied) {
        m_SuppressedMask = (suppressed << 1) & RESTORABLE_SUPPRESSED;
    }
    if (!m_CodingApplied) {
        m_CodedOffMask = (codedOff << 1) & RESTORABLE_CODED_OFF;
    }
    setDeviceSet(previous);
    // Set only after setDeviceSet, so that a first restore sends no lists from there. With notify
    // they then go out once, and without it not at all.
    m_ReadyBits |= rb_LastState;
    if (notify) {
        sendDeviceList();
        sendMediaList();
    }
}

void MediaBaseImpl::applyHardwareInfo()
{
    MutexGuard guard(m_Application->getMutex());
    notifyCall("applyHardwareInfo");
    const deviceconfig::core::DeviceInfo& info = deviceconfig::core::DeviceInfo::getInstance();
    const int32_t previous = m_SuppressedMask | m_CodedOffMask;
    // Values below 2 make Card2 present and clear its bit; 2 and above suppress it.
    setDeviceSuppressed(di_Card2, info.getCoding11() >= CARD2_FROM_CODING11);
    setDeviceSuppressed(di_Disc, info.getCoding12() != 0);
    // From now on restoreState leaves the suppressed mask alone, whichever of the two runs first.
    m_HardwareInfoApplied = true;
    setDeviceSet(previous);
}

}}}}
