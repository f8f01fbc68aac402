// devtask's USB modes: "usb" runs a USB port's task on mounted partitions
// (image files on loop devices, or folders) or a Zune's folder, "apple"
// runs it with an Apple device played by the qrn-apple stand-in through
// the communication manager (qrn-commgr started for the run unless given).
#pragma once

#include <atomic>

namespace qrn { namespace tools { namespace devtask {

extern const char* const USB_USAGE;

// True when argv[1] names one of the USB modes.
bool isUsbMode(int argc, char** argv);
// Runs the mode; the exit status as devtask's.
int runUsb(int argc, char** argv, const std::atomic<bool>& stop);

}}}
