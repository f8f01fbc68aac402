// The system-event handler: takes the events of the unit's system services
// that concern the media process (volume manager mounts, USB service
// insertions and removals, external media control, diagnosis and coding,
// power states, network service, speech system) on the communication
// client's default delivery thread and turns each into an action of the
// application, under the application mutex for the whole event. It keeps
// one record per USB port naming the device attached there.
//
// The application owns and starts it; the application, the media base
// service and the engineering-menu notifier read the port records (holding
// the application mutex) through getUsbPort and getActiveUsbPort.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ipc/RpcBuffer.h"
#include "communication/IComReceive.h"
#include "communication/IEventSerializer.h"

namespace qrn { namespace service { namespace usb { namespace api {
class UsbDeviceAttributes;
}}}}

namespace qrn { namespace halden2 { namespace media { namespace app {

class MediaApplication;

class CommHandler : public qrn::communication::IEventSerializer, public qrn::communication::IComReceive {
public:
    enum UsbDeviceClass : uint32_t {
        udc_None = 0,
        udc_Disk = 1,
        udc_Apple = 2,
        udc_Zune = 3,
        udc_Other = 4,
    };

    // The device on one USB port.
    struct UsbPortInfo {
        UsbDeviceClass m_Kind = udc_None;
        // Text 2 of the device's attributes, handed to the USB task.
        std::string m_Name;
        // Binds the record to one device while the kind is not none.
        uint16_t m_DeviceNumber = 0;
        std::string m_Class;
        std::string m_Version;
        std::string m_Speed;
        // MD5 of texts 1 to 3 joined, 32 upper-case hex digits.
        std::string m_Identifier;
    };

    // Volume manager.
    static constexpr uint32_t EV_VM_ADD = 0x06000001;
    static constexpr uint32_t EV_VM_REMOVED = 0x06000002;
    static constexpr uint32_t EV_VM_ADD2 = 0x06000003;
    static constexpr uint32_t EV_VM_CHECKING = 0x06000004;
    static constexpr uint32_t EV_VM_FAILED = 0x06000005;
    // External media control: requests 0x06002000..0x0600200D, answers
    // at the same offset from 0x06003000.
    static constexpr uint32_t EV_COMM_FIRST = 0x06002000;
    static constexpr uint32_t EV_COMM_LAST = 0x0600200D;
    static constexpr uint32_t EV_COMM_ANSWER_BASE = 0x06003000;
    // Diagnosis.
    static constexpr uint32_t EV_DIAG_CODING = 0x080307B2;
    static constexpr uint32_t EV_DIAG_RESET = 0x080307B5;
    static constexpr uint32_t EV_DIAG_MEASURE = 0x080307C4;
    static constexpr uint32_t EV_DIAG_VEHICLE = 0x08030861;
    static constexpr uint32_t EV_DIAG_ADAPTION = 0x080308BC;
    // Power, network, USB, speech.
    static constexpr uint32_t EV_SYSTEM_POWER = 0x08100002;
    static constexpr uint32_t EV_USB_POWER = 0x08100008;
    static constexpr uint32_t EV_NET_MAC = 0x09200065;
    static constexpr uint32_t EV_NET_DEVICE = 0x09200067;
    static constexpr uint32_t EV_NET_PORTS = 0x0920008C;
    static constexpr uint32_t EV_USB_INSERTED = 0x09300000;
    static constexpr uint32_t EV_USB_REMOVED = 0x09300001;
    static constexpr uint32_t EV_SPEECH_SEND_DEVICES = 0x0E040002;
    static constexpr uint32_t EV_SPEECH_DOWNLOAD = 0x0E040003;
    static constexpr uint32_t EV_SPEECH_SEND_ACTIVE = 0x0E040006;
    static constexpr uint32_t EV_SPEECH_RESOLVE = 0x0E040008;
    static constexpr uint32_t EV_SPEECH_RESET_DONE = 0x0E04000B;
    // Sent at start, in this order.
    static constexpr uint32_t EV_START_VM = 0x06001000;
    static constexpr uint32_t EV_START_USB = 0x09380000;
    static constexpr uint32_t EV_START_NET = 0x09200066;
    // The room of a command to a device task.
    static constexpr uint32_t COMMAND_SIZE = 1024;

    // The 35 event ids the handler takes.
    static const std::vector<uint32_t>& eventIds();

    explicit CommHandler(MediaApplication* application);
    ~CommHandler() override;
    CommHandler(const CommHandler&) = delete;
    CommHandler& operator=(const CommHandler&) = delete;

    // Registers the deserializer and the receiver for the 35 ids, then
    // sends the three start events.
    void start();

    // Delivery thread. An id not taken or fields that do not read whole
    // give an empty holder (and a log line for the latter).
    qrn::communication::event::QrnEventPtr deserialize(qrn::common::ipc::RpcBuffer& buffer) override;
    void receiveEvent(qrn::communication::event::QrnEventPtr& event) override;
    // The event of the id at the buffer's position with its fields read;
    // empty for an id not taken or fields that do not read whole.
    static qrn::communication::event::QrnEventPtr decodeEvent(qrn::common::ipc::RpcBuffer& buffer);

    // The record of device 6 or 7; null for any other id. Callers hold the
    // application mutex.
    const UsbPortInfo* getUsbPort(int32_t deviceId) const;
    const UsbPortInfo* getActiveUsbPort() const;
    // Card slots as the volume manager mounted them; the disc always.
    bool isReadOnly(int32_t deviceId) const;
    // Whether the device with that identifier was seen before; never yet.
    bool isKnownDevice(int32_t, const std::string&) const { return false; }
    // Ejects the Apple or MTP device at a USB port through its task.
    void ejectUsbPort(int32_t deviceId);
    MediaApplication* getApplication() const { return m_Application; }

    static const char* toString(UsbDeviceClass kind);

private:
    // What an event concerns: the device and its port record or read-only flag.
    struct Target {
        int32_t deviceId = 0;
        UsbPortInfo* port = nullptr;
        bool* readOnly = nullptr;
    };
    Target findTarget(qrn::communication::event::QrnEvent& event);
    Target targetOfDevice(int32_t deviceId);
    UsbPortInfo* portOf(int32_t deviceId);

    void dispatch(uint32_t id, qrn::communication::event::QrnEvent& event, Target& target);
    void onVolumeManager(uint32_t id, qrn::communication::event::QrnEvent& event, Target& target);
    void vmAdd(uint32_t flags, const std::vector<std::string>& paths, Target& target);
    void vmRemoved(Target& target);
    void vmChecking(uint32_t flags, Target& target);
    void vmFailed(uint32_t flags, Target& target);
    void onUsbInserted(const qrn::service::usb::api::UsbDeviceAttributes& device, Target& target);
    void onUsbRemoved(const qrn::service::usb::api::UsbDeviceAttributes& device, Target& target);
    void claimPort(const qrn::service::usb::api::UsbDeviceAttributes& device, Target& target);
    static bool portMatches(const qrn::service::usb::api::UsbDeviceAttributes& device, const Target& target);
    void addPort(const qrn::service::usb::api::UsbDeviceAttributes& device, Target& target, UsbDeviceClass kind,
                 int32_t taskArgument);
    void removePort(Target& target, UsbDeviceClass kind);
    void ejectPort(int32_t deviceId, UsbPortInfo* port, UsbDeviceClass kind);
    static void fillPortInfo(const qrn::service::usb::api::UsbDeviceAttributes& device, UsbPortInfo& port);

    void onMediaControl(uint32_t id, qrn::communication::event::QrnEvent& event);
    void answer(uint32_t id, uint32_t value);
    uint32_t currentTrack();
    uint32_t capabilities();
    void sendSourceList();
    void sendCodec();
    void onDiagnosis(uint32_t id, qrn::communication::event::QrnEvent& event);
    void onSpeech(uint32_t id, qrn::communication::event::QrnEvent& event);
    void onNetwork(uint32_t id, qrn::communication::event::QrnEvent& event);

    // Sends a command to a device task one-way, when it fits its room.
    void sendCommand(int32_t deviceId, qrn::common::ipc::RpcBuffer& command);
    void sendEvent(qrn::communication::event::QrnEventPtr event);

    MediaApplication* m_Application;
    UsbPortInfo m_Port1;
    UsbPortInfo m_Port2;
    bool m_Card1ReadOnly;
    bool m_Card2ReadOnly;
    bool m_Registered;
};

}}}}
