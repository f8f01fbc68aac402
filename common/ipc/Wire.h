// Frames of the socket protocol between processes (inside of the IPC layer).
// Every frame is a 24-byte header (payload length, type, flags, id, arg,
// extra, total; native byte order, both ends run on one machine) followed by
// the payload. A frame whose payload exceeds kMaxPayload is a protocol error:
// the connection is closed.
//
// Client to server: Send, Call (arg: reply capacity, 0xFFFFFFFF for any),
// Receive (arg: capacity) and Cancel of an operation id; Reply and Refuse of
// a delivered call (id: its token); Undo of a completion the client withdrew
// (id: the operation, arg: token of a delivered call, else the payload is
// the message; the server accepts it only for a completion it delivered to
// that client lately); Release,
// SetTimer (arg: ms, flags: periodic), StopTimer.
// Server to client: Kind once after connecting (arg: ObjectKind), Done of an
// operation (flags: op, arg: status, extra: token of a delivered call; the
// payload is the received message or the reply).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qrn { namespace common { namespace ipc { namespace detail {

enum FrameType : uint16_t {
    f_Kind = 1,
    f_Send = 2,
    f_Call = 3,
    f_Receive = 4,
    f_Cancel = 5,
    f_Reply = 6,
    f_Refuse = 7,
    f_Undo = 8,
    f_Release = 9,
    f_SetTimer = 10,
    f_StopTimer = 11,
    f_Done = 12,
};

struct FrameHeader {
    uint32_t length = 0;
    uint16_t type = 0;
    uint16_t flags = 0;
    uint32_t id = 0;
    uint32_t arg = 0;
    uint32_t extra = 0;
    uint32_t total = 0;   // Done of a receive: length of the whole message
};

struct Frame {
    FrameHeader header;
    std::vector<uint8_t> payload;
};

class Wire {
public:
    static constexpr uint32_t kMaxPayload = 4u * 1024 * 1024;
    static constexpr uint32_t kAnyLength = 0xFFFFFFFFu;

    static Frame make(uint16_t type, uint32_t id, uint32_t arg = 0, const void* data = nullptr, uint32_t length = 0);
    // Readers keep their frames from one read to the next, so that the
    // payloads read reuse their memory. This frees what is more than a
    // little: the frames beyond kKeptFrames, and payloads above kKeptBytes.
    static void keepForReuse(std::vector<Frame>& frames);
    // The same for one buffer kept for reuse: freed when above kKeptBytes,
    // emptied otherwise.
    static void keepForReuse(std::vector<uint8_t>& bytes);
    static constexpr size_t kKeptFrames = 64;
    static constexpr size_t kKeptBytes = 4096;
    // Appends the frame's bytes on the wire to `bytes`; false (and nothing
    // appended) when the payload exceeds kMaxPayload.
    static bool encode(const Frame& frame, std::vector<uint8_t>& bytes);
    // Writes the whole frame; false when the peer is gone. Never raises
    // SIGPIPE.
    static bool write(int fd, const Frame& frame);
    // Reads one frame, waiting at most `timeoutMs` (0xFFFFFFFF: no limit).
    // False on end of stream, error, time-out or an oversized frame.
    static bool read(int fd, Frame& frame, uint32_t timeoutMs);
    // Connects to the socket at `path`; -1 when nobody listens there.
    static int connectTo(const std::string& path);
};

// Reads frames from a socket through a buffer, so that one system call
// usually brings a whole frame or several; the same bounds as Wire::read.
class FrameReader {
public:
    explicit FrameReader(int fd) : m_Fd(fd) {}
    int getFd() const { return m_Fd; }
    bool read(Frame& frame, uint32_t timeoutMs);
    // Takes the next frame without waiting: 1 a frame, 0 none whole yet,
    // -1 end of stream, error or an oversized frame. After a read that
    // emptied the socket, 0 comes without another read (the caller waits
    // for input before it asks again).
    int readNow(Frame& frame);
    // Writes a whole frame, giving up after `timeoutMs` without progress
    // (0xFFFFFFFF: no limit); false when the peer is gone or takes nothing.
    bool write(const Frame& frame, uint32_t timeoutMs);

private:
    // A whole buffered frame: 1 taken, 0 not yet, -1 oversized.
    int take(Frame& frame);
    // Room for the next read at the end of the buffer.
    void makeRoom();
    bool fill(uint32_t timeoutMs);

    int m_Fd;
    uint32_t m_SendTimeout = 0xFFFFFFFFu;   // send time-out set on the socket
    std::vector<uint8_t> m_Buffer;
    size_t m_Start = 0;
    size_t m_End = 0;
    bool m_Emptied = false;   // readNow's last read took less than it could
    bool m_Drained = false;   // the last read took less than it could
};

}}}}
