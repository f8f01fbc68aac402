// `devtask bt`: the Bluetooth task in-process against the Bluetooth service
// stand-in (qrn-btsvc) on a communication manager (qrn-commgr, started for
// the run unless one is given), with the application's side of the task's
// connection as for the other devices. After the first Inserted message it
// runs the steps, or the default run: list 0, play, call 100 0 1, skip 1,
// stop; at the end it disconnects the phone and waits for Ejected.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace qrn { namespace tools { namespace devtask {

struct BluetoothOptions {
    // Empty: a manager of the run's own.
    std::string commgr;
    // qrn-btsvc's options, as one text.
    std::string peer;
    std::vector<std::string> steps;
};

// The exit status of the run (StepRunner's codes; 1 when a stand-in did not start).
int runBluetooth(const char* self, const BluetoothOptions& options, const std::atomic<bool>& stop);

}}}
