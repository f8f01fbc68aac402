// Hands the audio service's PCM to a command as well (run.sh's aplay, so
// that a person hears the unit): the command reads the raw blocks on its
// standard input. The audio service calls it from its PCM thread, after the
// block went to the WAV file. A command that cannot start or that ends is
// reported once and then left out: the WAV file goes on regardless.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qrn { namespace tools { namespace audiosvc {

class PcmTee {
public:
    PcmTee() = default;
    ~PcmTee();

    // Starts COMMAND through the shell, its standard input a pipe from us.
    bool start(const std::string& command);
    // Writes a block to the command; after a failed write nothing more.
    void write(const void* data, uint32_t bytes);
    // Closes the pipe and waits for the command; its exit status.
    int stop();

    PcmTee(const PcmTee&) = delete;
    PcmTee& operator=(const PcmTee&) = delete;

private:
    FILE* m_Pipe = nullptr;
    std::string m_Command;
};

}}}
