// MediaApplication's side towards the audio service and the unit's power
// and memory: the audio source to route, cancelled buffers, ejects, the
// device set, micro-mute and attenuation of the active source, the system
// and USB power states, the readiness event, and the memory-pressure level
// that limits the players' background work.
#include "app/media/app/MediaApplication.h"

#include <malloc.h>

#include "app/media/app/CommHandler.h"
#include "app/media/app/DeviceCommand.h"
#include "app/media/app/DeviceId.h"
#include "app/media/app/MediaBaseImpl.h"
#include "app/media/app/MediaLSM.h"
#include "app/media/app/MediaPlayerImpl.h"
#include "app/media/app/MediumNames.h"
#include "common/ipc/Ipc.h"
#include "common/system/Clock.h"
#include "common/system/Thread.h"
#include "communication/ICommunicationClient.h"
#include "communication/event/QrnTemplateEvent.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

namespace ipc = qrn::common::ipc;
using qrn::common::system::Clock;
using qrn::common::system::MutexGuard;
using qrn::communication::event::QrnEvent;
using qrn::communication::event::QrnEventPtr;

namespace {

// Each command to the audio service opens with one of these codes, and the integers after it
// depend on the code. AUDIO_SOURCE is followed by two channels, AUDIO_EJECT and AUDIO_DEVICE_SET
// by one value, AUDIO_USB_DEVICE by a port and a device number.
const int32_t AUDIO_SOURCE = 1;
const int32_t AUDIO_CANCEL = 3;
const int32_t AUDIO_EJECT = 14;
const int32_t AUDIO_USB_DEVICE = 17;
const int32_t AUDIO_DEVICE_SET = 20;
const int32_t CHANNEL_MAIN = 8;
const int32_t CHANNEL_DISC = 16;
const uint32_t CANCEL_REPLY_BYTES = 16;
const int32_t TYPE_AUDIO_DISC = 5;
const uint8_t PLAY_STATE_PLAYING = 3;
const uint8_t PLAY_STATE_FAST_FORWARD = 8;
const uint8_t PLAY_STATE_REWIND = 9;
// USB_PORT_2 and CHANNEL_MAIN are both 8. They do not clash, because the command code in front
// decides how the number is read.
const int32_t USB_PORT_1 = 4;
const int32_t USB_PORT_2 = 8;
const int32_t USB_CLASS_MASS_STORAGE = 1;
const int32_t POWER_ON = 8;
const int32_t POWER_DOWN = 1;
const int32_t POWER_TYPE_REPORT = 3;
const int32_t POWER_TYPE_READY = 4;
const int32_t USB_POWER_UP = 5;
const uint32_t MAX_PRESSURE = 4;

// Heap thresholds (bytes) with and without the network source.
const uint64_t HEAP_LOW_NET = 0x3300000;
const uint64_t HEAP_HIGH_NET = 0x3900000;
const uint64_t HEAP_LOW = 0x1F00000;
const uint64_t HEAP_HIGH = 0x2500000;

const int LOG_NOTABLE = 3;
const int LOG_WARNING = 4;

using MicroMuteEvent = qrn::communication::event::QrnTemplateEvent3<uint16_t, uint16_t, uint16_t>;
using AttenuationEvent = qrn::communication::event::QrnTemplateEvent2<uint16_t, int8_t>;

}

// Every value takes four bytes, so a list of three gives a 12-byte buffer. Without a connection to
// the audio service the command is dropped silently, and callers need no check of their own.
void MediaApplication::sendAudioCommand(std::initializer_list<int32_t> values)
{
    if (!m_AudioControl) {
        return;
    }
    ipc::RpcBuffer command(static_cast<uint32_t>(4 * values.size()));
    for (int32_t value : values) {
        command.storeInt(value);
    }
    // One-way without time-out; the result does not matter.
    ipc::send(m_AudioControl, command);
}

void MediaApplication::sendMediaEvent(QrnEventPtr event)
{
    m_ComClient->send(event);
}

// The order of the two channels carries the choice: the disc channel comes first only for an audio
// disc that is playing. A paused disc, or no active medium at all, gets the same command as a
// file.
void MediaApplication::updateAudioSource()
{
    const MediumState* medium = getActiveMediumState();
    if (!medium || medium->m_PlayState != PLAY_STATE_PLAYING) {
        log("audio <- none");
        sendAudioCommand({AUDIO_SOURCE, CHANNEL_MAIN, CHANNEL_DISC});
    } else if (medium->m_MediumType == TYPE_AUDIO_DISC) {
        log("audio <- CD");
        sendAudioCommand({AUDIO_SOURCE, CHANNEL_DISC, CHANNEL_MAIN});
    } else {
        log("audio <- file");
        sendAudioCommand({AUDIO_SOURCE, CHANNEL_MAIN, CHANNEL_DISC});
    }
}

// Blocks the caller for the length of the call, at most CANCEL_TIMEOUT_MS by its time-out
// argument, and then for CANCEL_PAUSE_MS. The pause is also taken when the call failed or there is
// no connection. handleMicroMuteRequest() comes here with the application mutex held, so longer
// times hold up other users of that mutex.
void MediaApplication::cancelAudioBuffers()
{
    log("audio <- cancel audio buffers");
    ipc::RpcBuffer command(8);
    command.storeInt(AUDIO_CANCEL);
    command.storeInt(CHANNEL_MAIN);
    ipc::RpcBuffer reply(CANCEL_REPLY_BYTES);
    if (!m_AudioControl || !ipc::call(m_AudioControl, command, reply, CANCEL_TIMEOUT_MS)) {
        log("ascCancelChannels command timed out");
    }
    // The service drops what it holds meanwhile.
    qrn::common::system::Thread::sleep(CANCEL_PAUSE_MS);
}

void MediaApplication::sendAudioEject(int32_t code)
{
    log("audio <- eject($%04x)", static_cast<unsigned>(code));
    sendAudioCommand({AUDIO_EJECT, code});
}

// Mass storage is ejected through the audio service, which gets the code. A port of another kind
// is ejected by the CommHandler, and the code is not used. A device without a port entry is left
// alone.
void MediaApplication::ejectUsbDevice(int32_t deviceId, int32_t code)
{
    const CommHandler::UsbPortInfo* port = m_CommHandler->getUsbPort(deviceId);
    if (!port) {
        return;
    }
    if (port->m_Kind == USB_CLASS_MASS_STORAGE) {
        sendAudioEject(code);
    } else {
        log("  %s <- eject", deviceName(deviceId));
        m_CommHandler->ejectUsbPort(deviceId);
    }
}

void MediaApplication::announceUsbDevice(int32_t deviceId, int32_t deviceNumber)
{
    // A device that is neither of the two USB ports is announced with port 0.
    const int32_t port = deviceId == di_Usb1 ? USB_PORT_1 : deviceId == di_Usb2 ? USB_PORT_2 : 0;
    sendAudioCommand({AUDIO_USB_DEVICE, port, deviceNumber});
}

void MediaApplication::sendDeviceSetChange(int32_t deviceMask)
{
    sendAudioCommand({AUDIO_DEVICE_SET, deviceMask});
}

void MediaApplication::sendMicroMuteEvent(int32_t audioSource, bool on)
{
    sendMediaEvent(QrnEventPtr(new MicroMuteEvent(EV_MICRO_MUTE, static_cast<uint16_t>(audioSource),
                                                  static_cast<uint16_t>(on ? 1 : 0), 0)));
}

void MediaApplication::setMicroMute(bool on)
{
    const MediumState* medium = getActiveMediumState();
    // Audio source 0 means there is nothing to mute, so no event goes out. setAttenuation() uses
    // the same test.
    if (!medium || medium->getAudioSource() == 0) {
        return;
    }
    log("audio <- micromute(%d) = %d", medium->getAudioSource(), on ? 1 : 0);
    sendMicroMuteEvent(medium->getAudioSource(), on);
}

// The flag is stored even when no active medium can take the event, so a later call with the same
// value sends nothing. Callers that give up the active medium must call this first, since the
// event carries that medium's audio source.
void MediaApplication::setAttenuation(bool on)
{
    MediumState* medium = getActiveMediumState();
    if (on != m_Attenuated) {
        m_Attenuated = on;
        if (medium && medium->getAudioSource() != 0) {
            const int8_t db = on ? ATTENUATION_DB : 0;
            log("audio <- atten(%d) = %d", medium->getAudioSource(), db);
            sendMediaEvent(
                QrnEventPtr(new AttenuationEvent(EV_ATTENUATION, static_cast<uint16_t>(medium->getAudioSource()), db)));
        }
    }
    // The end of a fast run is the return to normal play.
    if (!on && medium &&
        (medium->m_PlayState == PLAY_STATE_FAST_FORWARD || medium->m_PlayState == PLAY_STATE_REWIND)) {
        // This stands outside the change test above, so a repeated setAttenuation(false) still
        // ends a fast run: state 8 or 9 becomes 3 and is reported.
        medium->m_PlayState = PLAY_STATE_PLAYING;
        m_Player->sendPlaybackState();
    }
}

// The readiness event goes out when the last state and the power have both reported, in either
// order. The test is for equality, so a third bit in m_ReadyBits would keep the event from being
// sent.
void MediaApplication::setReady(uint32_t bit)
{
    MutexGuard guard(m_Mutex);
    m_ReadyBits |= bit;
    if (m_ReadyBits == (READY_LAST_STATE | READY_POWER)) {
        sendMediaEvent(QrnEventPtr(new QrnEvent(EV_READY)));
    }
}

// The steps react to changes, comparing the new values with the stored ones. The members may
// therefore be overwritten only at the end; stored earlier, no change would be seen.
void MediaApplication::setSystemPowerState(int32_t state, int32_t type)
{
    if (state != m_SystemPowerState || type != m_SystemPowerType) {
        log("New system power state is %d/%d", state, type);
    }
    // The flag stays set through the states in between and is cleared only by POWER_ON, so each
    // message is logged once per power cycle.
    if (state == POWER_DOWN && !m_PowerDownImminent) {
        log("Power Down has reached the point of no return, USB will be gone soon.");
        m_PowerDownImminent = true;
    } else if (state == POWER_ON && m_PowerDownImminent) {
        log("Power Up detected, USB is back online.");
        m_PowerDownImminent = false;
    }
    // The save is requested once, on leaving POWER_ON: 8 to 7 asks for it, a following 7 to 5 does
    // not, because the stored state is then 7. Clearing the ready bits makes both parts report
    // again before the next readiness event. It must come before setReady() below, or a bit set in
    // the same call would be lost.
    if (m_SystemPowerState == POWER_ON && state >= 3 && state <= 7) {
        m_Lsm->requestSave();
        m_ReadyBits = 0;
    }
    if (type == POWER_TYPE_REPORT && m_SystemPowerType != POWER_TYPE_REPORT) {
        m_Lsm->requestSaveAndReport();
    }
    if (type == POWER_TYPE_READY && m_SystemPowerType != POWER_TYPE_READY) {
        setReady(READY_POWER);
    }
    m_SystemPowerState = state;
    m_SystemPowerType = type;
}

void MediaApplication::setUsbPowerState(int32_t state)
{
    if (state != m_UsbPowerState) {
        log("New USB power state is %d", state);
    }
    const uint32_t now = Clock::getTickCounter();
    if (state == USB_POWER_UP && m_UsbPowerState != USB_POWER_UP) {
        m_UsbPowerUpTime = now;
        log("USB powerup at time %d", static_cast<int>(now));
    } else if (state != USB_POWER_UP && m_UsbPowerState == USB_POWER_UP) {
        // Media that went away just before were taken by the power down.
        for (int32_t device : {di_Usb1, di_Usb2}) {
            MediumState& medium = *getMediumState(device, 0);
            // removeMedia() sets the tag itself when the system state already tells of the power
            // down. This catches a medium whose removal was handled shortly before the USB power
            // state changed.
            if (!medium.m_EjectedInPowerDown && now - medium.m_EjectTime <= POWER_DOWN_EJECT_MS) {
                medium.m_EjectedInPowerDown = true;
                log("%s tagged as \"ejected due to power down\"", deviceName(device));
            }
        }
    }
    m_UsbPowerState = state;
}

// Overrules a source that reports a USB medium as new when it only lost power. Three things must
// hold: power is off or came back less than POWER_UP_GRACE_MS ago, the device is the same, and the
// medium was tagged as ejected by the power down. Other devices keep the answer of the source.
bool MediaApplication::isOldAfterPowerShortage(int32_t deviceId, const MediumState& medium, bool isNew)
{
    if ((deviceId != di_Usb1 && deviceId != di_Usb2) || !isNew) {
        return isNew;
    }
    const bool powerShort = m_UsbPowerState != USB_POWER_UP ||
                            Clock::getTickCounter() - m_UsbPowerUpTime < POWER_UP_GRACE_MS;
    const CommHandler::UsbPortInfo* port = m_CommHandler->getUsbPort(deviceId);
    // With no port entry there is nothing to compare, and the device counts as the same. Otherwise
    // the port's identifier must match the one processMedium() stored.
    const bool sameDevice = !port || medium.m_SameDevice || port->m_Identifier == medium.m_PortIdentifier;
    if (powerShort && sameDevice && medium.m_EjectedInPowerDown) {
        log("Treating %s as old after power shortage.\n", deviceName(deviceId));
        return false;
    }
    return isNew;
}

uint64_t MediaApplication::readHeapSize()
{
    const struct mallinfo2 info = ::mallinfo2();
    // The sum is what the allocator holds from the system, in its arena and in separately mapped
    // blocks. Freed memory it has not given back is included.
    return static_cast<uint64_t>(info.arena) + static_cast<uint64_t>(info.hblkhd);
}

// Between the thresholds the level climbs by one with each check; at the upper one it jumps to 4,
// and at or below the lower one it falls to 0. Without the network source the limits are 31 and 37
// MB: a steady 33 MB gives 1, 2, 3, 4 on successive checks, while 37 MB gives 4 at once.
void MediaApplication::checkHeapSize()
{
    const bool network = m_MediaBase->isDeviceAvailable(di_Net);
    const uint64_t low = network ? HEAP_LOW_NET : HEAP_LOW;
    const uint64_t high = network ? HEAP_HIGH_NET : HEAP_HIGH;
    const uint64_t heap = m_HeapSizeReader();
    uint32_t level = 0;
    if (heap >= high) {
        level = MAX_PRESSURE;
    } else if (heap > low) {
        level = m_PressureLevel < MAX_PRESSURE ? m_PressureLevel + 1 : MAX_PRESSURE;
    }
    const unsigned kbytes = static_cast<unsigned>(heap / 1024);
    // The old level is tested too, so that the return to 0 is broadcast once and the players can
    // resume. While pressure lasts, the command is repeated on every check, even at an unchanged
    // level.
    if (m_PressureLevel != 0 || level != 0) {
        logLevel(level == MAX_PRESSURE ? LOG_WARNING : LOG_NOTABLE, "HeapSize: %u kbytes (ce_VolatileMemoryPressure: %u)",
                 kbytes, level);
        ipc::RpcBuffer command(12);
        command.storeInt(c_ResourceControl);
        command.storeInt(0);
        command.storeInt(static_cast<int32_t>(level));
        broadcastCommand(command);
        m_PressureLevel = level;
        return;
    }
    // Without pressure: a line on the first check and every sixth.
    if (m_HeapLogCounter >= HEAP_QUIET_EVERY) {
        log("HeapSize: %u kbytes", kbytes);
        m_HeapLogCounter = 0;
    }
    ++m_HeapLogCounter;
}

}}}}
