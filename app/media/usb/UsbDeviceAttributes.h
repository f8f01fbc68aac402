// The USB service's description of one USB device, as its insertion and
// removal events (0x09300000, 0x09300001) carry it: UsbDeviceAttributesData
// is the record, UsbDeviceAttributes the holder that events and the
// application pass around. Copies of a holder share one record; reading a
// holder from a buffer gives it a fresh record and leaves the other holders
// of the old one as they were. The application's USB handling reads the
// port, the device type, the handle, the name and (for a Zune) the mount
// path; the others feed the port's diagnosis texts.
//
// Two sets of accessor names mean the same fields: the record's own
// (handle, portIndex, deviceType, name, mountPath, ...) and the application
// core's (getDeviceNumber, getText1..getText4, getClassByte, ...).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace service { namespace usb { namespace api {

struct UsbDeviceAttributesData {
    enum DeviceType : uint32_t {
        TYPE_APPLE = 1,
        TYPE_MASS_STORAGE = 3,
        // A Zune: the media player that the USB service mounts itself (MTP).
        TYPE_ZUNE = 4,
        TYPE_MTP = 4,
        TYPE_OTHER = 8,
        TYPE_UNKNOWN = 255,
    };
    enum Speed : uint32_t { SPEED_FULL = 0, SPEED_LOW = 1, SPEED_HIGH = 2, SPEED_NONE = 3 };

    uint16_t handle = 0;
    uint8_t field2 = 255;
    uint8_t portIndex = 255;
    uint8_t field4 = 255;
    uint8_t field5 = 0;
    uint8_t field6 = 0;
    uint32_t deviceType = 0;
    uint32_t speed = SPEED_NONE;
    uint16_t field9 = 0;
    uint16_t field10 = 0;
    std::string identity1;
    std::string name;
    std::string identity3;
    uint8_t field14 = 0;
    uint8_t deviceClass = 0;
    uint8_t field16 = 0;
    uint8_t field17 = 0;
    uint16_t version = 0;
    std::string mountPath;
    std::string text5;

    void write(qrn::common::ipc::RpcBuffer& buffer) const;
    // Past the end of a short record the fields read 0 and empty.
    void read(qrn::common::ipc::RpcBuffer& buffer);
};

class UsbDeviceAttributes {
public:
    static constexpr uint32_t EVENT_INSERTED = 0x09300000;
    static constexpr uint32_t EVENT_REMOVED = 0x09300001;

    // Sole owner of a new record with the defaults.
    UsbDeviceAttributes();

    const UsbDeviceAttributesData& data() const { return *m_Data; }
    UsbDeviceAttributesData& data() { return *m_Data; }
    // True when both holders share one record.
    bool shares(const UsbDeviceAttributes& other) const { return m_Data == other.m_Data; }

    uint16_t getHandle() const { return m_Data->handle; }
    uint8_t getPortIndex() const { return m_Data->portIndex; }
    uint32_t getDeviceType() const { return m_Data->deviceType; }
    uint32_t getSpeed() const { return m_Data->speed; }
    uint8_t getDeviceClass() const { return m_Data->deviceClass; }
    uint16_t getVersion() const { return m_Data->version; }
    const std::string& getName() const { return m_Data->name; }
    const std::string& getMountPath() const { return m_Data->mountPath; }

    // The application core's names of the same fields.
    uint16_t getDeviceNumber() const { return m_Data->handle; }
    uint8_t getClassByte() const { return m_Data->deviceClass; }
    const std::string& getText1() const { return m_Data->identity1; }
    const std::string& getText2() const { return m_Data->name; }
    const std::string& getText3() const { return m_Data->identity3; }
    const std::string& getText4() const { return m_Data->mountPath; }

    // MD5 of the three identity texts joined, 32 upper-case hex digits.
    std::string identityHash() const;
    // "full", "low", "high" or "unknown".
    std::string speedText() const;
    // The class byte as two lower-case hex digits.
    std::string classText() const;
    // The version word as "major.minor".
    std::string versionText() const;

    friend qrn::common::ipc::RpcBuffer& operator<<(qrn::common::ipc::RpcBuffer& buffer, const UsbDeviceAttributes& a);
    friend qrn::common::ipc::RpcBuffer& operator>>(qrn::common::ipc::RpcBuffer& buffer, UsbDeviceAttributes& a);

private:
    std::shared_ptr<UsbDeviceAttributesData> m_Data;
};

qrn::common::ipc::RpcBuffer& operator<<(qrn::common::ipc::RpcBuffer& buffer, const UsbDeviceAttributes& a);
qrn::common::ipc::RpcBuffer& operator>>(qrn::common::ipc::RpcBuffer& buffer, UsbDeviceAttributes& a);

}}}}
