/*
 * Runs the SSDP network thread: it holds two UDP sockets per interface, passes received datagrams
 * and elapsed time to the listeners, and sends what they ask for. Other threads queue interface
 * changes under one mutex and change the listener lists under another, then write to a pipe that
 * ends the thread's poll. Each cycle applies the interface changes, lets the listeners send, polls
 * and receives. m_Interfaces has no mutex, because the running thread alone uses it. The thread
 * must have ended, through stop(), before the manager is destroyed.
 */
#include "lib/media/upnp/ssdp/Manager.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/errors/Assert.h"
#include "common/errors/SystemException.h"
#include "common/system/Clock.h"
#include "lib/media/upnp/TextUtils.h"

namespace qrn { namespace media { namespace upnp { namespace ssdp {

using qrn::common::logging::LogLevel;
using qrn::common::system::Clock;
using qrn::common::system::MutexGuard;

namespace {

const size_t kDatagramSize = 2048;

// Both tables are indexed by the message kind, so their order must follow the values from
// Message::Notify to Message::SearchResponse.
const char* const kStartLines[] = {"NOTIFY * HTTP/1.1\r\n", "M-SEARCH * HTTP/1.1\r\n", "HTTP/1.1 200 OK\r\n"};
const char* const kSendNotes[] = {"send notify to ", "send search to ", "send response to "};

// Used on both pipe ends: a full pipe must not hold up a caller of wakeUp(), nor an empty one the
// thread in drainPipe().
void setNonBlocking(int fd)
{
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0) {
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
}

[[noreturn]] void throwSystemError(const char* step)
{
    throw qrn::common::errors::SystemException(std::string("ssdp::Manager: ") + step + ": " + strerror(errno));
}

// Errors and hang-ups count as input so that the following read collects them; left unread, they
// would make poll return at once again and again.
bool hasInput(const pollfd& entry)
{
    return (entry.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
}

}

Manager::Interface::~Interface()
{
    if (multicastSocket >= 0) {
        close(multicastSocket);
    }
    if (unicastSocket >= 0) {
        close(unicastSocket);
    }
}

Manager::Manager()
    : qrn::common::system::Thread("qrn.upnp.ssdp.Manager"), m_PipeRead(-1), m_PipeWrite(-1),
      m_Logger("qrn.upnp.ssdp.Manager"), m_LastTick(0), m_StopFlag(false), m_InterfaceCounter(0),
      m_ListenerCounter(0)
{
    int fds[2];
    if (pipe(fds) != 0) {
        throwSystemError("pipe");
    }
    m_PipeRead = fds[0];
    m_PipeWrite = fds[1];
    setNonBlocking(m_PipeRead);
    setNonBlocking(m_PipeWrite);
}

// Takes no lock. Listeners go in reverse order of registration; one still waiting to leave is
// deleted without its farewell.
Manager::~Manager()
{
    for (auto it = m_Listeners.rbegin(); it != m_Listeners.rend(); ++it) {
        delete *it;
    }
    for (Listener* listener : m_LeavingListeners) {
        delete listener;
    }
    for (Interface* record : m_PendingInterfaces) {
        delete record;
    }
    for (Interface* record : m_Interfaces) {
        delete record;
    }
    close(m_PipeRead);
    close(m_PipeWrite);
}

// The byte's value means nothing. Callers queue their change before the write, so the woken thread
// finds it at the start of its next cycle.
void Manager::wakeUp()
{
    char zero = 0;
    ssize_t ignored = write(m_PipeWrite, &zero, 1);
    (void)ignored;    // a full pipe wakes the thread just as well
}

// Opens and sets up both sockets on the caller's thread, so a failure reaches the caller as an
// exception and nothing is queued. The returned id is valid at once, but the interface becomes
// active only when the thread takes the record over.
uint32_t Manager::addInterface(const NetworkAddress& localAddress, const NetworkAddress& interfaceAddress,
                               const NetworkAddress& groupAddress)
{
    // The record closes whatever is open when a step throws.
    std::unique_ptr<Interface> record(new Interface);
    record->groupAddress = groupAddress;
    record->interfaceAddress = interfaceAddress;

    // This socket is bound to the group address and receives what is sent to the group; the
    // unicast socket below does the sending and receives the answers that come back to it.
    record->multicastSocket = groupAddress.openSocket(SOCK_DGRAM);
    if (record->multicastSocket < 0) {
        throwSystemError("socket");
    }
    if (!groupAddress.bindTo(record->multicastSocket)) {
        throwSystemError("bind");
    }
    if (!interfaceAddress.joinMulticast(record->multicastSocket, groupAddress)) {
        throwSystemError("join");
    }
    if (!groupAddress.setTTL(record->multicastSocket, 2)) {
        throwSystemError("set TTL");
    }
    record->unicastSocket = localAddress.openSocket(SOCK_DGRAM);
    if (record->unicastSocket < 0) {
        throwSystemError("socket 2");
    }
    if (!localAddress.bindTo(record->unicastSocket)) {
        throwSystemError("bind 2");
    }
    // Searches and announcements to the group leave from this socket.
    if (!groupAddress.setTTL(record->unicastSocket, 2)) {
        throwSystemError("set TTL 2");
    }
    if (!localAddress.configMulticastInterface(record->unicastSocket)) {
        throwSystemError("multicast if 2");
    }

    uint32_t id;
    {
        MutexGuard guard(m_InterfaceMutex);
        id = nextId(m_InterfaceCounter);
        record->id = id;
        m_PendingInterfaces.push_back(record.release());
    }
    wakeUp();
    return id;
}

// Only queues the id, since the thread may be polling the sockets at this moment. An id that
// matches no active interface is dropped later.
void Manager::removeInterface(uint32_t interfaceId)
{
    {
        MutexGuard guard(m_InterfaceMutex);
        m_InterfacesToRemove.push_back(interfaceId);
    }
    wakeUp();
}

uint32_t Manager::addNewListener(Listener* pListener)
{
    QRN_ASSERT_FATAL(pListener != NULL);
    uint32_t id;
    {
        MutexGuard guard(m_ListenerMutex);
        id = nextId(m_ListenerCounter);
        pListener->setListenerId(id);
        m_Listeners.push_back(pListener);
        // Also listed as new, so that takePendingInterfaces() can tell it of the interfaces that
        // are already active.
        m_NewListeners.push_back(pListener);
    }
    wakeUp();
    return id;
}

// The listener gets no further datagrams, time or interface changes once this returns. It is
// deleted here unless leave() asks for a farewell; then the manager thread, which has the sockets,
// sends that and deletes it.
void Manager::removeListener(uint32_t listenerId)
{
    bool leaving = false;
    {
        MutexGuard guard(m_ListenerMutex);
        for (auto it = m_Listeners.begin(); it != m_Listeners.end(); ++it) {
            if ((*it)->getListenerId() == listenerId) {
                Listener* listener = *it;
                m_Listeners.erase(it);
                // Without this, takePendingInterfaces() could call a listener that has been
                // deleted.
                for (auto n = m_NewListeners.begin(); n != m_NewListeners.end(); ++n) {
                    if (*n == listener) {
                        m_NewListeners.erase(n);
                        break;
                    }
                }
                leaving = listener->leave();
                if (leaving) {
                    m_LeavingListeners.push_back(listener);
                } else {
                    delete listener;
                }
                break;
            }
        }
    }
    if (leaving) {
        wakeUp();
    }
}

// Returns when the thread has sent the farewells and ended. It must not be called on the manager
// thread, which would then wait for itself.
void Manager::stop()
{
    {
        MutexGuard guard(m_InterfaceMutex);
        m_StopFlag = true;
    }
    wakeUp();
    join();
}

void Manager::run()
{
    // Taken here so that the time between construction and start does not count as elapsed.
    m_LastTick = Clock::getTickCounter();
    std::vector<pollfd> pollSet;
    for (;;) {
        takePendingInterfaces();
        removeInterfaces();
        int timeout = sendPendingMessages();

        // Entry 0 is the pipe; interface i has entries 1 + 2i and 2 + 2i, so interface 1 has 3 and
        // 4. The indexes hold because m_Interfaces changes only at the start of a cycle.
        pollSet.clear();
        pollSet.push_back(pollfd{m_PipeRead, POLLIN, 0});
        for (Interface* record : m_Interfaces) {
            pollSet.push_back(pollfd{record->multicastSocket, POLLIN, 0});
            pollSet.push_back(pollfd{record->unicastSocket, POLLIN, 0});
        }
        poll(pollSet.data(), pollSet.size(), timeout);

        for (size_t i = 0; i < m_Interfaces.size(); ++i) {
            if (hasInput(pollSet[1 + 2 * i])) {
                receive(m_Interfaces[i], m_Interfaces[i]->multicastSocket);
            }
            if (hasInput(pollSet[2 + 2 * i])) {
                receive(m_Interfaces[i], m_Interfaces[i]->unicastSocket);
            }
        }
        // Looked at last, so datagrams that arrived together with a stop request still reach the
        // listeners.
        if (hasInput(pollSet[0]) && !drainPipe()) {
            sendFarewells();
            return;
        }
    }
}

// False once a stop is requested. The pipe is read before the flag because stop() sets the flag
// before it writes: a byte read here has its flag set already, and a later byte stays for the next
// poll.
bool Manager::drainPipe()
{
    char bytes[2048];
    ssize_t ignored = read(m_PipeRead, bytes, sizeof bytes);
    (void)ignored;
    MutexGuard guard(m_InterfaceMutex);
    return !m_StopFlag;
}

void Manager::takePendingInterfaces()
{
    // Collected locally so that the interface mutex is released before the listener mutex is
    // taken.
    std::vector<Interface*> taken;
    {
        MutexGuard guard(m_InterfaceMutex);
        while (!m_PendingInterfaces.empty()) {
            m_Logger << LogLevel::NOTABLE << "adding interface\n";
            taken.push_back(m_PendingInterfaces.back());
            m_PendingInterfaces.pop_back();
        }
    }
    MutexGuard guard(m_ListenerMutex);
    // Listeners registered since the last cycle learn the interfaces that
    // were active before this one; all listeners learn the new ones.
    for (Listener* listener : m_NewListeners) {
        for (Interface* record : m_Interfaces) {
            listener->interfaceAdded(record->id, record->interfaceAddress);
        }
    }
    m_NewListeners.clear();
    for (Interface* record : taken) {
        m_Interfaces.push_back(record);
        for (Listener* listener : m_Listeners) {
            listener->interfaceAdded(record->id, record->interfaceAddress);
        }
    }
}

void Manager::removeInterfaces()
{
    for (;;) {
        uint32_t id;
        {
            MutexGuard guard(m_InterfaceMutex);
            if (m_InterfacesToRemove.empty()) {
                return;
            }
            id = m_InterfacesToRemove.back();
            m_InterfacesToRemove.pop_back();
        }
        for (auto it = m_Interfaces.begin(); it != m_Interfaces.end(); ++it) {
            if ((*it)->id == id) {
                m_Logger << LogLevel::NOTABLE << "removing interface\n";
                // The sockets close before the listeners hear of it, so nothing they send in reply
                // can leave through this interface.
                delete *it;
                m_Interfaces.erase(it);
                MutexGuard guard(m_ListenerMutex);
                for (Listener* listener : m_Listeners) {
                    listener->interfaceRemoved(id);
                }
                break;
            }
        }
    }
}

// Gives every listener its turn and returns the poll timeout: the shortest positive wait asked
// for, or -1 to sleep until input comes. Waits of 900000 and 50 ms give 50.
int Manager::sendPendingMessages()
{
    MutexGuard guard(m_ListenerMutex);
    uint32_t now = Clock::getTickCounter();
    // Unsigned subtraction survives a wrap of the counter: from 4294967290 to 10 is 16.
    uint32_t elapsed = now - m_LastTick;
    int result = -1;
    Message message;
    dismissLeavingListeners(message);
    for (Listener* listener : m_Listeners) {
        listener->advanceTime(elapsed);
        sendMessagesOf(listener, message);
        // The message now holds the answer that ended this listener's turn.
        if (message.action == Message::Wait && message.delay > 0 && (result < 0 || message.delay < result)) {
            result = message.delay;
        }
    }
    m_LastTick = now;
    return result;
}

// Asks one listener until its answer is neither Multicast nor Unicast, so a listener must come to
// such an answer or the thread stays here.
void Manager::sendMessagesOf(Listener* listener, Message& message)
{
    for (;;) {
        // Kind, delay and interface id keep their values from the message before, possibly another
        // listener's, so a listener must set those its action uses.
        message.action = Message::Nothing;
        message.destination = NetworkAddress();
        message.headers.clear();
        listener->getNextMessage(message);
        if (message.action == Message::Multicast) {
            for (Interface* record : m_Interfaces) {
                send(record->unicastSocket, record->groupAddress, message.kind, message.headers);
            }
        } else if (message.action == Message::Unicast) {
            // A message for an interface that has since been removed matches no record and is
            // dropped.
            for (Interface* record : m_Interfaces) {
                if (record->id == message.interfaceId) {
                    send(record->unicastSocket, message.destination, message.kind, message.headers);
                }
            }
        } else {
            return;
        }
    }
}

// The caller holds the listener mutex. These listeners have already had their leave() call, so
// what they hand out now is their farewell.
void Manager::dismissLeavingListeners(Message& message)
{
    for (Listener* listener : m_LeavingListeners) {
        sendMessagesOf(listener, message);
        delete listener;
    }
    m_LeavingListeners.clear();
}

void Manager::sendFarewells()
{
    MutexGuard guard(m_ListenerMutex);
    Message message;
    dismissLeavingListeners(message);
    // These stay in the list after their farewell; the destructor deletes them.
    for (Listener* listener : m_Listeners) {
        if (listener->leave()) {
            sendMessagesOf(listener, message);
        }
    }
}

void Manager::send(int socket, const NetworkAddress& destination, int kind, const std::string& headers)
{
    if (kind < Message::Notify || kind > Message::SearchResponse) {
        return;
    }
    // The headers must be complete lines, each with its own line end, because the empty line that
    // closes the message follows them directly. Notifications and searches get a HOST line with
    // the destination; responses do not.
    std::string text = kStartLines[kind];
    if (kind != Message::SearchResponse) {
        text += "HOST: " + destination.toString() + "\r\n";
    }
    text += headers;
    text += "\r\n";
    m_Logger << LogLevel::ROUTINE << kSendNotes[kind] << destination.toString() << "\n";
    if (destination.sendTo(socket, text.data(), text.size()) < 0) {
        perror("sendto");
    }
}

void Manager::receive(Interface* receiving, int socket)
{
    char buffer[kDatagramSize];
    NetworkAddress sender;
    ssize_t received = sender.receiveFrom(socket, buffer, sizeof buffer);
    if (received < 0) {
        perror("recvfrom");
        return;
    }
    // Listeners are told the interface whose address is nearest to the sender's, which need not be
    // the one whose socket received the datagram.
    Interface* owner = attribute(m_Interfaces, receiving, sender);
    ConstCharView datagram(buffer, static_cast<uint32_t>(received));
    MutexGuard guard(m_ListenerMutex);
    for (Listener* listener : m_Listeners) {
        listener->handleMessage(owner->id, datagram, sender);
    }
}

// Picks the interface sharing the longest address prefix with the sender. Only a higher score
// replaces the choice: scores 3 and 20 pick the second, 20 and 20 the first, and all zeros keep
// the receiving interface.
Manager::Interface* Manager::attribute(const std::vector<Interface*>& interfaces, Interface* receiving,
                                       const NetworkAddress& sender)
{
    Interface* chosen = receiving;
    int best = 0;
    for (Interface* record : interfaces) {
        int score = record->interfaceAddress.getCommonPrefix(sender);
        if (score > best) {
            best = score;
            chosen = record;
        }
    }
    return chosen;
}

const char* Manager::getStartLine(int kind)
{
    QRN_ASSERT_FATAL(kind >= Message::Notify && kind <= Message::SearchResponse);
    return kStartLines[kind];
}

bool Manager::consumePrefix(ConstCharView& buffer, const char* prefix)
{
    size_t length = strlen(prefix);
    // The length is checked first because the datagram has no terminating zero and may be shorter
    // than the prefix.
    if (buffer.getSize() < length || memcmp(buffer.getData(), prefix, length) != 0) {
        return false;
    }
    buffer.advance(static_cast<uint32_t>(length));
    return true;
}

// The whole line must match exactly, including case and line end. On success the buffer stands at
// the first header; otherwise buffer and kind are unchanged.
bool Manager::parseStartLine(ConstCharView& buffer, int& kind)
{
    for (int candidate = Message::Notify; candidate <= Message::SearchResponse; ++candidate) {
        if (consumePrefix(buffer, kStartLines[candidate])) {
            kind = candidate;
            return true;
        }
    }
    return false;
}

}}}}
