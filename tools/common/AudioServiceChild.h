// The audio-service stand-in "audiosvc" beside a tool, started as a child
// process that writes the PCM it receives into a WAV file. Tools that play
// through the decoder thread (netplay, hmihost) start one for their run; it
// ends with the tool, also when the tool is killed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/ipc/Object.h"

namespace qrn { namespace tools {

class AudioServiceChild {
public:
    // Starts "audiosvc --wav WAV [OPTIONS]" from the folder of `self` (the
    // tool's argv[0]) and waits until it serves its names.
    AudioServiceChild(const char* self, const std::string& wav, const std::vector<std::string>& options = {});
    // Ends the service (it closes the WAV file) and waits for it.
    ~AudioServiceChild();
    AudioServiceChild(const AudioServiceChild&) = delete;
    AudioServiceChild& operator=(const AudioServiceChild&) = delete;

    // The service's stereo PCM object, handed over to the caller (the
    // decoder thread unlinks it); null when the service did not start.
    qrn::common::ipc::Object* takeSink();

private:
    // True when the line the service prints once its names are its own comes
    // before its output ends.
    bool awaitReady();

    pid_t m_Pid = -1;
    int m_Output = -1;
    qrn::common::ipc::Object* m_Sink = nullptr;
};

}}
