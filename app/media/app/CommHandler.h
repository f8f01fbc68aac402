// The system-event handler: volume manager, USB service, external media
// control, power and coding events. The application starts it and asks it
// for the record of the USB device behind a port. This is its seam: no port
// holds a record until the handler is filled in; start is recorded.
#pragma once

#include <cstdint>
#include <string>

#include "app/media/app/CallRecorder.h"

namespace qrn { namespace halden2 { namespace media { namespace app {

class MediaApplication;

class CommHandler : public CallRecorder {
public:
    // What the handler knows of the USB device behind a port.
    struct UsbPort {
        int32_t m_Class = 0;
        std::string m_Identifier;
    };

    explicit CommHandler(MediaApplication* application) : m_Application(application) {}

    void start() { record("start"); }
    // The record of device 6 or 7; null when there is none.
    const UsbPort* getUsbPort(int32_t) const { return nullptr; }
    // Whether the device with that identifier was seen before; never yet.
    bool isKnownDevice(int32_t, const std::string&) const { return false; }
    // Ejects the device at a USB port through the USB service.
    void ejectUsbPort(int32_t deviceId) { record("ejectUsbPort(" + std::to_string(deviceId) + ")"); }
    MediaApplication* getApplication() const { return m_Application; }

private:
    MediaApplication* m_Application;
};

}}}}
