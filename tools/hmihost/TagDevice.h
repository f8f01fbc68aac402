// hmihost's tag device: a FakeTask on a USB port whose medium 0 takes song
// tags, as a portable player on that port would: it reports itself with
// message 70 {0, 1}, answers 401 with nothing, reports message 71 {0, 0}
// after each 400 and answers 402 with {0, 0} (the group done at once).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tools/taskdouble/FakeTask.h"

namespace qrn { namespace tools {

class TagDevice {
public:
    // `device` is "usb1" or "usb2"; `onCommand` (id, hex of the bytes after
    // the id) sees every command, as with --trace.
    TagDevice(const std::string& device, std::function<void(int32_t id, const std::string& hex)> onCommand);
    // Reports the medium that takes tags; after the application connected.
    void announce();

private:
    std::unique_ptr<FakeTask> m_Task;
};

}}
