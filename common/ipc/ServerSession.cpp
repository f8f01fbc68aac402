/*
 * Runs operations on a local object for a client connected through a socket. Frames travel from
 * the reader through handleAll() and handleLocked() into startOp(), which arms a transfer;
 * completions collect in m_Sink, and flush() turns them into Done frames for the outbox. An
 * operation is owned by m_Ops until it completes, by m_Calls while a received call awaits its
 * answer, and by m_Spare when idle. With epoll in use, reading happens under m_ReadMutex, which is
 * taken before the kernel lock that guards the maps. When reading ends, run() calls cleanUp(),
 * which takes everything apart.
 */
#include "common/ipc/ServerSession.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <malloc.h>
#include <set>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "common/system/Clock.h"

namespace qrn { namespace common { namespace ipc { namespace detail {

namespace {
// The live sessions, guarded by the kernel lock (for the fork child).
std::set<ServerSession*>& sessions()
{
    // Never deleted, so detached session threads can still use the set while the process exits.
    static auto* s = new std::set<ServerSession*>;
    return *s;
}

// An epoll descriptor waiting for input on `fd`, exclusively (one waiter
// of those registered so is woken per arrival, the oldest first).
int pollOn(int fd)
{
    int poll = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event e{};
    e.events = EPOLLIN | EPOLLEXCLUSIVE;
    e.data.fd = fd;
    if (poll >= 0 && ::epoll_ctl(poll, EPOLL_CTL_ADD, fd, &e) != 0) {
        ::close(poll);
        return -1;
    }
    return poll;
}

bool addInput(int poll, int fd)
{
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    return ::epoll_ctl(poll, EPOLL_CTL_ADD, fd, &e) == 0;
}

void closeIfOpen(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Takes what an event descriptor counted, so that it waits again.
void consume(int event)
{
    uint64_t count;
    (void)!::read(event, &count, sizeof count);
}
}

ServerSession::ServerSession(int fd, Object* handle)
    : m_Fd(fd), m_Outbox(Outbox::create(fd, "a client of another process")), m_Reader(fd), m_Handle(handle),
      m_Core(handle->getCore()), m_Sink(*this, &ServerSession::flush)
{
    m_Sink.remote = true;
    // The lent registration first: the kernel tries the waiters in the order
    // they were registered.
    m_LentPoll = pollOn(fd);
    m_OwnPoll = pollOn(fd);
    m_Kick = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // All three descriptors or none: with each at -1, run() falls back to plain reads and
    // serveWhileWaiting() declines.
    if (m_LentPoll < 0 || m_OwnPoll < 0 || m_Kick < 0 || !addInput(m_OwnPoll, m_Kick)) {
        closeIfOpen(m_LentPoll);
        closeIfOpen(m_OwnPoll);
        closeIfOpen(m_Kick);
    }
}

ServerSession::~ServerSession()
{
    closeIfOpen(m_LentPoll);
    closeIfOpen(m_OwnPoll);
    closeIfOpen(m_Kick);
    Core* core = m_Core;
    Kernel::later([core] {
        Kernel::Guard guard;
        Kernel::dropRef(core);
    });
}

void ServerSession::start(int fd, Object* handle)
{
    std::shared_ptr<ServerSession> session(new ServerSession(fd, handle));
    {
        Kernel::Guard guard;
        // Matches the dropRef() in the destructor; taken before the thread starts, as is the entry
        // in sessions() that cleanUp() erases.
        Kernel::addRef(session->m_Core);
        sessions().insert(session.get());
    }
    // The thread's copy of the pointer keeps the session alive until run() has returned.
    std::thread([session] { session->run(); }).detach();
}

void ServerSession::forgetAll()
{
    // The session threads do not exist in the child, so nothing is joined or deleted; close()
    // releases the child's descriptors and leaves the parent's connection open.
    for (ServerSession* s : sessions()) {
        s->m_Ended = true;
        ::close(s->m_Fd);
        closeIfOpen(s->m_LentPoll);
        closeIfOpen(s->m_OwnPoll);
        closeIfOpen(s->m_Kick);
    }
    sessions().clear();
}

void ServerSession::run()
{
    m_Outbox->post(Wire::make(f_Kind, 0, m_Handle->getKind()));
    if (m_OwnPoll >= 0) {
        serveAlone();
    } else {
        m_Frames.resize(1);
        while (m_Reader.read(m_Frames.front(), Wire::kAnyLength)) {
            handleAll(m_Frames, 1);
            Wire::keepForReuse(m_Frames);
        }
        m_Frames.clear();
    }
    {
        // Nobody serves the socket any more.
        std::lock_guard<std::mutex> reading(m_ReadMutex);
        // Taking the reading lock waits for a lent thread still inside serveFrames(); a later one
        // sees the flag and leaves m_Handle alone, which cleanUp() is about to delete.
        m_Ended = true;
    }
    cleanUp();
}

void ServerSession::serveAlone()
{
    while (!m_Ended) {
        epoll_event events[2];
        int n = ::epoll_wait(m_OwnPoll, events, 2, -1);
        if (n < 0 && errno != EINTR) {
            Kernel::log(logging::LogLevel::ERROR, std::string("IPC: waiting on a client failed: ") + std::strerror(errno));
            return;
        }
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd == m_Kick) {
                // The registration is level-triggered, so an unread count would wake every
                // following wait.
                consume(m_Kick);
            }
        }
        serveFrames();
    }
}

void ServerSession::serveFrames()
{
    // Writes and wake-ups that handling causes go out once the reading
    // lock is released.
    Kernel::DeferScope scope;
    // Declared after the scope, hence destroyed first: the deferred writes start with the reading
    // lock already free.
    std::lock_guard<std::mutex> reading(m_ReadMutex);
    while (!m_Ended) {
        // Every whole frame there is, then all of them with one hold of the
        // kernel lock.
        size_t count = 0;
        int got = 1;
        // A result above zero means a whole frame, zero none for now, below zero the end. With 300
        // frames waiting, the first pass handles 256 with `got` still positive; the second reads
        // 44, gets zero and returns after handling them.
        while (got > 0 && count < kMaxBatch) {
            if (m_Frames.size() == count) {
                m_Frames.emplace_back();
            }
            got = m_Reader.readNow(m_Frames[count]);
            count += got > 0 ? 1 : 0;
        }
        handleAll(m_Frames, count);
        Wire::keepForReuse(m_Frames);
        if (got < 0) {
            end();
        }
        if (got <= 0) {
            return;
        }
    }
}

void ServerSession::handleAll(std::vector<Frame>& frames, size_t count)
{
    // Destroyed after the lock is released: the operations that ended, and
    // the transfers through which undos gave messages back.
    std::vector<OpPtr> finished;
    std::deque<Transfer> given;
    Kernel::Guard guard;
    for (size_t i = 0; i < count; ++i) {
        if (OpPtr done = handleLocked(frames[i], given)) {
            keep(std::move(done), finished);
        }
    }
}

void ServerSession::end()
{
    m_Ended = true;
    uint64_t one = 1;
    (void)!::write(m_Kick, &one, sizeof one);   // the session's thread cleans up
}

bool ServerSession::serveWhileWaiting(Sink& sink, uint32_t timeoutMs)
{
    bool free = false;
    // Only one thread at a time may borrow the session; false tells the caller that nothing was
    // served.
    if (m_LentPoll < 0 || m_Ended || !m_Lent.compare_exchange_strong(free, true)) {
        return false;
    }
    int event = sink.event.load(std::memory_order_acquire);
    // The registration outlives the call: a thread that waits again with the same event descriptor
    // needs no epoll_ctl().
    if (event != m_LentEvent) {
        if (m_LentEvent >= 0) {
            ::epoll_ctl(m_LentPoll, EPOLL_CTL_DEL, m_LentEvent, nullptr);
            m_LentEvent = -1;
        }
        if (event >= 0 && addInput(m_LentPoll, event)) {
            m_LentEvent = event;
        }
    }
    if (m_LentEvent < 0) {
        m_Lent = false;
        return false;
    }
    uint64_t deadline = system::Clock::getHighResTick() + static_cast<uint64_t>(timeoutMs) * 1000000;
    while (sink.count.load(std::memory_order_acquire) == 0 && !m_Ended) {
        int wait = -1;
        if (timeoutMs != WAIT_FOREVER) {
            uint64_t now = system::Clock::getHighResTick();
            if (now >= deadline) {
                break;
            }
            // Rounded up, so that the last fraction of a millisecond sleeps instead of spinning
            // with a timeout of 0: 2,300,000 ns left gives 3 ms.
            wait = static_cast<int>((deadline - now + 999999) / 1000000);
        }
        epoll_event events[2];
        int n = ::epoll_wait(m_LentPoll, events, 2, wait);
        if (n < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd == event) {
                consume(event);
            }
        }
        // Also after a wake-up for the sink: input the kernel handed to this
        // waiter meanwhile is handled here.
        serveFrames();
    }
    m_Lent = false;
    // Also true after a timeout or a failed wait, so the caller has to look at the sink itself.
    return true;
}

// Moves the operation out of the map, so that a second cancel, reply or refusal with the same id
// finds nothing and is ignored.
ServerSession::OpPtr ServerSession::takeOp(std::map<uint32_t, OpPtr>& ops, uint32_t id)
{
    auto it = ops.find(id);
    if (it == ops.end()) {
        return nullptr;
    }
    OpPtr op = std::move(it->second);
    ops.erase(it);
    return op;
}

ServerSession::OpPtr ServerSession::handleLocked(Frame& frame, std::deque<Transfer>& given)
{
    const FrameHeader& h = frame.header;
    OpPtr done;
    Core* core = m_Handle->getCore();
    switch (h.type) {
    case f_Send:
        core->setFeeder(shared_from_this());
        done = startOp(frame, op_Send);
        break;
    case f_Call:
        core->setFeeder(shared_from_this());
        done = startOp(frame, op_Call);
        break;
    case f_Receive:
        done = startOp(frame, op_Receive);
        break;
    case f_Cancel:
        if ((done = takeOp(m_Ops, h.id))) {
            Kernel::withdraw(done->t);
        }
        break;
    case f_Reply:
        if ((done = takeOp(m_Calls, h.id))) {
            Kernel::replyTo(done->t, frame.payload.data(), static_cast<uint32_t>(frame.payload.size()));
        }
        break;
    case f_Refuse:
        if ((done = takeOp(m_Calls, h.id))) {
            Kernel::refuseCall(done->t);
        }
        break;
    case f_Undo:
        // Tokens start at 1, so a nonzero argument names a received call; zero means a one-way
        // message, whose bytes the client sends back.
        if (h.arg) {
            if ((done = takeOp(m_Calls, h.arg))) {
                core->undoFiring(done->t);
            }
        } else if (takeUndoable(h.id, frame.payload.size())) {
            Transfer& back = given.emplace_back();
            back.init(frame.payload.data(), static_cast<uint32_t>(frame.payload.size()));
            // `back` poses as a completed receive of the full payload. It points into
            // frame.payload, which is not recycled until handleAll() has returned.
            Kernel::setLengths(back, back.getSize(), back.getSize());
            Kernel::st(back).op = op_Receive;
            core->undoFiring(back);
        } else {
            Kernel::log(logging::LogLevel::WARNING,
                        "IPC: undo of operation " + std::to_string(h.id) + " that was not delivered ignored");
        }
        break;
    case f_Release:
        core->release(m_Sink.identity);
        break;
    case f_SetTimer:
        core->setTimer(h.arg, h.flags != 0);
        break;
    case f_StopTimer:
        core->stopTimer();
        break;
    default:
        Kernel::log(logging::LogLevel::WARNING, "IPC: unknown frame type " + std::to_string(h.type) + " ignored");
        break;
    }
    return done;
}

bool ServerSession::takeUndoable(uint32_t id, size_t length)
{
    auto it = std::find_if(m_Undoable.begin(), m_Undoable.end(),
                           [id](const std::pair<uint32_t, size_t>& u) { return u.first == id; });
    // After a delivery of 100 bytes, an undo with 80 passes and one with 101 does not; the entry
    // goes with the first success.
    if (it == m_Undoable.end() || length > it->second) {
        return false;
    }
    m_Undoable.erase(it);
    return true;
}

ServerSession::OpPtr ServerSession::newOp()
{
    if (m_Spare.empty()) {
        return OpPtr(new Op);
    }
    OpPtr o = std::move(m_Spare.back());
    m_Spare.pop_back();
    return o;
}

void ServerSession::keep(OpPtr op, std::vector<OpPtr>& finished)
{
    TransferState& k = Kernel::st(op->t);
    if (m_Spare.size() >= kMaxSpare || k.phase != ph_Free || k.partner) {
        finished.push_back(std::move(op));   // still linked: its destructor withdraws it
        return;
    }
    // The destructor does not run for an operation kept for reuse, so its bytes are given back
    // here; clearing the pointer prevents a second subtraction.
    if (op->budget) {
        *op->budget -= op->charged;
        op->budget = nullptr;
        op->charged = 0;
    }
    Wire::keepForReuse(op->data);
    Wire::keepForReuse(op->reply);
    m_Spare.push_back(std::move(op));
}

ServerSession::OpPtr ServerSession::startOp(Frame& frame, int op)
{
    OpPtr o = newOp();
    o->id = frame.header.id;
    o->op = op;
    if (m_Ops.size() + m_Calls.size() >= kMaxOps) {
        refuseBeyondLimit(*o, "more than " + std::to_string(kMaxOps) + " operations in flight");
        return o;
    }
    // Only m_Ops is searched, as m_Calls is keyed by token. The operation already running under
    // the id is left alone.
    if (m_Ops.count(o->id)) {
        Kernel::log(logging::LogLevel::WARNING, "IPC: operation id " + std::to_string(o->id) + " reused by a client");
        refuse(*o);
        return o;
    }
    // A receive is charged for the buffer it asks for, a send or call for the payload it brought.
    // Four receives of kMaxPayload reach the limit exactly and pass; a fifth is refused.
    size_t bytes = op == op_Receive ? std::min<size_t>(frame.header.arg, Wire::kMaxPayload) : frame.payload.size();
    if (m_HeldBytes + bytes > kMaxHeldBytes) {
        refuseBeyondLimit(*o, "more than " + std::to_string(kMaxHeldBytes) + " bytes held");
        return o;
    }
    m_HeldBytes += bytes;
    m_HeldLarge = m_HeldLarge || m_HeldBytes >= kTrimBytes;
    o->budget = &m_HeldBytes;
    o->charged = bytes;
    if (op == op_Receive) {
        o->data.resize(bytes);
    } else {
        o->data.swap(frame.payload);
    }
    o->t.init(o->data.data(), static_cast<uint32_t>(o->data.size()));
    o->t.setOwner(o.get());
    std::vector<uint8_t>* replyBytes = op == op_Call ? &o->reply : nullptr;
    if (!Kernel::arm(*m_Handle, o->t, op, nullptr, replyBytes, &m_Sink)) {
        refuse(*o);   // not an operation of this kind of object
        return o;
    }
    // std::move() is only a cast, so o->id is still read before `o` gives up the operation. The
    // entry is in place before flush() can get the kernel lock.
    m_Ops[o->id] = std::move(o);
    return nullptr;
}

void ServerSession::refuseBeyondLimit(const Op& op, const std::string& why)
{
    if (m_Refused++ == 0) {
        Kernel::log(logging::LogLevel::WARNING, "IPC: refusing operations of a client with " + why);
    }
    refuse(op);
}

void ServerSession::refuse(const Op& op)
{
    Frame refused = Wire::make(f_Done, op.id, Transfer::Failure);
    refused.header.flags = static_cast<uint16_t>(op.op);
    m_Outbox->post(refused);
}

void ServerSession::flush()
{
    std::vector<OpPtr> finished;   // freed once the lock is released
    {
        Kernel::Guard guard;
        m_Sink.pending = false;
        while (!m_Sink.empty()) {
            Transfer* t = m_Sink.pop();
            Kernel::detach(*t);
            Op* op = static_cast<Op*>(t->getOwner());
            Frame f;
            f.header.type = f_Done;
            f.header.id = op->id;
            f.header.flags = static_cast<uint16_t>(op->op);
            f.header.arg = t->getStatus();
            if (op->op == op_Receive) {
                // Only the bytes received go out; header.total lets the client see a cut: 25 bytes
                // offered to a buffer of 10 give a payload of 10 and a total of 25.
                f.payload.assign(op->data.begin(), op->data.begin() + t->getLength());
                f.header.total = t->getTotalLength();
            } else if (op->op == op_Call) {
                f.payload.swap(op->reply);
            }
            OpPtr taken = takeOp(m_Ops, op->id);
            if (op->op == op_Receive && t->getStatus() == Transfer::Finished) {
                // The client may withdraw it and give it back (Undo).
                m_Undoable.emplace_back(op->id, t->getLength());
                if (m_Undoable.size() > kMaxUndoable) {
                    m_Undoable.pop_front();
                }
            }
            if (t->getStatus() == Transfer::WantReply && taken) {
                // The caller still waits, so the operation lives on in m_Calls; the client names
                // it by this token in its Reply, Refuse or Undo.
                f.header.extra = m_NextToken;
                m_Calls[m_NextToken++] = std::move(taken);
            } else if (taken && Kernel::st(*t).partner) {
                // A one-way send taken by this receive completes once the
                // client has the message.
                SharedOp held(std::move(taken));
                // The callback may run after this function has returned; `self` keeps the session
                // and its core alive until then, and `held` the operation with the message.
                auto self = shared_from_this();
                m_Outbox->queue(f, [self, held](bool written) {
                    Kernel::Guard guard;
                    Kernel::endHeldSend(*self->m_Core, held->t, written);
                });
                continue;
            } else if (taken) {
                keep(std::move(taken), finished);
                m_Outbox->queue(f);
                // `op` is still valid: keep() moved it to m_Spare or `finished`, and the kernel
                // lock is held, so nobody can take or free it yet.
                if (op->op == op_Call) {
                    // Its memory serves the operation's next reply.
                    op->reply.swap(f.payload);
                    Wire::keepForReuse(op->reply);
                }
                continue;
            }
            m_Outbox->queue(f);
        }
    }
    // Done after the kernel lock is released, so that a slow socket does not hold up other
    // operations.
    m_Outbox->flush();
}

void ServerSession::cleanUp()
{
    // Frames not written fail; a one-way send they carried goes back.
    m_Outbox->drop("");
    // Withdraws every operation still started or completed but not written.
    delete m_Handle;
    // Carried out of the locked block, because destroying a linked Transfer takes the kernel lock
    // itself.
    std::map<uint32_t, OpPtr> ops, calls;
    std::vector<OpPtr> spare;
    {
        Kernel::Guard guard;
        m_Handle = nullptr;
        spare.swap(m_Spare);
        for (auto& c : m_Calls) {
            // Local callers still waiting for an answer fail now instead of waiting for a client
            // that is gone.
            Kernel::refuseCall(c.second->t);
        }
        ops.swap(m_Ops);
        calls.swap(m_Calls);
        sessions().erase(this);
        m_Core->dropFeeder(this);
        // The first refusal was logged when it happened: 5 in all are reported here as 4 more.
        if (m_Refused > 1) {
            Kernel::log(logging::LogLevel::WARNING,
                        "IPC: " + std::to_string(m_Refused - 1) + " more operations of the client were refused");
        }
    }
    ops.clear();
    calls.clear();
    if (m_HeldLarge) {
        // Large buffers would otherwise stay with the allocator.
        ::malloc_trim(0);
    }
}

}}}}
