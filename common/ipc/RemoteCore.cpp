/*
 * Turns operations on a remote object into frames, by two routes. Asynchronous ones register the
 * transfer with the object's connection, which gives the id, and then queue a frame; the reader
 * thread completes them later. Synchronous sends and calls bypass that connection: the calling
 * thread writes to its own cached link for the path and blocks for the one answer. Opening an
 * object reads the greeting for its kind before the reader thread takes over the socket.
 */
#include "common/ipc/RemoteCore.h"

#include <unistd.h>

#include "common/ipc/RemoteConnection.h"

namespace qrn { namespace common { namespace ipc { namespace detail {

namespace {
const uint32_t kHelloTimeoutMs = 2000;

// The calling thread's own connections for synchronous sends and calls, by
// socket path; closed when the thread ends.
struct ThreadLinks {
    std::map<std::string, std::unique_ptr<FrameReader>> fds;
    ~ThreadLinks() { forget(); }
    void forget()
    {
        for (auto& l : fds) {
            ::close(l.second->getFd());
        }
        fds.clear();
    }
};
thread_local ThreadLinks t_Links;

// Connects and reads the server's greeting (the object's kind).
int connectAndGreet(const std::string& path, ObjectKind* kind)
{
    int fd = Wire::connectTo(path);
    if (fd < 0) {
        return -1;
    }
    Frame hello;
    if (!Wire::read(fd, hello, kHelloTimeoutMs) || hello.header.type != f_Kind) {
        ::close(fd);
        return -1;
    }
    if (kind) {
        *kind = static_cast<ObjectKind>(hello.header.arg);
    }
    return fd;
}

void dropLink(const std::string& path)
{
    auto it = t_Links.fds.find(path);
    if (it != t_Links.fds.end()) {
        ::close(it->second->getFd());
        t_Links.fds.erase(it);
    }
}

FrameReader* link(const std::string& path)
{
    auto it = t_Links.fds.find(path);
    if (it != t_Links.fds.end()) {
        return it->second.get();
    }
    int fd = connectAndGreet(path, nullptr);
    // A failed connect is not cached, so the next call tries again.
    if (fd < 0) {
        return nullptr;
    }
    FrameReader* reader = new FrameReader(fd);
    t_Links.fds[path].reset(reader);
    return reader;
}
}

RemoteCore::RemoteCore(ObjectKind kind, std::shared_ptr<RemoteConnection> connection, const std::string& path)
    : m_Kind(kind), m_Connection(std::move(connection)), m_Path(path)
{
}

Object* RemoteCore::open(const std::string& path)
{
    ObjectKind kind = ok_Remote;
    int fd = connectAndGreet(path, &kind);
    if (fd < 0) {
        return nullptr;
    }
    auto connection = std::make_shared<RemoteConnection>(fd);
    connection->startReader();
    return new Object(new RemoteCore(kind, connection, path));
}

void RemoteCore::forgetAll()
{
    // Only the calling thread's links are closed, which is enough after fork: the child has no
    // other thread.
    t_Links.forget();
    RemoteConnection::forgetAll();
}

bool RemoteCore::post(Frame frame)
{
    if (m_Connection->isDead()) {
        return false;
    }
    m_Connection->write(frame);
    return true;
}

bool RemoteCore::armReceive(Transfer& t)
{
    // Checked before addOp(), so that no entry is left on a connection whose fail() has already
    // emptied the table.
    if (m_Connection->isDead()) {
        return false;
    }
    uint32_t id = m_Connection->addOp(t);
    return post(Wire::make(f_Receive, id, t.getSize()));
}

bool RemoteCore::armSend(Transfer& t)
{
    if (m_Connection->isDead() || t.getSize() > Wire::kMaxPayload) {
        return false;
    }
    uint32_t id = m_Connection->addOp(t);
    TransferState& k = Kernel::st(t);
    if (k.op == op_Send) {
        return post(Wire::make(f_Send, id, 0, t.getData(), t.getSize()));
    }
    // Tells the other side how long the reply may be: the size of the reply transfer, or
    // kAnyLength when there is none.
    uint32_t capacity = k.reply ? k.reply->getSize() : Wire::kAnyLength;
    return post(Wire::make(f_Call, id, capacity, t.getData(), t.getSize()));
}

void RemoteCore::removeArmed(Transfer& t)
{
    // An id of 0 means that nothing is in flight any more, so no Cancel is sent. A Done frame that
    // crosses the Cancel ends in completeUnknown().
    if (uint32_t id = m_Connection->removeOp(t)) {
        post(Wire::make(f_Cancel, id));
    }
}

void RemoteCore::undoFiring(Transfer& t)
{
    if (Kernel::st(t).op != op_Receive) {
        return;
    }
    uint32_t id = m_Connection->lastId(t);
    if (uint32_t token = m_Connection->dropStandIn(t)) {
        post(Wire::make(f_Undo, id, token));
    } else {
        post(Wire::make(f_Undo, id, 0, t.getData(), t.getLength()));
    }
}

bool RemoteCore::release(const void*)
{
    return post(Wire::make(f_Release, 0));
}

bool RemoteCore::setTimer(uint32_t ms, bool periodic)
{
    Frame f = Wire::make(f_SetTimer, 0, ms);
    f.header.flags = periodic ? 1 : 0;
    return post(std::move(f));
}

bool RemoteCore::stopTimer()
{
    return post(Wire::make(f_StopTimer, 0));
}

void RemoteCore::shutdown()
{
    m_Connection->close();
}

// Returns 1 when the operation finished, 0 when it did not, with the outcome in the status, and -1
// when it must take the asynchronous route.
int RemoteCore::syncOperation(Transfer& t, int op, Transfer* reply, std::vector<uint8_t>* replyBytes,
                              uint32_t timeoutMs)
{
    if (op == op_Receive) {
        return -1;   // through the object's connection
    }
    Kernel::setStatus(t, Transfer::Failure);
    if (t.getSize() > Wire::kMaxPayload) {
        return 0;
    }
    uint32_t capacity = reply ? reply->getSize() : Wire::kAnyLength;
    // The link carries one request at a time, so the fixed id 1 is enough.
    Frame request = Wire::make(op == op_Send ? f_Send : f_Call, 1, capacity, t.getData(), t.getSize());
    Frame answer;
    FrameReader* reader = nullptr;
    // Only a failed write is repeated: the first pass drops the stale link, the second connects
    // anew. A request once written is not sent again, since the server may already have acted on
    // it.
    for (int attempt = 0; attempt < 2 && !reader; ++attempt) {
        reader = link(m_Path);
        if (!reader) {
            return 0;
        }
        if (!reader->write(request, timeoutMs)) {
            dropLink(m_Path);   // a stale link of a restarted server: once more
            reader = nullptr;
        }
    }
    if (!reader) {
        return 0;
    }
    // A late answer must not stay on the link either, or the next request would read it as its
    // own.
    if (!reader->read(answer, timeoutMs) || answer.header.type != f_Done) {
        // Closing the link withdraws the operation over there.
        dropLink(m_Path);
        Kernel::setStatus(t, Transfer::TimedOut);
        return 0;
    }
    auto status = static_cast<Transfer::Status>(answer.header.arg);
    uint32_t length = static_cast<uint32_t>(answer.payload.size());
    if (op == op_Call) {
        if (replyBytes) {
            replyBytes->swap(answer.payload);
        } else if (reply) {
            Kernel::copyIn(*reply, answer.payload.data(), length);
            Kernel::setStatus(*reply, status);
        }
    }
    Kernel::setLengths(t, t.getSize(), t.getSize());
    Kernel::setStatus(t, status);
    return status == Transfer::Finished ? 1 : 0;
}

}}}}
