/*
 * Links the media application to the services around it over the communication client: volume
 * manager, USB service, external media control, diagnosis, network and speech. An incoming record
 * is decoded by deserialize into a typed event; receiveEvent then takes the application's mutex,
 * works out which device the event concerns and lets dispatch pick the handler by id. Handlers
 * change the application's state, send commands to device tasks, answer with events or pass the
 * fields on to another handler. Volume manager and USB service both report on the same ports, so
 * the two port records and the cards' read-only marks are shared between their handlers. Events
 * arrive only after start has registered the handler.
 */
#include "app/media/app/CommHandler.h"

#include <cstdio>

#include "app/media/app/DeviceCommand.h"
#include "app/media/app/DeviceId.h"
#include "app/media/app/DiagHandler.h"
#include "app/media/app/MediaApplication.h"
#include "app/media/app/MediaBaseImpl.h"
#include "app/media/app/MediaPlayerImpl.h"
#include "app/media/app/MediumNames.h"
#include "app/media/app/NetworkDevice.h"
#include "app/media/app/NetworkHandler.h"
#include "app/media/app/SpeechHandler.h"
#include "app/media/usb/UsbDeviceAttributes.h"
#include "common/system/Mutex.h"
#include "common/utils/MountedMediaRoots.h"
#include "communication/ICommunicationClient.h"
#include "communication/QrnEventSerializer.h"
#include "communication/carcom/diagnosis/interfaces/DiagnosisEvents.h"
#include "communication/event/DecodeBudget.h"
#include "communication/event/QrnTemplateEvent.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

namespace ipc = qrn::common::ipc;
namespace diag = qrn::carcom::diagnosis::interfaces;
using qrn::common::system::MutexGuard;
using qrn::communication::event::QrnEvent;
using qrn::communication::event::QrnEventPtr;
using qrn::communication::event::QrnTemplateEvent;
using qrn::service::usb::api::UsbDeviceAttributes;

namespace {

// The template arguments are the fields of the record in order: getData1 is the first, getData2
// the second. Types and order have to agree with what the sender writes, or the fields read
// wrongly.
typedef QrnTemplateEvent<uint32_t, std::vector<std::string>> VolumeEvent;
// Used both ways: it brings the value of a set request in and carries the single number that
// answer sends out.
typedef QrnTemplateEvent<uint32_t> UintEvent;
// Shared by the two power events, of which dispatch reads different fields: the first two for
// system power, the fifth for USB power.
typedef QrnTemplateEvent<int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t> PowerEvent;
typedef QrnTemplateEvent<uint64_t, uint64_t> MacEvent;
typedef QrnTemplateEvent<uint16_t, std::string, int32_t, std::string, qrn::halden2::networking::api::NetworkDevice>
    NetDeviceEvent;
typedef QrnTemplateEvent<std::string, uint16_t, std::vector<uint16_t>, std::vector<uint16_t>, uint8_t, std::string>
    NetPortsEvent;
typedef QrnTemplateEvent<UsbDeviceAttributes> UsbEvent;
typedef QrnTemplateEvent<int32_t, int32_t, uint32_t, uint32_t> DownloadEvent;
typedef QrnTemplateEvent<int32_t, int32_t, std::vector<int64_t>> ResolveEvent;
// This type and CodecEvent are only sent, so makeEventFor has no case for them.
typedef QrnTemplateEvent<uint32_t, uint32_t, uint32_t> SourcesEvent;
typedef QrnTemplateEvent<int32_t, int32_t, int32_t, std::string> CodecEvent;

const int LOG_ROUTINE = 2;
const int LOG_FAULT = 5;
// No record holds more than this for one event.
const size_t DECODE_LIMIT = 1u << 20;

// The volume manager's slot numbers (low 16 bits of its flags).
const uint32_t SLOT_CARD1 = 1;
const uint32_t SLOT_DISC = 2;
const uint32_t SLOT_USB1 = 3;
const uint32_t SLOT_NET = 4;
// The second card and second USB port have the number of the first plus 0x100. The slot mask
// therefore has to keep 16 bits: cut to 8, 0x103 would become 3 and be taken for the first USB
// port.
const uint32_t SLOT_CARD2 = 0x101;
const uint32_t SLOT_USB2 = 0x103;
const uint32_t FLAG_READ_ONLY = 0x10000;
const uint32_t FLAG_CHECK = 0x40000;

// Values of getDeviceType. A value not listed here falls into the default cases of the USB
// handlers and leaves the port as it was.
const uint32_t USB_TYPE_APPLE = 1;
const uint32_t USB_TYPE_MASS_STORAGE = 3;
const uint32_t USB_TYPE_MTP = 4;
const uint32_t USB_TYPE_OTHER = 8;
const uint32_t USB_TYPE_UNKNOWN = 255;

// Indexed by the distance of the id from EV_COMM_FIRST. Entry 8 has no name because that id is not
// taken; dispatch keeps it away from onMediaControl, which prints the name unchecked.
const char* const COMM_NAMES[] = {"Comm -> Eject CD",       "Comm -> Get Track",        "Comm -> Get Time",
                                  "Comm -> Get Mode",       "Comm -> Set Track",        "Comm -> Set Time",
                                  "Comm -> Get Sources",    "Comm -> Set Mode",         nullptr,
                                  "Comm -> Get Total Time", "Comm -> Get Capabilities", "Comm -> Get Filename",
                                  "Comm -> Get Codec",      "Comm -> Get Tag"};

// Indexed by the UsbDeviceClass value in toString, so a new class needs its name at the matching
// place.
const char* const KIND_NAMES[] = {"none", "disk", "apple", "zune", "what?"};

const int32_t TYPE_CHECKING = 6;

// Tells by type alone whether a medium counts as playable: 4 to 9 and 14 to 17 do, while 3, 10 or
// 13 do not. The source list uses it for its playable bits, and vmRemoved to decide whether a
// card's medium is removed at once.
bool isPlayableReady(const MediumState& medium)
{
    const int32_t type = medium.getMediumType();
    return (type >= 4 && type <= 9) || (type >= 14 && type <= 17);
}

// E needs a constructor that takes the id alone; deserialize fills the fields afterwards.
template <class E>
QrnEventPtr makeEvent(uint32_t id)
{
    return QrnEventPtr(new E(id));
}

// The event type of each id taken, with default fields.
QrnEventPtr makeEventFor(uint32_t id)
{
    // Ids whose records carry fields need a case here. One that is merely listed in eventIds
    // becomes a plain QrnEvent, and the dynamic_cast in its handler then finds no fields to work
    // on.
    switch (id) {
    case CommHandler::EV_VM_ADD:
    case CommHandler::EV_VM_REMOVED:
    case CommHandler::EV_VM_ADD2:
    case CommHandler::EV_VM_CHECKING:
    case CommHandler::EV_VM_FAILED:
        return makeEvent<VolumeEvent>(id);
    case CommHandler::EV_COMM_FIRST + 4:
    case CommHandler::EV_COMM_FIRST + 5:
    case CommHandler::EV_COMM_FIRST + 7:
        return makeEvent<UintEvent>(id);
    case CommHandler::EV_DIAG_CODING:
        return makeEvent<diag::CodingInformationEvent>(id);
    case CommHandler::EV_DIAG_MEASURE:
        return makeEvent<diag::MeasurementRequestEvent>(id);
    case CommHandler::EV_DIAG_VEHICLE:
        return makeEvent<diag::VehicleConfigurationEvent>(id);
    case CommHandler::EV_DIAG_ADAPTION:
        return makeEvent<diag::AdaptionRequestEvent>(id);
    case CommHandler::EV_SYSTEM_POWER:
    case CommHandler::EV_USB_POWER:
        return makeEvent<PowerEvent>(id);
    case CommHandler::EV_NET_MAC:
        return makeEvent<MacEvent>(id);
    case CommHandler::EV_NET_DEVICE:
        return makeEvent<NetDeviceEvent>(id);
    case CommHandler::EV_NET_PORTS:
        return makeEvent<NetPortsEvent>(id);
    case CommHandler::EV_USB_INSERTED:
    case CommHandler::EV_USB_REMOVED:
        return makeEvent<UsbEvent>(id);
    case CommHandler::EV_SPEECH_DOWNLOAD:
        return makeEvent<DownloadEvent>(id);
    case CommHandler::EV_SPEECH_RESOLVE:
        return makeEvent<ResolveEvent>(id);
    default:
        break;
    }
    // What is left are requests without fields. An id outside the list gives a null pointer, which
    // decodeEvent passes on as a refusal.
    for (uint32_t taken : CommHandler::eventIds()) {
        if (taken == id) {
            return QrnEventPtr(new QrnEvent(id));
        }
    }
    return QrnEventPtr();
}

}

// The one list behind both registrations in start and the fallback in makeEventFor. An id that has
// a case there but is not listed here is never registered for, so its events would not be asked
// for.
const std::vector<uint32_t>& CommHandler::eventIds()
{
    // Built once, on the first call, and then shared by reference. The media control ids skip
    // 0x06002008.
    static const std::vector<uint32_t> ids = {
        EV_VM_ADD, EV_VM_REMOVED, EV_VM_ADD2, EV_VM_CHECKING, EV_VM_FAILED,
        0x06002000, 0x06002001, 0x06002002, 0x06002003, 0x06002004, 0x06002005, 0x06002006, 0x06002007,
        0x06002009, 0x0600200A, 0x0600200B, 0x0600200C, 0x0600200D,
        EV_DIAG_CODING, EV_DIAG_RESET, EV_DIAG_MEASURE, EV_DIAG_VEHICLE, EV_DIAG_ADAPTION,
        EV_SYSTEM_POWER, EV_USB_POWER, EV_NET_MAC, EV_NET_DEVICE, EV_NET_PORTS, EV_USB_INSERTED, EV_USB_REMOVED,
        EV_SPEECH_SEND_DEVICES, EV_SPEECH_DOWNLOAD, EV_SPEECH_SEND_ACTIVE, EV_SPEECH_RESOLVE, EV_SPEECH_RESET_DONE};
    return ids;
}

// Values past udc_Other get its name too, so the index stays inside the table.
const char* CommHandler::toString(UsbDeviceClass kind)
{
    return kind <= udc_Other ? KIND_NAMES[kind] : KIND_NAMES[udc_Other];
}

// Registers nothing yet. The application is kept as a plain pointer and has to outlive a started
// handler, because the destructor still asks it for the client.
CommHandler::CommHandler(MediaApplication* application)
    : m_Application(application), m_Card1ReadOnly(false), m_Card2ReadOnly(false), m_Registered(false)
{
}

// The registry and the client keep plain pointers: they let go before the
// handler does.
CommHandler::~CommHandler()
{
    // A handler that was never started touches neither registry. The observer goes first, so that
    // no event is delivered to it while the serializer is being taken away.
    if (m_Registered) {
        m_Application->getComClient()->unregisterObserver(this);
        qrn::communication::QrnEventSerializer::getInstance()->unregisterSerializer(this);
    }
}

// Call once the application's client exists. The serializer is registered before the observer, so
// that events can be decoded from the first delivery on, and the start events go out last, when
// whatever they set off can already be received.
void CommHandler::start()
{
    qrn::communication::QrnEventSerializer::getInstance()->registerSerializer(this, eventIds());
    m_Application->getComClient()->registerObserver(this, eventIds());
    m_Registered = true;
    for (uint32_t id : {EV_START_VM, EV_START_USB, EV_START_NET}) {
        sendEvent(QrnEventPtr(new QrnEvent(id)));
    }
}

// Reads one record, the id first and then the fields of that id's type. Gives null for an id not
// taken, for a record that ends early and for one that goes over the budget; a partly read event
// is never handed out.
QrnEventPtr CommHandler::decodeEvent(ipc::RpcBuffer& buffer)
{
    QrnEventPtr event = makeEventFor(static_cast<uint32_t>(buffer.getInt()));
    if (!event) {
        return event;
    }
    // Not passed to deserialize, so it has to be constructed before that call and stay in scope
    // through it to count what the event takes.
    qrn::communication::event::DecodeBudget budget(DECODE_LIMIT);
    event->deserialize(buffer);
    if (buffer.hasError() || budget.isExceeded()) {
        return QrnEventPtr();
    }
    return event;
}

// The serializer's entry point: decodeEvent plus a log line for each dropped record.
QrnEventPtr CommHandler::deserialize(ipc::RpcBuffer& buffer)
{
    // Only peeked at: decodeEvent reads the id again from the same place, and the log below needs
    // it after the buffer has moved on.
    const uint32_t id = static_cast<uint32_t>(buffer.peekInt());
    QrnEventPtr event = decodeEvent(buffer);
    if (!event) {
        m_Application->logLevel(LOG_FAULT, "CM -> $%08x dropped: not taken, or its fields do not read whole", id);
    }
    return event;
}

// The observer's entry point. Everything below dispatch runs with the application's mutex held,
// including commands to device tasks and the waiting call in sendCodec. A null holder, as left by
// a refused record, is ignored.
void CommHandler::receiveEvent(QrnEventPtr& holder)
{
    if (!holder) {
        return;
    }
    MutexGuard guard(m_Application->getMutex());
    Target target = findTarget(*holder);
    dispatch(holder->getEventId(), *holder, target);
}

// Null for a device that is not one of the two USB ports; the handlers use that to tell ports from
// cards, disc and network.
CommHandler::UsbPortInfo* CommHandler::portOf(int32_t deviceId)
{
    return deviceId == di_Usb1 ? &m_Port1 : deviceId == di_Usb2 ? &m_Port2 : nullptr;
}

// Removal resets only m_Kind; name, number, class, version and speed keep the values of the last
// device. Readers should therefore test m_Kind before they use the other fields.
const CommHandler::UsbPortInfo* CommHandler::getUsbPort(int32_t deviceId) const
{
    return deviceId == di_Usb1 ? &m_Port1 : deviceId == di_Usb2 ? &m_Port2 : nullptr;
}

// Null while the active device is not a USB port.
const CommHandler::UsbPortInfo* CommHandler::getActiveUsbPort() const
{
    return getUsbPort(m_Application->getActiveDevice());
}

// The disc is read-only by nature, the cards follow the last volume manager report, and every
// other device counts as writable.
bool CommHandler::isReadOnly(int32_t deviceId) const
{
    switch (deviceId) {
    case di_Card1:
        return m_Card1ReadOnly;
    case di_Card2:
        return m_Card2ReadOnly;
    case di_Disc:
        return true;
    default:
        return false;
    }
}

// Gathers what the handlers may change for a device. The port is set for the USB devices only and
// the read-only mark for the cards only; both point into this handler, so writing through the
// target changes its members.
CommHandler::Target CommHandler::targetOfDevice(int32_t deviceId)
{
    Target target;
    target.deviceId = deviceId;
    target.port = portOf(deviceId);
    target.readOnly = deviceId == di_Card1 ? &m_Card1ReadOnly : deviceId == di_Card2 ? &m_Card2ReadOnly : nullptr;
    return target;
}

// Finds the device from the slot of a volume event or the port index of a USB event. Flags
// 0x10101, for example, give slot 0x101 and so the second card, and the remaining bit 0x10000 is
// later read by vmAdd as read-only. Other events, slots and port indexes get an empty target.
CommHandler::Target CommHandler::findTarget(QrnEvent& event)
{
    if (auto* volume = dynamic_cast<VolumeEvent*>(&event)) {
        switch (volume->getData1() & 0xFFFF) {
        case SLOT_CARD1:
            return targetOfDevice(di_Card1);
        case SLOT_DISC:
            return targetOfDevice(di_Disc);
        case SLOT_USB1:
            return targetOfDevice(di_Usb1);
        case SLOT_NET:
            return targetOfDevice(di_Net);
        case SLOT_CARD2:
            return targetOfDevice(di_Card2);
        case SLOT_USB2:
            return targetOfDevice(di_Usb2);
        default:
            return Target();
        }
    }
    if (auto* usb = dynamic_cast<UsbEvent*>(&event)) {
        const uint8_t port = usb->getData1().getPortIndex();
        return port == 0 ? targetOfDevice(di_Usb1) : port == 1 ? targetOfDevice(di_Usb2) : Target();
    }
    return Target();
}

// Partly tests ranges, so it depends on the numeric order of the ids: a new id placed between
// EV_VM_ADD and EV_VM_FAILED, or among the speech ids, lands in that group's handler. Only volume
// and USB events use the target.
void CommHandler::dispatch(uint32_t id, QrnEvent& event, Target& target)
{
    if (id >= EV_VM_ADD && id <= EV_VM_FAILED) {
        onVolumeManager(id, event, target);
    } else if (id >= EV_COMM_FIRST && id <= EV_COMM_LAST && id != EV_COMM_FIRST + 8) {
        onMediaControl(id, event);
    } else if (id == EV_DIAG_CODING || id == EV_DIAG_RESET || id == EV_DIAG_MEASURE || id == EV_DIAG_VEHICLE ||
               id == EV_DIAG_ADAPTION) {
        onDiagnosis(id, event);
    } else if (id == EV_SYSTEM_POWER || id == EV_USB_POWER) {
        // The id alone does not prove the type, as an event may reach receiveEvent without having
        // come through makeEventFor. The casts here and in the handlers drop such an event.
        auto* power = dynamic_cast<PowerEvent*>(&event);
        if (!power) {
            return;
        }
        if (id == EV_SYSTEM_POWER) {
            m_Application->setSystemPowerState(power->getData1(), power->getData2());
        } else {
            m_Application->setUsbPowerState(power->getData5());
        }
    } else if (id == EV_NET_MAC || id == EV_NET_DEVICE || id == EV_NET_PORTS) {
        onNetwork(id, event);
    } else if (id == EV_USB_INSERTED || id == EV_USB_REMOVED) {
        auto* usb = dynamic_cast<UsbEvent*>(&event);
        if (!usb) {
            return;
        }
        if (id == EV_USB_INSERTED) {
            onUsbInserted(usb->getData1(), target);
        } else {
            onUsbRemoved(usb->getData1(), target);
        }
    } else if (id >= EV_SPEECH_SEND_DEVICES && id <= EV_SPEECH_RESET_DONE) {
        onSpeech(id, event);
    } else {
        m_Application->log("CM -> ?");
    }
}

// Volume manager.

void CommHandler::onVolumeManager(uint32_t id, QrnEvent& event, Target& target)
{
    auto* volume = dynamic_cast<VolumeEvent*>(&event);
    if (!volume) {
        return;
    }
    const uint32_t flags = volume->getData1();
    switch (id) {
    case EV_VM_ADD:
    case EV_VM_ADD2:
        vmAdd(flags, volume->getData2(), target);
        break;
    case EV_VM_REMOVED:
        vmRemoved(target);
        break;
    case EV_VM_CHECKING:
        vmChecking(flags, target);
        break;
    // EV_VM_FAILED, the one id of the volume events without a case of its own.
    default:
        vmFailed(flags, target);
        break;
    }
}

// Passes a mounted volume on to the device's task as c_MountPoints: flags, number of paths, then
// the paths.
void CommHandler::vmAdd(uint32_t flags, const std::vector<std::string>& paths, Target& target)
{
    if (m_Application->getDeviceConnection(target.deviceId)) {
        m_Application->log("VM -> Add %s (fl=$%x)", deviceName(target.deviceId), flags);
        // A port held by an Apple, Zune or other device ignores the mount, since that device is
        // not played as a disk. A free port becomes a disk port here, so the volume manager's
        // report may come before that of the USB service. Cards, disc and network have no port and
        // go straight on.
        if (!target.port || target.port->m_Kind == udc_None || target.port->m_Kind == udc_Disk) {
            if (target.port) {
                target.port->m_Kind = udc_Disk;
            }
            ipc::RpcBuffer command(COMMAND_SIZE);
            command.storeInt(c_MountPoints);
            command.storeInt(static_cast<int32_t>(flags));
            command.storeInt(static_cast<int32_t>(paths.size()));
            // Each path goes on as its checked real path, which the task
            // mounts; one refused path fails the whole mount.
            bool safe = true;
            for (const std::string& path : paths) {
                std::string accepted;
                // After the first refusal the remaining paths are no longer checked. What is
                // stored for them does not matter, because the command is rebuilt below.
                safe = safe && qrn::common::utils::MountedMediaRoots::normaliseMountPath(path, accepted);
                command.storeString(accepted);
            }
            // The size is tested here although sendCommand does so too: there the command would
            // just be dropped, and the task would hear nothing about this mount.
            if (!safe || command.getSize() > COMMAND_SIZE) {
                // Taken as a failed mount: the task learns of no path.
                m_Application->logLevel(LOG_FAULT, "VM -> Add %s: mount path refused", deviceName(target.deviceId));
                command.reset();
                command.storeInt(c_MountPoints);
                command.storeInt(static_cast<int32_t>(flags));
                // A count of 0 with no paths after it, the same form vmFailed sends for a USB
                // port.
                command.storeInt(0);
            }
            sendCommand(target.deviceId, command);
        }
    }
    // Done with or without a connection, so that isReadOnly follows the last report.
    if (target.readOnly) {
        *target.readOnly = (flags & FLAG_READ_ONLY) != 0;
    }
}

// Sends c_Eject for a card or for a port that holds a disk. For a USB disk the USB service reports
// the removal as well; whichever report comes first sets the port to udc_None, and the second then
// finds nothing to eject.
void CommHandler::vmRemoved(Target& target)
{
    if (m_Application->getDeviceConnection(target.deviceId)) {
        m_Application->log("VM -> Removed %s", deviceName(target.deviceId));
        const bool card = target.deviceId == di_Card1 || target.deviceId == di_Card2;
        if (card || (target.port && target.port->m_Kind == udc_Disk)) {
            ipc::RpcBuffer command(8);
            command.storeInt(c_Eject);
            command.storeInt(0);
            sendCommand(target.deviceId, command);
            if (target.port) {
                target.port->m_Kind = udc_None;
            }
        }
        // A card's medium that has not reached a playable type is removed right here. One of a
        // playable type is left alone by this method.
        if (card) {
            MediumState* medium = m_Application->getMediumState(target.deviceId, 0);
            if (medium && !isPlayableReady(*medium)) {
                m_Application->log("  (eject SD)");
                m_Application->removeMedia(target.deviceId);
            }
        }
    }
    if (target.readOnly) {
        *target.readOnly = false;
    }
}

// Needs only the medium, not a connection. It acts when the medium's type is 1 and the flags carry
// 0x40000; otherwise it just logs.
void CommHandler::vmChecking(uint32_t flags, Target& target)
{
    MediumState* medium = m_Application->getMediumState(target.deviceId, 0);
    if (!medium) {
        return;
    }
    m_Application->log("VM -> Checking %s", deviceName(target.deviceId));
    if (medium->getMediumType() == 1 && (flags & FLAG_CHECK) != 0) {
        m_Application->log("  (check medium)");
        m_Application->setMediumChecking(target.deviceId, *medium, true);
    }
}

// Takes one of three ways. The disc's task gets c_MountPoints with the flags and nothing more; a
// card gets no command, but its medium of type 2 is reset if the check flag is set; a USB port
// that is free or a disk gets the flags and a count of 0.
void CommHandler::vmFailed(uint32_t flags, Target& target)
{
    if (!m_Application->getDeviceConnection(target.deviceId)) {
        return;
    }
    m_Application->log("VM -> Failed %s", deviceName(target.deviceId));
    ipc::RpcBuffer command(16);
    command.storeInt(c_MountPoints);
    command.storeInt(static_cast<int32_t>(flags));
    if (target.deviceId == di_Disc) {
        sendCommand(target.deviceId, command);
    } else if (target.readOnly) {
        MediumState* medium = m_Application->getMediumState(target.deviceId, 0);
        if (medium && medium->getMediumType() == 2 && (flags & FLAG_CHECK) != 0) {
            m_Application->log("  (fail SD)");
            m_Application->setMediumType(target.deviceId, *medium, 0, true, TYPE_CHECKING);
        }
        *target.readOnly = false;
    } else if (target.port && (target.port->m_Kind == udc_None || target.port->m_Kind == udc_Disk)) {
        target.port->m_Kind = udc_Disk;
        command.storeInt(0);
        sendCommand(target.deviceId, command);
    }
}

// USB service.

void CommHandler::onUsbInserted(const UsbDeviceAttributes& device, Target& target)
{
    m_Application->log("USB_DEVICE type %d inserted at %s", static_cast<int>(device.getDeviceType()),
                       deviceName(target.deviceId));
    switch (device.getDeviceType()) {
    case USB_TYPE_APPLE:
    case USB_TYPE_MTP: {
        const bool apple = device.getDeviceType() == USB_TYPE_APPLE;
        // The task argument is 1 for Apple and 2 for MTP. addPort also claims the port, which is
        // why portMatches can be asked right after it.
        addPort(device, target, apple ? udc_Apple : udc_Zune, apple ? 1 : 2);
        if (portMatches(device, target)) {
            fillPortInfo(device, *target.port);
        }
        break;
    }
    case USB_TYPE_MASS_STORAGE:
        // No command to the task from here: the paths of a disk come from the volume manager, and
        // vmAdd sends them.
        claimPort(device, target);
        if (portMatches(device, target)) {
            m_Application->announceUsbDevice(target.deviceId, device.getDeviceNumber());
            target.port->m_Name = device.getText2();
            fillPortInfo(device, *target.port);
        }
        break;
    case USB_TYPE_OTHER:
    case USB_TYPE_UNKNOWN:
        claimPort(device, target);
        if (portMatches(device, target)) {
            // Nothing can be played from such a device, so the task is not told; only the medium's
            // state is changed.
            if (MediumState* medium = m_Application->getMediumState(target.deviceId, 0)) {
                m_Application->setMediumChecking(target.deviceId, *medium, true);
                m_Application->setMediumType(target.deviceId, *medium, 0, true, TYPE_CHECKING);
            }
        }
        break;
    default:
        break;
    }
}

// The device number has to match, so the removal of a device that never got the port does not
// eject the one that holds it.
void CommHandler::onUsbRemoved(const UsbDeviceAttributes& device, Target& target)
{
    m_Application->log("USB_DEVICE type %d removed at %s", static_cast<int>(device.getDeviceType()),
                       deviceName(target.deviceId));
    if (!portMatches(device, target)) {
        return;
    }
    switch (device.getDeviceType()) {
    case USB_TYPE_APPLE:
        removePort(target, udc_Apple);
        break;
    case USB_TYPE_MASS_STORAGE:
        removePort(target, udc_Disk);
        break;
    case USB_TYPE_MTP:
        removePort(target, udc_Zune);
        break;
    case USB_TYPE_OTHER:
    case USB_TYPE_UNKNOWN:
        // The task got no attach command for this device, so there is nothing to eject there. The
        // port is freed and the medium removed directly.
        target.port->m_Kind = udc_None;
        m_Application->removeMedia(target.deviceId);
        break;
    default:
        break;
    }
}

// Gives a free port to the device and notes its number, by which portMatches later recognises it.
// A port already taken keeps its holder. An unlisted type leaves before the number is written, so
// the port stays free.
void CommHandler::claimPort(const UsbDeviceAttributes& device, Target& target)
{
    if (!target.port || target.port->m_Kind != udc_None) {
        return;
    }
    switch (device.getDeviceType()) {
    case USB_TYPE_APPLE:
        target.port->m_Kind = udc_Apple;
        break;
    case USB_TYPE_MASS_STORAGE:
        target.port->m_Kind = udc_Disk;
        break;
    case USB_TYPE_MTP:
        target.port->m_Kind = udc_Zune;
        break;
    case USB_TYPE_OTHER:
    case USB_TYPE_UNKNOWN:
        target.port->m_Kind = udc_Other;
        break;
    default:
        return;
    }
    target.port->m_DeviceNumber = device.getDeviceNumber();
}

// The kind is tested first because the number of the last device remains after removal; by number
// alone a freed port could still match.
bool CommHandler::portMatches(const UsbDeviceAttributes& device, const Target& target)
{
    return target.port && target.port->m_Kind != udc_None && target.port->m_DeviceNumber == device.getDeviceNumber();
}

// Claims the port for an Apple or MTP device and sends the task c_UsbDeviceAttached: argument,
// name, then the device number for Apple or the mount path for MTP.
void CommHandler::addPort(const UsbDeviceAttributes& device, Target& target, UsbDeviceClass kind, int32_t taskArgument)
{
    m_Application->log("USB -> %s added on %s", toString(kind), deviceName(target.deviceId));
    if (!target.port) {
        return;
    }
    claimPort(device, target);
    if (target.port->m_Kind == udc_None || target.port->m_DeviceNumber != device.getDeviceNumber()) {
        return;
    }
    // Stored before the connection is looked up, so the port has its name even when there is no
    // task to tell.
    target.port->m_Name = device.getText2();
    if (!m_Application->getDeviceConnection(target.deviceId)) {
        return;
    }
    ipc::RpcBuffer command(COMMAND_SIZE);
    std::string mountPath;
    // Apple devices are reached by number and have no path to check.
    if (kind != udc_Apple && !qrn::common::utils::MountedMediaRoots::normaliseMountPath(device.getText4(), mountPath)) {
        // Taken as a failed mount: the port shows a device with nothing to play.
        m_Application->logLevel(LOG_FAULT, "USB -> %s on %s: mount path refused", toString(kind),
                                deviceName(target.deviceId));
        command.storeInt(c_MountPoints);
        command.storeInt(0);
        command.storeInt(0);
        sendCommand(target.deviceId, command);
        return;
    }
    command.storeInt(c_UsbDeviceAttached);
    command.storeInt(taskArgument);
    command.storeString(device.getText2());
    if (kind == udc_Apple) {
        command.storeInt(device.getDeviceNumber());
    } else {
        command.storeString(mountPath);
    }
    sendCommand(target.deviceId, command);
}

void CommHandler::removePort(Target& target, UsbDeviceClass kind)
{
    m_Application->log("USB -> %s removed on %s", toString(kind), deviceName(target.deviceId));
    ejectPort(target.deviceId, target.port, kind);
}

// Ejects whatever the port holds. Passing the port's own kind makes the kind test in ejectPort
// succeed; a free port or another device is left alone.
void CommHandler::ejectUsbPort(int32_t deviceId)
{
    UsbPortInfo* port = portOf(deviceId);
    if (port && port->m_Kind != udc_None) {
        ejectPort(deviceId, port, port->m_Kind);
    }
}

// Tells the task to eject and frees the port. The kind has to be the one the port holds, and
// without a connection nothing is changed.
void CommHandler::ejectPort(int32_t deviceId, UsbPortInfo* port, UsbDeviceClass kind)
{
    if (!m_Application->getDeviceConnection(deviceId) || !port || port->m_Kind != kind) {
        return;
    }
    ipc::RpcBuffer command(16);
    command.storeInt(c_Eject);
    command.storeInt(0);
    sendCommand(deviceId, command);
    port->m_Kind = udc_None;
}

// Turns the device's numbers into text. The class is two hex digits, so 8 gives "08"; the version
// is its high byte and low byte, each in decimal, so 0x0200 gives "2.0".
void CommHandler::fillPortInfo(const UsbDeviceAttributes& device, UsbPortInfo& port)
{
    char text[33];
    std::snprintf(text, sizeof text, "%02x", device.getClassByte());
    port.m_Class = text;
    std::snprintf(text, sizeof text, "%d.%d", device.getVersion() >> 8, device.getVersion() & 0xFF);
    port.m_Version = text;
    port.m_Speed = device.speedText();
    port.m_Identifier = device.identityHash();
}

// External media control.

void CommHandler::onMediaControl(uint32_t id, QrnEvent& event)
{
    const uint32_t offset = id - EV_COMM_FIRST;
    m_Application->log("%s", COMM_NAMES[offset]);
    // May be null. The requests for time, mode and total time then still get an answer, namely 0.
    MediumState* medium = m_Application->getActiveMediumState();
    auto* value = dynamic_cast<UintEvent*>(&event);
    switch (offset) {
    case 0:
        m_Application->ejectDisc();
        break;
    case 1:
        answer(id, currentTrack());
        break;
    case 2:
        answer(id, medium ? static_cast<uint32_t>(medium->m_Position) : 0);
        break;
    case 3:
        answer(id, medium ? static_cast<uint32_t>(medium->m_PlayMode) : 0);
        break;
    case 4:
    case 5:
    case 7:
        // Only the three set requests need a value. The get requests are plain events for which
        // the cast gives null, so the test cannot stand before the switch.
        if (!value) {
            return;
        }
        if (offset == 4) {
            m_Application->setTrackNumber(static_cast<int32_t>(value->getData1()));
        } else if (offset == 5) {
            m_Application->setTrackTime(static_cast<int32_t>(value->getData1()));
        } else {
            m_Application->setPlayMode(static_cast<int32_t>(value->getData1()));
        }
        break;
    case 6:
        sendSourceList();
        break;
    case 9:
        answer(id, medium ? static_cast<uint32_t>(medium->m_TrackLength) : 0);
        break;
    case 10:
        answer(id, capabilities());
        break;
    case 11:
        // No answer is sent from this handler for the file name, nor for the tag below: the
        // request goes to the player and the result is not used here.
        m_Application->getPlayer().getTrackFilename();
        break;
    case 12:
        sendCodec();
        break;
    default:
        m_Application->getPlayer().getTrackTag();
        break;
    }
}

// An answer's id has the same distance from EV_COMM_ANSWER_BASE as the request's from
// EV_COMM_FIRST: request 9 is answered by base + 9. The source list and codec keep to this with +
// 6 and + 12.
void CommHandler::answer(uint32_t id, uint32_t value)
{
    sendEvent(QrnEventPtr(new UintEvent(id - EV_COMM_FIRST + EV_COMM_ANSWER_BASE, value)));
}

// 0 stands for no active medium and for an entry that entryIdToTrack cannot turn into a track.
uint32_t CommHandler::currentTrack()
{
    const MediumState* medium = m_Application->getActiveMediumState();
    int32_t track = 0;
    if (!medium || !medium->entryIdToTrack(medium->m_EntryId, track)) {
        return 0;
    }
    return static_cast<uint32_t>(track);
}

// Builds the answer word from independent tests, two of which set two bits at once (0x009 and
// 0x1800). A medium of type 4 with a name and modes, all other tests failing, gives 0x100 + 0x080
// + 0x020 = 0x1A0. Without a medium the word is 0.
uint32_t CommHandler::capabilities()
{
    const MediumState* medium = m_Application->getActiveMediumState();
    if (!medium) {
        return 0;
    }
    const int32_t type = medium->m_MediumType;
    uint32_t word = 0;
    word |= medium->featureAvailable1() ? 0x002 : 0;
    word |= medium->getHmiSubType() != 0 ? 0x009 : 0;
    word |= medium->isFileMediumType() ? 0x400 : 0;
    word |= medium->featureAvailable2() ? 0x040 : 0;
    word |= !medium->m_Name.empty() ? 0x080 : 0;
    word |= (type == 4 || type == 6 || type == 7 || type == 17) ? 0x100 : 0;
    word |= medium->hasModes() ? 0x020 : 0;
    word |= medium->featureAvailable4() ? 0x1800 : 0;
    word |= medium->featureAvailable8() ? 0x010 : 0;
    word |= medium->getHmiSubType2() != 0 ? 0x004 : 0;
    return word;
}

// Answers with three words in which bit n stands for device id n: available, playable and active.
// A device that is not available is skipped before its medium is looked at, so the playable bits
// are a subset of the available ones.
void CommHandler::sendSourceList()
{
    // Every id listed here is used as a shift count on 32 bits and so has to stay below 32.
    static const int32_t SOURCES[] = {di_Disc, di_Aux, di_Card1, di_Card2, di_Bluetooth, di_Usb1, di_Usb2, di_Net};
    uint32_t available = 0;
    uint32_t playable = 0;
    for (int32_t id : SOURCES) {
        if (!m_Application->getMediaBase().isDeviceAvailable(id)) {
            continue;
        }
        available |= 1u << id;
        const MediumState* medium = m_Application->getMediumState(id, 0);
        if (medium && isPlayableReady(*medium)) {
            playable |= 1u << id;
        }
    }
    const int32_t active = m_Application->getActiveDevice();
    // Shifting by a negative count or by 32 and more is undefined, hence the range test. Device 5
    // gives 0x20; an id outside 1 to 31 gives 0, meaning no active source.
    const uint32_t activeBit = active > 0 && active < 32 ? 1u << active : 0;
    sendEvent(QrnEventPtr(new SourcesEvent(EV_COMM_ANSWER_BASE + 6, available, playable, activeBit)));
}

// Asks the active device's task and waits for its reply: three numbers, then a text. An answer
// goes out in any case; without a connection it holds zeros and "NULL".
void CommHandler::sendCodec()
{
    int32_t values[3] = {0, 0, 0};
    std::string text = "NULL";
    if (DeviceConnection* connection = m_Application->getActiveDeviceConnection()) {
        ipc::RpcBuffer command(128);
        command.storeInt(c_QueryPlayerDiagnosis);
        command.storeInt(m_Application->getActiveMedium());
        ipc::RpcBuffer reply;
        connection->call(command, reply);
        for (int32_t& value : values) {
            value = reply.getInt();
        }
        const std::string got = reply.getString();
        // The error state is asked after all four reads, so the text replaces "NULL" only if the
        // whole reply could be read.
        if (!reply.hasError()) {
            text = got;
        }
    }
    sendEvent(QrnEventPtr(new CodecEvent(EV_COMM_ANSWER_BASE + 12, values[0], values[1], values[2], text)));
}

// Diagnosis, speech and network: handed on.

void CommHandler::onDiagnosis(uint32_t id, QrnEvent& event)
{
    DiagHandler& diagnosis = m_Application->getDiagHandler();
    switch (id) {
    case EV_DIAG_CODING:
        m_Application->log("Diag -> Coding Req");
        if (auto* coding = dynamic_cast<diag::CodingInformationEvent*>(&event)) {
            diagnosis.onCodingInformation(coding->getData1());
        }
        break;
    case EV_DIAG_RESET:
        m_Application->log("Diag -> Reset");
        diagnosis.resetMecha();
        break;
    case EV_DIAG_MEASURE:
        m_Application->log("Diag -> Measure Req");
        if (auto* request = dynamic_cast<diag::MeasurementRequestEvent*>(&event)) {
            diagnosis.onMeasurementRequest(request->getData1());
        }
        break;
    case EV_DIAG_VEHICLE:
        m_Application->log("Diag -> Vehic Conf");
        if (auto* configuration = dynamic_cast<diag::VehicleConfigurationEvent*>(&event)) {
            diagnosis.onVehicleConfiguration(configuration->getData1());
        }
        break;
    default:
        m_Application->log("Diag -> Adaption Req");
        if (auto* adaption = dynamic_cast<diag::AdaptionRequestEvent*>(&event)) {
            diagnosis.onAdaptionRequest(adaption->getData1());
        }
        break;
    }
}

// The default is reached by an id inside the range dispatch tests that has no case here.
void CommHandler::onSpeech(uint32_t id, QrnEvent& event)
{
    SpeechHandler& speech = m_Application->getSpeechHandler();
    switch (id) {
    case EV_SPEECH_SEND_DEVICES:
        m_Application->log("Speech -> Send Dev");
        speech.sendDevices();
        break;
    case EV_SPEECH_DOWNLOAD:
        m_Application->log("Speech -> Download");
        if (auto* download = dynamic_cast<DownloadEvent*>(&event)) {
            speech.download(download->getData1(), download->getData2(), download->getData3(), download->getData4());
        }
        break;
    case EV_SPEECH_SEND_ACTIVE:
        m_Application->log("Speech -> Send Active");
        speech.sendActiveMedium();
        break;
    case EV_SPEECH_RESOLVE:
        m_Application->log("Speech -> Resolve");
        if (auto* resolve = dynamic_cast<ResolveEvent*>(&event)) {
            speech.resolve(resolve->getData1(), resolve->getData2(), resolve->getData3());
        }
        break;
    case EV_SPEECH_RESET_DONE:
        m_Application->log("Speech -> FactoryReset done");
        speech.factoryResetDone();
        break;
    default:
        m_Application->log("CM -> ?");
        break;
    }
}

// Chooses by the type of the event and not by its id, which serves only for the log. Of the MAC
// event just the first value is passed on; numeric flags become bool by comparison with 0.
void CommHandler::onNetwork(uint32_t id, QrnEvent& event)
{
    NetworkHandler& network = m_Application->getNetworkHandler();
    if (auto* mac = dynamic_cast<MacEvent*>(&event)) {
        network.macResponse(mac->getData1());
    } else if (auto* device = dynamic_cast<NetDeviceEvent*>(&event)) {
        network.updateNetworkDevice(device->getData5().interfaceKind, device->getData3() != 0, device->getData4());
    } else if (auto* ports = dynamic_cast<NetPortsEvent*>(&event)) {
        network.updateNetworkPorts(ports->getData1(), ports->getData2(), ports->getData3(), ports->getData4(),
                                   ports->getData5() != 0, ports->getData6());
    } else {
        m_Application->logLevel(LOG_ROUTINE, "CM -> $%08x of another type dropped", id);
    }
}

// The way commands to device tasks go out from this handler, one-way and without a result. Without
// a connection the command is dropped silently; one larger than COMMAND_SIZE is logged and not
// sent, so the task does not get part of a command.
void CommHandler::sendCommand(int32_t deviceId, ipc::RpcBuffer& command)
{
    DeviceConnection* connection = m_Application->getDeviceConnection(deviceId);
    if (!connection) {
        return;
    }
    if (command.getSize() > COMMAND_SIZE) {
        m_Application->logLevel(LOG_FAULT, "  %s: command of %u bytes not sent", deviceName(deviceId),
                                static_cast<unsigned>(command.getSize()));
        return;
    }
    connection->send(command);
}

void CommHandler::sendEvent(QrnEventPtr event)
{
    m_Application->getComClient()->send(event);
}

}}}}
