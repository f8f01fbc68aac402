#include "app/media/decoder/BoundedClose.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace qrn { namespace halden2 { namespace media { namespace decoder {

namespace {

// Shared between the caller and the helper, which may outlive the caller's
// wait.
struct CloseState {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
};

}

bool closeBounded(int fd, uint32_t timeoutMs, const CloseFunction& closeFunction)
{
    auto state = std::make_shared<CloseState>();
    CloseFunction doClose = closeFunction ? closeFunction : CloseFunction(::close);
    try {
        std::thread helper([state, doClose, fd]() {
            doClose(fd);
            std::lock_guard<std::mutex> lock(state->mutex);
            state->finished = true;
            state->done.notify_all();
        });
        helper.detach();
    } catch (const std::system_error&) {
        // No thread to spare: close here, unbounded, rather than leak the file.
        doClose(fd);
        return true;
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    return state->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&state]() { return state->finished; });
}

}}}}
