/*
 * Turns frames into bytes on a Unix stream socket and back. Wire works on a bare descriptor: a
 * write encodes header and payload into one buffer, a read takes the header and then the payload
 * length it announces. FrameReader keeps a buffer between calls, in which m_Start to m_End marks
 * the bytes not yet taken; take() cuts whole frames from its front, while fill() and readNow()
 * append what the socket delivers. Both sides check the payload limit, the readers before they
 * size memory by a length the peer sent.
 */
#include "common/ipc/Wire.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/ipc/Kernel.h"

namespace qrn { namespace common { namespace ipc { namespace detail {

namespace {
// Sets a socket time-out of `timeoutMs` (0xFFFFFFFF: none) for `option`.
void setTimeout(int fd, int option, uint32_t timeoutMs)
{
    timeval tv{};
    if (timeoutMs != Wire::kAnyLength) {
        tv.tv_sec = timeoutMs / 1000;
        // 2500 ms becomes 2 s and 500000 microseconds.
        tv.tv_usec = static_cast<suseconds_t>(timeoutMs % 1000) * 1000;
        // A zero timeval means "no time-out" to the socket, so a wait of 0 ms is set as one
        // microsecond.
        if (timeoutMs == 0) {
            tv.tv_usec = 1;
        }
    }
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

bool writeAll(int fd, const void* data, size_t length)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        // send() may take only part of the data, so the loop goes on behind what was taken.
        ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // An expired send time-out ends here too, and part of the frame may already be on its
            // way.
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

using Clock = std::chrono::steady_clock;

// Waits in poll (not in a blocking recv: a thread sleeping in recv is also
// woken each time the peer reads what this socket wrote, the socket's
// write-space wake-up) until the socket has input; false once the deadline
// passed. Without a time-out (kAnyLength) it waits for good.
bool waitForInput(int fd, uint32_t timeoutMs, Clock::time_point deadline)
{
    for (;;) {
        int wait = -1;
        if (timeoutMs != Wire::kAnyLength) {
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return false;
            }
            // Rounded up: 300 microseconds left wait 1 ms, where 0 would make poll return at once
            // and the loop spin until the deadline.
            wait = static_cast<int>((left + 999) / 1000);
        }
        pollfd pfd{fd, POLLIN, 0};
        int r = ::poll(&pfd, 1, wait);
        if (r > 0) {
            return true;
        }
        // After a signal the loop works out the remaining time again, so interruptions don't
        // extend the wait.
        if (r == 0 || errno != EINTR) {
            return false;
        }
    }
}

// Reads exactly `length` bytes before the time-out (kAnyLength: none).
bool readAll(int fd, void* data, size_t length, uint32_t timeoutMs)
{
    // One deadline covers all pieces of this read, however many recv calls they take.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t* p = static_cast<uint8_t*>(data);
    while (length > 0) {
        if (timeoutMs != Wire::kAnyLength && !waitForInput(fd, timeoutMs, deadline)) {
            return false;
        }
        ssize_t n = ::recv(fd, p, length, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero is the end of the stream; bytes already read of an incomplete piece are not handed
        // back.
        if (n <= 0) {
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}
}

Frame Wire::make(uint16_t type, uint32_t id, uint32_t arg, const void* data, uint32_t length)
{
    // header.length stays 0 here; encode() fills it in from the payload's size.
    Frame f;
    f.header.type = type;
    f.header.id = id;
    f.header.arg = arg;
    if (data && length) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        f.payload.assign(p, p + length);
    }
    return f;
}

void Wire::keepForReuse(std::vector<Frame>& frames)
{
    if (frames.size() > kKeptFrames) {
        frames.resize(kKeptFrames);
    }
    for (Frame& frame : frames) {
        if (frame.payload.capacity() > kKeptBytes) {
            // Swapping with an empty vector gives the memory back, which clear() would not do.
            std::vector<uint8_t>().swap(frame.payload);
        }
    }
}

void Wire::keepForReuse(std::vector<uint8_t>& bytes)
{
    if (bytes.capacity() > kKeptBytes) {
        std::vector<uint8_t>().swap(bytes);
    }
    bytes.clear();
}

bool Wire::encode(const Frame& frame, std::vector<uint8_t>& bytes)
{
    if (frame.payload.size() > kMaxPayload) {
        return false;
    }
    // The length is set in a copy, so whatever the caller's header holds there is ignored.
    FrameHeader h = frame.header;
    h.length = static_cast<uint32_t>(frame.payload.size());
    // Appending behind the existing bytes lets several frames share one buffer.
    size_t at = bytes.size();
    bytes.resize(at + sizeof h + h.length);
    std::memcpy(bytes.data() + at, &h, sizeof h);
    if (h.length) {
        std::memcpy(bytes.data() + at + sizeof h, frame.payload.data(), h.length);
    }
    return true;
}

bool Wire::write(int fd, const Frame& frame)
{
    // One buffer, one system call.
    std::vector<uint8_t> bytes;
    if (!encode(frame, bytes)) {
        Kernel::logger() << logging::LogLevel::ERROR << "IPC: message of " << frame.payload.size()
                         << " bytes is too long for another process";
        return false;
    }
    return writeAll(fd, bytes.data(), bytes.size());
}

bool Wire::read(int fd, Frame& frame, uint32_t timeoutMs)
{
    if (!readAll(fd, &frame.header, sizeof frame.header, timeoutMs)) {
        return false;
    }
    // Checked before the resize, because the 32-bit length comes from the peer and could ask for
    // almost 4 GiB.
    if (frame.header.length > kMaxPayload) {
        Kernel::logger() << logging::LogLevel::ERROR << "IPC: refusing a frame of " << frame.header.length
                         << " bytes from another process";
        return false;
    }
    frame.payload.resize(frame.header.length);
    return frame.header.length == 0 || readAll(fd, frame.payload.data(), frame.header.length, timeoutMs);
}

// Moves the unread bytes to the front and leaves at least 4096 bytes free behind them. With
// m_Start 100 and m_End 300, the 200 bytes move to offset 0 and m_End becomes 200. This
// invalidates pointers into the buffer.
void FrameReader::makeRoom()
{
    if (m_Start > 0) {
        // Keep the unread bytes at the front.
        std::memmove(m_Buffer.data(), m_Buffer.data() + m_Start, m_End - m_Start);
        m_End -= m_Start;
        m_Start = 0;
    }
    if (m_Buffer.size() - m_End < 4096) {
        m_Buffer.resize(m_Buffer.size() < 65536 ? 65536 : m_Buffer.size() * 2);
    }
}

// True means that some bytes arrived, not that a frame is complete; read() therefore alternates
// between take() and this.
bool FrameReader::fill(uint32_t timeoutMs)
{
    makeRoom();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (m_Drained && timeoutMs != 0) {
        // The last read emptied the socket: a read now would most likely
        // find nothing (a call's answer, say, is still on its way), so the
        // wait comes first.
        m_Drained = false;
        if (!waitForInput(m_Fd, timeoutMs, deadline)) {
            return false;   // time-out
        }
    }
    for (;;) {
        size_t room = m_Buffer.size() - m_End;
        // The receive itself never blocks; waiting is left to waitForInput(), which knows the
        // deadline.
        ssize_t n = ::recv(m_Fd, m_Buffer.data() + m_End, room, MSG_DONTWAIT);
        if (n > 0) {
            m_End += static_cast<size_t>(n);
            // Less than the room offered means the socket had no more; a full read suggests that
            // more is waiting.
            m_Drained = static_cast<size_t>(n) < room;
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            return false;   // end of stream or error
        }
        // With a time-out of 0 this fails at once, so the call makes a single attempt to receive.
        if (!waitForInput(m_Fd, timeoutMs, deadline)) {
            return false;   // time-out
        }
    }
}

int FrameReader::take(Frame& frame)
{
    size_t have = m_End - m_Start;
    if (have < sizeof(FrameHeader)) {
        return 0;
    }
    // Copied rather than cast, since a frame can start at any offset in the buffer. The header is
    // overwritten even when the result is 0.
    std::memcpy(&frame.header, m_Buffer.data() + m_Start, sizeof(FrameHeader));
    if (frame.header.length > Wire::kMaxPayload) {
        Kernel::logger() << logging::LogLevel::ERROR << "IPC: refusing a frame of " << frame.header.length
                         << " bytes from another process";
        // m_Start does not move, so the refused header stays in front and later calls refuse it
        // again.
        return -1;
    }
    size_t whole = sizeof(FrameHeader) + frame.header.length;
    if (have >= whole) {
        const uint8_t* p = m_Buffer.data() + m_Start + sizeof(FrameHeader);
        frame.payload.assign(p, p + frame.header.length);
        m_Start += whole;
        return 1;
    }
    // Grows the buffer for a frame larger than it: a payload of 100000 bytes makes `whole` 100024
    // and the buffer 104120. Once makeRoom() has moved the start of the frame to the front, the
    // rest fits.
    if (m_Buffer.size() < whole + 4096) {
        m_Buffer.resize(whole + 4096);
    }
    return 0;
}

bool FrameReader::read(Frame& frame, uint32_t timeoutMs)
{
    for (;;) {
        // Buffered frames come first, so several that arrived together cost no further system
        // call.
        int taken = take(frame);
        if (taken != 0) {
            return taken > 0;
        }
        if (!fill(timeoutMs)) {
            return false;
        }
    }
}

int FrameReader::readNow(Frame& frame)
{
    for (;;) {
        int taken = take(frame);
        if (taken != 0) {
            return taken;
        }
        if (m_Emptied) {
            // The last read left nothing in the socket: what came since
            // wakes a waiter, who reads it.
            m_Emptied = false;
            // The flag holds for one call only; the next one asks the socket again.
            return 0;
        }
        makeRoom();
        size_t room = m_Buffer.size() - m_End;
        ssize_t n = ::recv(m_Fd, m_Buffer.data() + m_End, room, MSG_DONTWAIT);
        if (n > 0) {
            m_End += static_cast<size_t>(n);
            m_Emptied = static_cast<size_t>(n) < room;
            // Also tells a later fill() to wait before it receives.
            m_Drained = m_Emptied;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return 0;
        } else {
            return -1;
        }
    }
}

bool FrameReader::write(const Frame& frame, uint32_t timeoutMs)
{
    // The option stays set on the socket, so the system call is needed only when the value
    // changes.
    if (timeoutMs != m_SendTimeout) {
        setTimeout(m_Fd, SO_SNDTIMEO, timeoutMs);
        m_SendTimeout = timeoutMs;
    }
    return Wire::write(m_Fd, frame);
}

int Wire::connectTo(const std::string& path)
{
    sockaddr_un addr{};
    // The path needs room for its terminating zero; a longer one is refused rather than cut.
    if (path.size() >= sizeof addr.sun_path) {
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor and must close it.
    return fd;
}

}}}}
