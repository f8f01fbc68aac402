#include "common/ipc/RemoteConnection.h"

#include <cerrno>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qrn { namespace common { namespace ipc { namespace detail {

namespace {
// Live connections, guarded by the kernel lock (for the fork child).
std::set<RemoteConnection*>& connections()
{
    // Never deleted, so a detached reader that ends late during process exit can still take its
    // connection out of the set.
    static auto* s = new std::set<RemoteConnection*>;
    return *s;
}
}

RemoteConnection::RemoteConnection(int fd)
    : m_Fd(fd), m_Outbox(Outbox::create(fd, "a named object of another process")),
      m_Sink(*this, &RemoteConnection::flushStandIns)
{
    Kernel::Guard guard;
    connections().insert(this);
}

RemoteConnection::~RemoteConnection()
{
    {
        Kernel::Guard guard;
        connections().erase(this);
    }
}

void RemoteConnection::startReader()
{
    // The thread's shared pointer keeps the connection alive until run() returns. An owning
    // shared_ptr must exist already, so the constructor cannot do this.
    auto self = shared_from_this();
    std::thread([self] { self->run(); }).detach();
}

void RemoteConnection::write(const Frame& frame)
{
    m_Outbox->post(frame);
}

void RemoteConnection::close()
{
    m_Outbox->drop("");
}

void RemoteConnection::forget()
{
    m_Dead = true;
    m_Outbox->forget();
}

void RemoteConnection::forgetAll()
{
    // Takes no lock itself. Once a connection is marked dead, RemoteCore refuses further
    // operations on it.
    for (RemoteConnection* c : connections()) {
        c->forget();
    }
}

uint32_t RemoteConnection::addOp(Transfer& t)
{
    uint32_t id = m_NextId++;
    // Id 0 means no operation in flight, so the counter skips it: after 4294967295 it wraps to 0
    // and is moved on to 1.
    if (m_NextId == 0) {
        m_NextId = 1;
    }
    m_Ops[id] = &t;
    Kernel::st(t).remoteId = id;
    return id;
}

uint32_t RemoteConnection::removeOp(Transfer& t)
{
    TransferState& k = Kernel::st(t);
    uint32_t id = k.remoteId;
    if (id == 0) {
        return 0;
    }
    auto it = m_Ops.find(id);
    // An operation that has already completed has no entry here; 0 tells the caller that there is
    // nothing left to cancel.
    if (it == m_Ops.end() || it->second != &t) {
        k.remoteId = 0;
        return 0;
    }
    m_Ops.erase(it);
    k.remoteId = 0;
    return id;
}

uint32_t RemoteConnection::lastId(Transfer& t) const
{
    // Kept in the transfer, so that nothing here grows with the transfers
    // that ever completed.
    return Kernel::st(t).remoteDoneId;
}

uint32_t RemoteConnection::dropStandIn(Transfer& received)
{
    Transfer* caller = Kernel::st(received).partner;
    auto it = m_StandIns.find(caller);
    if (!caller || it == m_StandIns.end()) {
        return 0;
    }
    StandIn* standIn = it->second.release();
    m_StandIns.erase(it);
    uint32_t token = standIn->token;
    Kernel::unlinkCall(standIn->t);
    Kernel::detach(standIn->t);
    Kernel::defer([standIn] { delete standIn; });
    return token;
}

void RemoteConnection::run()
{
    FrameReader reader(m_Fd);
    // Kept from one read to the next, so that payloads reuse their memory.
    std::vector<Frame> batch(1);
    while (reader.read(batch.front(), Wire::kAnyLength)) {
        // The frames one read brought complete together, with one hold of
        // the lock: the threads they wake are woken once, after the last.
        size_t count = batch.front().header.type == f_Done ? 1 : 0;
        // Only Done frames advance count; a slot holding another type is read over by the next
        // frame. After three Done frames count is 3, and batch[3] is the spare slot for the next
        // attempt.
        int more = 1;
        while (more > 0) {
            if (batch.size() == count) {
                batch.emplace_back();
            }
            more = reader.readNow(batch[count]);
            count += more > 0 && batch[count].header.type == f_Done ? 1 : 0;
        }
        {
            Kernel::DeferScope scope;
            Kernel::Guard guard;
            for (size_t i = 0; i < count; ++i) {
                complete(batch[i]);
            }
        }
        Wire::keepForReuse(batch);
        if (more < 0) {
            break;
        }
    }
    fail();
}

void RemoteConnection::complete(Frame& frame)
{
    const FrameHeader& h = frame.header;
    auto it = m_Ops.find(h.id);
    if (it == m_Ops.end()) {
        completeUnknown(frame);
        return;
    }
    Transfer& t = *it->second;
    m_Ops.erase(it);
    Kernel::st(t).remoteId = 0;
    // Kept past the completion, because undoFiring() needs the id to name the operation whose
    // result it gives back.
    Kernel::st(t).remoteDoneId = h.id;
    auto status = static_cast<Transfer::Status>(h.arg);
    uint32_t length = static_cast<uint32_t>(frame.payload.size());
    TransferState& k = Kernel::st(t);
    if (h.flags == op_Receive) {
        Kernel::copyIn(t, frame.payload.data(), length);
        // The total may exceed the payload: 100 bytes with a total of 300 pass on 300, with a
        // total of 0 they pass on 100.
        Kernel::setLengths(t, t.getLength(), h.total > length ? h.total : length);
        if (status == Transfer::WantReply) {
            std::unique_ptr<StandIn> standIn(new StandIn);
            standIn->token = h.extra;
            TransferState& s = Kernel::st(standIn->t);
            s.phase = ph_Armed;
            s.op = op_Call;
            s.sink = &m_Sink;
            s.replyBytes = &standIn->reply;
            Kernel::linkCall(standIn->t, t);
            m_StandIns[&standIn->t] = std::move(standIn);
        }
    } else if (h.flags == op_Call) {
        if (k.replyBytes) {
            k.replyBytes->swap(frame.payload);
        } else if (k.reply) {
            Kernel::copyIn(*k.reply, frame.payload.data(), length);
        }
    } else {
        Kernel::setLengths(t, t.getSize(), t.getSize());
    }
    Kernel::fire(t, status);
}

void RemoteConnection::completeUnknown(const Frame& frame)
{
    // The operation was withdrawn here while it completed there: give back
    // what it took, so that no message or count is lost.
    const FrameHeader& h = frame.header;
    if (h.flags != op_Receive) {
        return;
    }
    // A received call is undone by its token, a plain message by sending its bytes back; other
    // results need no frame.
    Frame undo;
    if (h.arg == Transfer::WantReply) {
        undo = Wire::make(f_Undo, h.id, h.extra);
    } else if (h.arg == Transfer::Finished) {
        undo = Wire::make(f_Undo, h.id, 0, frame.payload.data(), static_cast<uint32_t>(frame.payload.size()));
    } else {
        return;
    }
    write(undo);
}

void RemoteConnection::flushStandIns()
{
    std::vector<Frame> frames;
    std::vector<std::unique_ptr<StandIn>> finished;
    {
        Kernel::Guard guard;
        m_Sink.pending = false;
        while (!m_Sink.empty()) {
            Transfer* t = m_Sink.pop();
            Kernel::detach(*t);
            auto it = m_StandIns.find(t);
            if (it == m_StandIns.end()) {
                continue;
            }
            StandIn& s = *it->second;
            if (t->getStatus() == Transfer::Finished) {
                frames.push_back(Wire::make(f_Reply, s.token, 0, s.reply.data(), static_cast<uint32_t>(s.reply.size())));
            } else {
                frames.push_back(Wire::make(f_Refuse, s.token));
            }
            finished.push_back(std::move(it->second));
            m_StandIns.erase(it);
        }
    }
    for (const Frame& f : frames) {
        write(f);
    }
}

void RemoteConnection::fail()
{
    m_Outbox->drop("");
    std::vector<std::unique_ptr<StandIn>> dropped;
    Kernel::Guard guard;
    m_Dead = true;
    for (auto& op : m_Ops) {
        Kernel::st(*op.second).remoteId = 0;
        Kernel::fire(*op.second, Transfer::Failure, ECONNRESET);
    }
    m_Ops.clear();
    for (auto& s : m_StandIns) {
        // The caller is gone: a later reply of our receiver fails.
        Kernel::unlinkCall(s.second->t);
        Kernel::detach(s.second->t);
        dropped.push_back(std::move(s.second));
    }
    m_StandIns.clear();
}

}}}}
