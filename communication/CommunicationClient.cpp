/*
 * Joins one transport connection to the event queues of the process. Outgoing events are
 * serialised into a shared send buffer; an incoming payload is copied into a counted buffer and
 * either handled as an admin event or pushed to the queues its id is routed to. The routing table
 * also decides what is asked of the other side: an id is subscribed for its first queue and
 * unsubscribed after its last. Where locks nest, a queue's observer lock comes first, then the
 * routing lock, then a FIFO lock.
 */
#include "communication/CommunicationClient.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/logging/LogLevel.h"
#include "common/system/Clock.h"
#include "communication/QrnEventSerializer.h"
#include "communication/client/AdminEvents.h"
#include "communication/event/QrnTemplateEvent.h"

namespace qrn { namespace communication {

using client::Buffer;
using common::ipc::RpcBuffer;
using common::logging::LogLevel;
using common::system::Clock;
using event::QrnEventPtr;

// Indexed by the watchdog class given to getQueue: class 0 gives 2000 ms, class 3 gives 120000 ms.
// watchdogTimeout uses 30 seconds for a class beyond the table.
const uint32_t CommunicationClient::c_WatchdogSeconds[4] = {2, 10, 30, 120};
CommunicationClient* CommunicationClient::s_Instance = nullptr;
std::mutex CommunicationClient::s_InstanceMux;
ICommunicationClient* ICommunicationClient::sm_pInstance = nullptr;

namespace {

std::mutex s_InterfaceMux;

// Keeps empty parts: "a,,b" gives "a", "" and "b", and a text without the separator comes back as
// its only part. At the last part `end` is npos, and substr cuts the too large length at the end
// of the text.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// Whole decimal seconds, at most what milliseconds in 32 bits can hold.
bool parseSeconds(const std::string& text, int32_t& seconds)
{
    // Seven digits at most keep atoi within its range. A sign, a blank or a unit such as "5s"
    // fails the digit test.
    if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    seconds = std::atoi(text.c_str());
    return seconds <= 4000000;
}

}

ICommunicationClient* ICommunicationClient::getInstance()
{
    std::lock_guard<std::mutex> lock(s_InterfaceMux);
    if (!sm_pInstance) {
        sm_pInstance = CommunicationClient::getInstance();
    }
    return sm_pInstance;
}

// Fills only an empty slot, so it must come before the first getInstance, which would put the
// built-in client there. The client stays the caller's: destroyInstance deletes only the one made
// here.
bool ICommunicationClient::setInstance(ICommunicationClient* client)
{
    std::lock_guard<std::mutex> lock(s_InterfaceMux);
    if (sm_pInstance) {
        return false;
    }
    sm_pInstance = client;
    return true;
}

CommunicationClient* CommunicationClient::getInstance()
{
    std::lock_guard<std::mutex> lock(s_InstanceMux);
    if (!s_Instance) {
        s_Instance = new CommunicationClient();
    }
    return s_Instance;
}

// The client goes outside the locks: receivers that still run on its queue
// threads may ask for the instance while it ends.
void CommunicationClient::destroyInstance()
{
    CommunicationClient* doomed;
    {
        // Interface lock first, the order in which ICommunicationClient::getInstance takes the
        // two; the reverse could deadlock with it.
        std::lock_guard<std::mutex> interfaceLock(s_InterfaceMux);
        std::lock_guard<std::mutex> lock(s_InstanceMux);
        // The process-wide interface must not keep pointing at it.
        if (sm_pInstance == s_Instance) {
            sm_pInstance = nullptr;
        }
        doomed = s_Instance;
        s_Instance = nullptr;
    }
    // Null when no client was made or it is already gone, and then does nothing.
    delete doomed;
}

CommunicationClient::CommunicationClient(QrnEventSerializer* registry)
    : m_Registry(registry ? *registry : *QrnEventSerializer::getInstance()),
      m_SendBuffer(new uint8_t[c_InitialSendCapacity]), m_Logger("qrn.communication.comclient")
{
    // Must come before the default queue, whose timeout may be overridden: "default=5" makes it
    // 5000 ms in place of the 30000 ms of class 2.
    readWatchdogOverrides();
    m_DefaultQueue.reset(new ComClientQueue("default", watchdogTimeout("default", 2), *this, m_Registry));
    m_DefaultQueue->setRegistered();
    m_Queues["default"] = m_DefaultQueue.get();
}

CommunicationClient::~CommunicationClient()
{
    // No event arrives once the transport is gone; then the queues can go.
    // The named queues still here go too: their threads account every
    // event they hand on to this client, so none may run on without it.
    delete m_Connection.exchange(nullptr);
    std::vector<ComClientQueue*> named;
    {
        std::lock_guard<std::mutex> lock(m_RoutingMutex);
        for (const auto& entry : m_Queues) {
            // Owned by m_DefaultQueue, which deletes it below; in this list it would be deleted
            // twice.
            if (entry.second != m_DefaultQueue.get()) {
                named.push_back(entry.second);
            }
        }
    }
    // Each leaves the map itself, which takes the routing lock.
    for (ComClientQueue* queue : named) {
        delete queue;
    }
    m_DefaultQueue.reset();
}

// QRN_COMCLIENT_WATCHDOG holds "name=seconds" pieces separated by commas; a
// later piece for a name wins. A piece that is not of that form, or whose
// seconds are not a plain decimal number, is logged and ignored.
void CommunicationClient::readWatchdogOverrides()
{
    const char* value = std::getenv("QRN_COMCLIENT_WATCHDOG");
    if (!value) {
        return;
    }
    for (const std::string& piece : split(value, ',')) {
        if (piece.empty()) {
            continue;
        }
        std::vector<std::string> parts = split(piece, '=');
        int32_t seconds = 0;
        // "io=5" passes. "io", "=5", "io=5=6" and "io=5s" are refused, each without affecting the
        // other pieces.
        if (parts.size() != 2 || parts[0].empty() || !parseSeconds(parts[1], seconds)) {
            m_Logger << LogLevel::WARNING << "QRN_COMCLIENT_WATCHDOG: ignoring malformed entry '" << piece << "'";
            continue;
        }
        m_WatchdogOverrides[parts[0]] = seconds;
    }
}

uint32_t CommunicationClient::watchdogTimeout(const std::string& name, uint32_t watchdogClass) const
{
    // An override beats the class the caller asks for.
    auto found = m_WatchdogOverrides.find(name);
    if (found != m_WatchdogOverrides.end()) {
        return static_cast<uint32_t>(found->second) * 1000;
    }
    return (watchdogClass < 4 ? c_WatchdogSeconds[watchdogClass] : 30) * 1000;
}

client::Connection* CommunicationClient::createConnection(const char* address)
{
    return client::createConnection(*this, m_Logger, address);
}

// Named objects of this process are reachable by other processes as soon as
// they are registered (the IPC layer's name service), so there is no
// connection server to start here.
void CommunicationClient::connect(const char* name, const char* address, bool /*startServer*/)
{
    std::lock_guard<std::mutex> lock(m_ConnectMutex);
    // Only the first call connects; a later one changes neither name nor address.
    if (m_Connection) {
        return;
    }
    // Set before the connection exists, because connectionRestored reads it on the transport's
    // thread.
    m_Name = name ? name : "";
    m_Connection = createConnection(address);
    QrnEventPtr registration(new event::QrnTemplateEvent1<std::string>(client::ae_RegisterName, m_Name));
    // send needs m_Connection, so the name can be announced only after the assignment above.
    send(registration);
}

// On the transport's thread, before the first event on the new connection.
void CommunicationClient::connectionRestored()
{
    QrnEventPtr registration(new event::QrnTemplateEvent1<std::string>(client::ae_RegisterName, m_Name));
    send(registration);
    std::vector<uint32_t> wanted;
    {
        std::lock_guard<std::mutex> lock(m_RoutingMutex);
        for (const auto& entry : m_Routing) {
            // unsubscribe leaves an id's entry in the table when its last queue goes. Such an
            // empty entry must not be subscribed again.
            if (!entry.second.empty()) {
                wanted.push_back(entry.first);
            }
        }
    }
    if (!wanted.empty()) {
        sendAdmin(client::ae_Subscribe, wanted);
    }
    m_Logger << LogLevel::NOTABLE << "CommunicationClient: registered again as '" << m_Name << "' with "
             << wanted.size() << " subscribed ids";
}

bool CommunicationClient::isBackedUp() const
{
    // Passing either limit is enough: a few large events back the client up as well as many small
    // ones.
    return m_HeldEvents > c_MaxHeldEvents || m_HeldBytes > c_MaxHeldBytes;
}

// Called once per push, so a buffer routed to three queues counts three times, and each of those
// queues takes its share off through handled.
void CommunicationClient::held(uint32_t length)
{
    ++m_HeldEvents;
    m_HeldBytes += length;
}

// The transport hears once the queues hold half of what backs the client
// up, so that events flow again before the queues run dry.
void CommunicationClient::handled(uint32_t length)
{
    const size_t events = --m_HeldEvents;
    const size_t bytes = m_HeldBytes.fetch_sub(length);
    // Signals only on the step across the half, not on each event below it. The event count falls
    // by one and so meets the half exactly. Bytes fall in jumps, so old and new values are
    // compared: with a half of 1000, going from 1200 to 900 signals, going on from 900 does not.
    // The operators matter: the decrement yields the new value, fetch_sub the old one.
    if (events == c_MaxHeldEvents / 2 || (bytes >= c_MaxHeldBytes / 2 && bytes - length < c_MaxHeldBytes / 2)) {
        if (client::Connection* connection = m_Connection) {
            connection->ownerCaughtUp();
        }
    }
}

bool CommunicationClient::isConnected() const
{
    // Tells whether connect has made a connection, not whether the link is up: connectionLost
    // leaves the pointer set.
    return m_Connection.load() != nullptr;
}

bool CommunicationClient::flush(uint32_t timeoutMs)
{
    client::Connection* connection = m_Connection;
    // Without a connection nothing can be waiting, which counts as flushed.
    return connection == nullptr || connection->flush(timeoutMs);
}

bool CommunicationClient::send(const QrnEventPtr& event)
{
    client::Connection* connection = m_Connection;
    if (!connection || !event) {
        return false;
    }
    // Held until connection->send has returned, since the bytes passed to it lie in the shared
    // buffer.
    std::lock_guard<std::mutex> lock(m_SendMutex);
    RpcBuffer buffer;
    // Serialises, and repeats with a larger buffer when the event did not fit. This relies on
    // getSize counting also the bytes that found no room. From a capacity of 1024, an event of
    // 5000 bytes leads to 8192. The larger buffer is kept for later events.
    for (;;) {
        buffer.init(m_SendBuffer.get(), m_SendCapacity);
        m_Registry.serialize(buffer, *event);
        if (buffer.fits()) {
            break;
        }
        uint32_t capacity = m_SendCapacity;
        while (capacity < buffer.getSize()) {
            capacity *= 2;
        }
        m_SendBuffer.reset();
        m_SendBuffer.reset(new uint8_t[capacity]);
        m_SendCapacity = capacity;
    }
    // The size is known only after serialising, so an event that is too large is refused here and
    // not earlier.
    if (buffer.getSize() > client::c_MaxEventSize) {
        m_Logger << LogLevel::ERROR << "Event 0x" << client::hexText(event->getEventId()) << " of " << buffer.getSize()
                 << " bytes is larger than the transport carries; not sent";
        return false;
    }
    return connection->send(m_SendBuffer.get(), buffer.getSize());
}

// Receivers registered on the client itself belong to the default queue and are called on its
// thread.
bool CommunicationClient::registerObserver(IComReceive* receiver, const std::vector<uint32_t>& eventIds)
{
    return m_DefaultQueue->registerObserver(receiver, eventIds);
}

bool CommunicationClient::registerObserver(IComReceive* receiver, const uint32_t* eventIds, int32_t count)
{
    return m_DefaultQueue->registerObserver(receiver, eventIds, count);
}

bool CommunicationClient::unregisterObserver(IComReceive* receiver)
{
    return m_DefaultQueue->unregisterObserver(receiver);
}

// Returns the queue of that name, made on first use. The first caller settles the timeout: after a
// call with class 0 (2000 ms), one with class 1 (10000 ms) gets the same queue and a warning.
// Named queues still present when the client ends are deleted by it.
IComClientQueue* CommunicationClient::getQueue(const std::string& name, uint32_t watchdogClass)
{
    ComClientQueue* queue = nullptr;
    uint32_t timeout;
    {
        std::lock_guard<std::mutex> lock(m_RoutingMutex);
        timeout = watchdogTimeout(name, watchdogClass);
        auto found = m_Queues.find(name);
        if (found != m_Queues.end()) {
            queue = found->second;
        }
    }
    if (!queue) {
        // Made without the routing lock, so another thread may enter the same name meanwhile.
        // Hence the second lookup: the queue already in the map wins and this one is dropped.
        ComClientQueue* made = new ComClientQueue(name, timeout, *this, m_Registry);
        std::unique_lock<std::mutex> lock(m_RoutingMutex);
        auto found = m_Queues.find(name);
        if (found == m_Queues.end()) {
            made->setRegistered();
            m_Queues[name] = made;
            return made;
        }
        queue = found->second;
        // Deleting joins the queue's thread, which should not hold up routing.
        lock.unlock();
        delete made;
    }
    if (queue->getTimeout() != timeout) {
        m_Logger << LogLevel::WARNING << "Different timeouts specified for queue '" << name
                 << "': " << queue->getTimeout() << "ms vs. " << timeout << "ms";
    }
    return queue;
}

bool CommunicationClient::subscribe(ComClientQueue& queue, const std::vector<uint32_t>& eventIds)
{
    if (!isConnected()) {
        return false;
    }
    std::vector<uint32_t> wanted;
    {
        std::lock_guard<std::mutex> lock(m_RoutingMutex);
        for (uint32_t id : eventIds) {
            std::vector<ComClientQueue*>& queues = m_Routing[id];
            // Only the first queue on an id makes it wanted from the other side; further queues
            // share that subscription. Queues pass an id only when they had no live receiver for
            // it, so none is entered twice.
            if (queues.empty()) {
                wanted.push_back(id);
            }
            queues.push_back(&queue);
        }
    }
    return wanted.empty() ? true : sendAdmin(client::ae_Subscribe, wanted);
}

bool CommunicationClient::unsubscribe(ComClientQueue& queue, const std::vector<uint32_t>& eventIds)
{
    if (!isConnected()) {
        return false;
    }
    std::vector<uint32_t> unwanted;
    {
        std::lock_guard<std::mutex> lock(m_RoutingMutex);
        for (uint32_t id : eventIds) {
            std::vector<ComClientQueue*>& queues = m_Routing[id];
            auto found = std::find(queues.begin(), queues.end(), &queue);
            if (found != queues.end()) {
                queues.erase(found);
            }
            // With two queues on an id, the first to leave sends nothing and the second causes the
            // unsubscribe. The empty entry stays, and route finds no queue in it.
            if (queues.empty()) {
                unwanted.push_back(id);
            }
        }
    }
    return unwanted.empty() ? true : sendAdmin(client::ae_Unsubscribe, unwanted);
}

// Goes through send, which takes m_SendMutex, so it must not be called with that lock held.
bool CommunicationClient::sendAdmin(uint32_t eventId, const std::vector<uint32_t>& eventIds)
{
    QrnEventPtr message(new event::QrnTemplateEvent2<std::string, std::vector<uint32_t>>(eventId, "foo", eventIds));
    return send(message);
}

void CommunicationClient::removeQueue(ComClientQueue& queue)
{
    std::lock_guard<std::mutex> lock(m_RoutingMutex);
    auto found = m_Queues.find(queue.getQueueName());
    // The pointer is compared too, so that a different queue entered under the same name stays.
    if (found != m_Queues.end() && found->second == &queue) {
        m_Queues.erase(found);
    }
}

void CommunicationClient::receive(const uint8_t* data, uint32_t length)
{
    // The event id is the first four bytes, and eventId() below would read past a shorter payload.
    if (length < 4) {
        m_Logger << LogLevel::WARNING << "Dropping a payload of " << length << " bytes: it holds no event id";
        return;
    }
    Buffer* buffer = client::allocBuffer(length);
    // Queues deliver after this call has returned, so they need bytes of their own and not the
    // transport's.
    std::memcpy(buffer->data(), data, length);
    buffer->length = length;
    // The watchdog's deadline counts from here, so time spent waiting in a queue is included.
    buffer->receiveTick = Clock::getTickCounter();
    uint32_t eventId = buffer->eventId();
    // Admin events are dealt with here on the transport's thread and do not reach the queues, even
    // if a receiver registered for such an id.
    if (!client::isAdminEvent(eventId)) {
        route(buffer);
    } else if (eventId == client::ae_Ping) {
        RpcBuffer message(buffer->data(), length, length);
        answerPing(message);
    } else {
        m_Logger << LogLevel::WARNING << "Unhandled admin event: 0x" << client::hexText(eventId);
    }
    // Drops this function's own reference. Each queue took another in push, so the buffer lives
    // until the last of them is done, or ends here when nobody wanted it.
    client::releaseBuffer(buffer);
}

// Ids nobody subscribed are not entered in the table, so that a peer sending
// ever new ids cannot make it grow.
void CommunicationClient::route(Buffer* buffer)
{
    std::lock_guard<std::mutex> lock(m_RoutingMutex);
    auto found = m_Routing.find(buffer->eventId());
    if (found == m_Routing.end()) {
        return;
    }
    // The queues share one buffer. The routing lock is held over the pushes because a queue being
    // destroyed needs it to leave the table, and so cannot vanish in mid-loop.
    for (ComClientQueue* queue : found->second) {
        queue->push(buffer);
    }
}

void CommunicationClient::answerPing(RpcBuffer& message)
{
    uint32_t now = Clock::getTickCounter();
    {
        std::lock_guard<std::mutex> lock(m_RoutingMutex);
        // A queue checks itself only before and after a delivery. The ping covers the time
        // between, when a receiver may be stuck. The routing lock keeps the queues in the map
        // alive meanwhile.
        for (const auto& entry : m_Queues) {
            entry.second->checkWatchdogLocked(now);
        }
    }
    // Steps over the event id to reach the counter.
    message.getInt();
    int32_t counter = message.getInt();
    uint8_t answer[8];
    RpcBuffer out(answer, sizeof answer);
    out.storeInt(static_cast<int32_t>(client::ae_PingAnswer));
    // A ping with counter 41 is answered with 42.
    out.storeInt(counter + 1);
    if (client::Connection* connection = m_Connection) {
        connection->send(answer, out.getSize());
    }
}

void CommunicationClient::reportWatchdog(const std::string& queueName, uint32_t eventId, uint32_t entered,
                                         uint32_t started, uint32_t deadline, uint32_t now)
{
    // Built on the stack and handed straight to the connection, as the caller holds a queue's FIFO
    // lock and should not wait for m_SendMutex too. The name is cut to 256 - 24 - 1 = 231
    // characters here, while the log line shows it whole.
    uint8_t report[256];
    RpcBuffer out(report, sizeof report);
    out.storeInt(static_cast<int32_t>(client::ae_WatchdogReport));
    // Six words and the name's terminator must fit beside the name.
    out.storeString(queueName.substr(0, sizeof report - 6 * 4 - 1));
    out.storeInt(static_cast<int32_t>(eventId));
    out.storeInt(static_cast<int32_t>(entered));
    out.storeInt(static_cast<int32_t>(started));
    out.storeInt(static_cast<int32_t>(deadline));
    out.storeInt(static_cast<int32_t>(now));
    if (client::Connection* connection = m_Connection) {
        connection->send(report, out.getSize());
    }
    // Logged with or without a connection. A start of 0 means the event was still waiting for its
    // delivery.
    m_Logger << LogLevel::WATCHDOG << "\x1b[41mCommunicationClient watchdog: queue: '" << queueName << "' event: 0x"
             << client::hexText(eventId) << " entered: " << entered << " started: " << started
             << " deadline: " << deadline << " now: " << now << "\x1b[0m";
}

// Keeps the connection object and the routing table; connectionRestored builds the new
// subscriptions from that table.
void CommunicationClient::connectionLost()
{
    m_Logger << LogLevel::ERROR << "CommunicationClient disconnected! Communication dead...";
}

bool CommunicationClient::adminRequest(int kind, int32_t number, const std::string& text)
{
    // Kind 0 succeeds without sending anything, kinds 1 and 2 each have an event id of their own,
    // and other kinds are refused.
    if (kind == 0) {
        return true;
    }
    if (kind != 1 && kind != 2) {
        return false;
    }
    uint32_t id = kind == 1 ? client::ae_AdminRequest1 : client::ae_AdminRequest2;
    QrnEventPtr message(new event::QrnTemplateEvent2<int32_t, std::string>(id, number, text));
    return send(message);
}

}}
