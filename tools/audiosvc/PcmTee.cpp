/*
 * Feeds PCM blocks through a popen pipe to a shell command; a null m_Pipe means no command is
 * running and turns write() and stop() into no-ops.
 */
#include "tools/audiosvc/PcmTee.h"

#include <cerrno>
#include <csignal>
#include <cstring>

namespace qrn { namespace tools { namespace audiosvc {

PcmTee::~PcmTee()
{
    stop();
}

bool PcmTee::start(const std::string& command)
{
    // A command that ends must not end the service with it.
    std::signal(SIGPIPE, SIG_IGN);
    m_Command = command;
    m_Pipe = popen(command.c_str(), "w");
    if (!m_Pipe) {
        std::fprintf(stderr, "audiosvc: cannot start '%s': %s\n", command.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

void PcmTee::write(const void* data, uint32_t bytes)
{
    if (!m_Pipe) {
        return;
    }
    // Flushing each block passes it on at once and lets a broken pipe show here.
    if (std::fwrite(data, 1, bytes, m_Pipe) != bytes || std::fflush(m_Pipe) != 0) {
        std::fprintf(stderr, "audiosvc: '%s' takes no more PCM (%s); the WAV file goes on alone\n",
                     m_Command.c_str(), std::strerror(errno));
        stop();
    }
}

int PcmTee::stop()
{
    if (!m_Pipe) {
        return 0;
    }
    // Blocks until the command exits.
    const int status = pclose(m_Pipe);
    m_Pipe = nullptr;
    return status;
}

}}}
