/*
 * Serialises the record of a USB device to and from an RpcBuffer and turns some of its fields into
 * short texts. The stream operators are the way in: they pass the buffer to the record's write and
 * read, which have to list the same fields in the same order because no field tag goes with the
 * values. The text methods only read the record that the holder points to.
 */
#include "app/media/usb/UsbDeviceAttributes.h"

#include <cassert>
#include <cstdio>

#include "common/utils/MD5.h"

namespace qrn { namespace service { namespace usb { namespace api {

using qrn::common::ipc::RpcBuffer;

namespace {

void put(RpcBuffer& b, uint32_t value) { b.storeInt(static_cast<int32_t>(value)); }

// Every integer travels as one int32; narrower fields keep their low bits.
template <class T>
void get(RpcBuffer& b, T& value)
{
    value = static_cast<T>(static_cast<uint32_t>(b.getInt()));
}

}

void UsbDeviceAttributesData::write(RpcBuffer& b) const
{
    put(b, handle);
    put(b, field2);
    put(b, portIndex);
    put(b, field4);
    put(b, field5);
    put(b, field6);
    put(b, deviceType);
    put(b, speed);
    put(b, field9);
    put(b, field10);
    b.storeString(identity1);
    b.storeString(name);
    b.storeString(identity3);
    put(b, field14);
    put(b, deviceClass);
    put(b, field16);
    put(b, field17);
    put(b, version);
    b.storeString(mountPath);
    b.storeString(text5);
}

void UsbDeviceAttributesData::read(RpcBuffer& b)
{
    get(b, handle);
    get(b, field2);
    get(b, portIndex);
    get(b, field4);
    get(b, field5);
    get(b, field6);
    get(b, deviceType);
    get(b, speed);
    get(b, field9);
    get(b, field10);
    identity1 = b.getString();
    name = b.getString();
    identity3 = b.getString();
    get(b, field14);
    get(b, deviceClass);
    get(b, field16);
    get(b, field17);
    get(b, version);
    mountPath = b.getString();
    text5 = b.getString();
}

UsbDeviceAttributes::UsbDeviceAttributes() : m_Data(std::make_shared<UsbDeviceAttributesData>()) {}

std::string UsbDeviceAttributes::identityHash() const
{
    return qrn::common::utils::MD5::hexDigest(m_Data->identity1 + m_Data->name + m_Data->identity3);
}

std::string UsbDeviceAttributes::speedText() const
{
    // Indexed by the Speed values 0 to 2. The speed is taken from the buffer unchecked, so the
    // bound test keeps SPEED_NONE (3) and larger values out of the table.
    static const char* const NAMES[] = {"full", "low", "high"};
    return m_Data->speed < 3 ? NAMES[m_Data->speed] : "unknown";
}

std::string UsbDeviceAttributes::classText() const
{
    // Two digits and the terminator fit because deviceClass is one byte: 8 gives "08", 255 gives
    // "ff".
    char text[4];
    std::snprintf(text, sizeof text, "%02x", m_Data->deviceClass);
    return text;
}

std::string UsbDeviceAttributes::versionText() const
{
    char text[16];
    // High byte, then low byte, each in decimal: 0x0205 gives "2.5".
    std::snprintf(text, sizeof text, "%d.%d", m_Data->version >> 8, m_Data->version & 0xFF);
    return text;
}

RpcBuffer& operator<<(RpcBuffer& buffer, const UsbDeviceAttributes& a)
{
    assert(a.m_Data);
    a.m_Data->write(buffer);
    return buffer;
}

RpcBuffer& operator>>(RpcBuffer& buffer, UsbDeviceAttributes& a)
{
    // Filled apart and swapped in after the read, since copies of this holder may still share the
    // old record.
    auto fresh = std::make_shared<UsbDeviceAttributesData>();
    fresh->read(buffer);
    a.m_Data = fresh;
    return buffer;
}

}}}}
