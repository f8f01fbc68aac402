/*
 * Runs audiosvc as a child whose standard output comes back through a pipe. The constructor blocks
 * until the ready line and only then looks up the sink, which the destructor unlinks unless
 * takeSink() has handed it over.
 */
#include "tools/common/AudioServiceChild.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/ipc/Ipc.h"
#include "tools/common/ToolRun.h"

namespace qrn { namespace tools {

AudioServiceChild::AudioServiceChild(const char* self, const std::string& wav, const std::vector<std::string>& options)
{
    std::vector<std::string> args = {"--wav", wav};
    args.insert(args.end(), options.begin(), options.end());
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return;
    }
    m_Pid = startSibling(self, "audiosvc", args, -1, out[1], SiblingLife::EndsWithTool);
    ::close(out[1]);
    // With the parent's write end closed, the child's exit ends the pipe and awaitReady() returns
    // false instead of blocking.
    m_Output = out[0];
    if (m_Pid <= 0) {
        m_Pid = -1;
    } else if (!awaitReady()) {
        ::waitpid(m_Pid, nullptr, 0);
        // The child is already reaped, so the destructor must not signal this pid.
        m_Pid = -1;
    } else {
        m_Sink = qrn::common::ipc::getNamedObject("qrn.audio.svc.stereo.user");
    }
}

AudioServiceChild::~AudioServiceChild()
{
    qrn::common::ipc::unlinkObject(m_Sink);
    if (m_Pid > 0) {
        ::kill(m_Pid, SIGTERM);
        ::waitpid(m_Pid, nullptr, 0);
    }
    if (m_Output >= 0) {
        ::close(m_Output);
    }
}

qrn::common::ipc::Object* AudioServiceChild::takeSink()
{
    qrn::common::ipc::Object* sink = m_Sink;
    m_Sink = nullptr;
    return sink;
}

bool AudioServiceChild::awaitReady()
{
    std::string line;
    char c = 0;
    while (::read(m_Output, &c, 1) == 1) {
        if (c != '\n') {
            line += c;
        } else if (line.rfind("audiosvc: ready", 0) == 0) {
            // rfind() at position 0 compares only the start of the line.
            return true;
        } else {
            line.clear();
        }
    }
    return false;
}

}}
