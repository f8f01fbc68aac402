#include "communication/client/QnxConnection.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/errors/Assert.h"
#include "common/errors/ConnectException.h"
#include "common/logging/LogLevel.h"
#include "common/ipc/Ipc.h"
#include "communication/client/AdminEvents.h"

namespace qrn { namespace communication { namespace client {

using common::logging::LogLevel;
namespace ipc = common::ipc;

namespace {

void makeHeader(uint8_t* header, uint16_t type, uint32_t value)
{
    header[0] = static_cast<uint8_t>(type);
    header[1] = static_cast<uint8_t>(type >> 8);
    header[2] = 0;
    header[3] = 0;
    writeLe32(header + 4, value);
}

// Completions a thread takes from the IPC layer in one go.
const size_t c_WaitBatch = 64;

// A message of the spare ones, or a new one.
template <class T>
std::unique_ptr<T> reuse(std::deque<std::unique_ptr<T>>& spare)
{
    if (spare.empty()) {
        return std::unique_ptr<T>(new T);
    }
    std::unique_ptr<T> taken = std::move(spare.back());
    spare.pop_back();
    return taken;
}

// Takes the message whose request completed out of those in flight; null
// when it is none of them. Answers come in the order the messages went, so
// it is usually the first.
template <class T, class RequestOf>
std::unique_ptr<T> takeOut(std::deque<std::unique_ptr<T>>& inFlight, const ipc::Transfer* done, RequestOf requestOf)
{
    auto it = std::find_if(inFlight.begin(), inFlight.end(),
                           [&](const std::unique_ptr<T>& m) { return requestOf(*m) == done; });
    if (it == inFlight.end()) {
        return nullptr;
    }
    std::unique_ptr<T> taken = std::move(*it);
    inFlight.erase(it);
    return taken;
}

}

QnxConnection::QnxConnection(IReceiveCallback& callback, const common::logging::Logger& logger,
                             const std::string& channelName, bool global)
    : Connection(callback, logger), Thread("qrn.communication.comclient.qnx"), m_ChannelName(channelName),
      m_Global(global)
{
    const char* failure = nullptr;
    m_Channel = openChannel(failure);
    if (!m_Channel) {
        throw common::errors::ConnectException(failure);
    }
    m_SendWake = ipc::createCountingSemaphore(0);
    QRN_ASSERT_FATAL(m_SendWake != nullptr);
    m_StopWake = ipc::createCountingSemaphore(0);
    QRN_ASSERT_FATAL(m_StopWake != nullptr);
    m_CaughtUpWake = ipc::createCountingSemaphore(0);
    QRN_ASSERT_FATAL(m_CaughtUpWake != nullptr);
    startSender();
    m_Running = true;
    start();
}

QnxConnection::~QnxConnection()
{
    {
        // From here on the receive thread connects no more.
        std::lock_guard<std::mutex> lock(m_ChannelMutex);
        m_Running = false;
    }
    // What was queued before the end still reaches a manager that reads.
    flush(c_DrainMs);
    stopSender();
    ipc::releaseSemaphore(m_StopWake);
    {
        std::lock_guard<std::mutex> lock(m_ChannelMutex);
        m_Channel->close();
    }
    join();
    ipc::unlinkObject(m_SendWake);
    ipc::unlinkObject(m_StopWake);
    ipc::unlinkObject(m_CaughtUpWake);
}

void QnxConnection::ownerCaughtUp()
{
    ipc::releaseSemaphore(m_CaughtUpWake);
}

std::unique_ptr<QnxChannel> QnxConnection::openChannel(const char*& failure)
{
    std::unique_ptr<QnxChannel> channel(new QnxChannel);
    if (!channel->open(m_ChannelName, m_Global, c_ConnectTimeoutMs)) {
        failure = "Could not connect to QNX ComMgr";
        return nullptr;
    }
    uint8_t header[c_HeaderSize];
    makeHeader(header, mt_Init, 0);
    struct iovec part = {header, sizeof header};
    if (channel->send(&part, 1, c_ConnectTimeoutMs) < 0) {
        failure = "InitReq failed";
        return nullptr;
    }
    return channel;
}

void QnxConnection::startSender()
{
    {
        std::lock_guard<std::mutex> lock(m_SendMutex);
        m_Sending = true;
    }
    m_SendThread.reset(new SendThread(*this));
    m_SendThread->start();
}

bool QnxConnection::flush(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_SendMutex);
    ++m_SendWaiters;
    bool drained = m_SendChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        return !m_Sending || (m_SendQueue.empty() && m_SendsInFlight == 0);
    });
    --m_SendWaiters;
    return drained && m_SendQueue.empty() && m_SendsInFlight == 0;
}

bool QnxConnection::send(const uint8_t* data, uint32_t length)
{
    // Built with room for the channel's prefix, so that it goes out as it is.
    std::vector<uint8_t> message(c_QnxPrefixSize + c_HeaderSize + static_cast<size_t>(length));
    makeHeader(message.data() + c_QnxPrefixSize, mt_Send, length);
    if (length) {
        std::memcpy(message.data() + c_QnxPrefixSize + c_HeaderSize, data, length);
    }
    bool wake = false;
    {
        std::unique_lock<std::mutex> lock(m_SendMutex);
        if (m_Sending && m_QueuedBytes >= c_MaxQueuedBytes) {
            ++m_SendWaiters;
            m_SendChanged.wait(lock, [this] { return !m_Sending || m_QueuedBytes < c_MaxQueuedBytes; });
            --m_SendWaiters;
        }
        if (!m_Sending) {
            if (m_Running && m_DroppedAway++ == 0) {
                m_Logger << LogLevel::WARNING
                         << "QnxConnection: the manager is away; events are dropped until the connection is back";
            }
            return false;
        }
        // The send thread takes the whole queue whenever it looks, and it
        // looks after each answer: only an event that finds the queue empty
        // and nothing on its way needs to wake it.
        wake = m_SendQueue.empty() && m_SendsInFlight == 0;
        m_QueuedBytes += message.size();
        m_SendQueue.push_back(std::move(message));
    }
    if (wake) {
        ipc::releaseSemaphore(m_SendWake);
    }
    return true;
}

void QnxConnection::runSender()
{
    Calls inFlight;
    Calls spare;
    ipc::Transfer wake;
    bool open = m_SendWake->asynchronousReceive(wake);
    while (open) {
        {
            // The messages started together leave in one write.
            ipc::Batch batch;
            if (!startQueued(inFlight, spare)) {
                break;
            }
        }
        // Every completion there is, before the next messages start; but
        // once half the window is free, new messages go first, so that the
        // manager never runs dry.
        size_t answered = 0;
        ipc::Transfer* done[c_WaitBatch];
        for (size_t n = ipc::wait(done, c_WaitBatch, ipc::WAIT_FOREVER); n > 0;
             n = open && inFlight.size() > c_SendWindow / 2 ? ipc::wait(done, c_WaitBatch, 0) : 0) {
            for (size_t i = 0; i < n; ++i) {
                if (done[i] != &wake) {
                    answered += sent(*done[i], inFlight, spare, open) ? 1 : 0;
                } else if (open) {
                    open = m_SendWake->asynchronousReceive(wake);
                    std::lock_guard<std::mutex> lock(m_SendMutex);
                    open = open && m_Sending;
                }
            }
        }
        if (answered) {
            std::lock_guard<std::mutex> lock(m_SendMutex);
            m_SendsInFlight -= answered;
            if (m_SendWaiters) {
                m_SendChanged.notify_all();
            }
        }
    }
    for (auto& call : inFlight) {
        m_Channel->cancel(*call);
    }
    m_SendWake->cancel(wake);
    {
        std::lock_guard<std::mutex> lock(m_SendMutex);
        m_Sending = false;
        m_SendQueue.clear();
        m_QueuedBytes = 0;
        m_SendsInFlight = 0;
    }
    m_SendChanged.notify_all();
}

bool QnxConnection::sent(ipc::Transfer& done, Calls& inFlight, Calls& spare, bool& open)
{
    std::unique_ptr<QnxChannel::Call> call =
        takeOut(inFlight, &done, [](const QnxChannel::Call& c) { return &c.request; });
    if (!call) {
        return false;
    }
    const uint8_t* reply = nullptr;
    uint32_t replyLength = 0;
    int status = m_Channel->finish(*call, reply, replyLength);
    spare.push_back(std::move(call));
    if (status == -ESRCH || status == -EBADF) {
        // The manager is gone or dropped the connection: the receive thread
        // connects again and says so.
        open = false;
    } else if (status < 0) {
        // The first refusal of a run is logged, the others counted.
        if (m_Refused++ == 0) {
            m_Logger << LogLevel::WARNING << "QnxConnection: the manager refused an event, status " << status;
        }
    } else if (m_Refused > 0) {
        if (m_Refused > 1) {
            m_Logger << LogLevel::WARNING << "QnxConnection: the manager refused " << m_Refused - 1 << " more events";
        }
        m_Refused = 0;
    }
    return true;
}

bool QnxConnection::startQueued(Calls& inFlight, Calls& spare)
{
    std::vector<std::vector<uint8_t>> messages;
    {
        std::lock_guard<std::mutex> lock(m_SendMutex);
        while (inFlight.size() + messages.size() < c_SendWindow && !m_SendQueue.empty()) {
            m_QueuedBytes -= m_SendQueue.front().size();
            messages.push_back(std::move(m_SendQueue.front()));
            m_SendQueue.pop_front();
        }
        m_SendsInFlight += messages.size();
        if (!messages.empty() && m_SendWaiters) {
            m_SendChanged.notify_all();
        }
    }
    std::vector<QnxChannel::Call*> prepared;
    prepared.reserve(messages.size());
    for (std::vector<uint8_t>& message : messages) {
        std::unique_ptr<QnxChannel::Call> call = reuse(spare);
        m_Channel->prepareInPlace(*call, std::move(message), 0);
        prepared.push_back(call.get());
        inFlight.push_back(std::move(call));
    }
    size_t started = m_Channel->startPrepared(prepared.data(), prepared.size());
    if (started < prepared.size()) {
        // The channel is closed or its manager gone: the receive thread
        // connects again, or the connection ends.
        inFlight.resize(inFlight.size() - (prepared.size() - started));
        return false;
    }
    return true;
}

void QnxConnection::stopSender()
{
    {
        std::lock_guard<std::mutex> lock(m_SendMutex);
        m_Sending = false;
    }
    m_SendChanged.notify_all();
    ipc::releaseSemaphore(m_SendWake);
    m_SendThread->join();
}

void QnxConnection::run()
{
    Receives inFlight;
    Receives spare;
    // The thread sleeps until an answer comes or the destructor wakes it:
    // an idle connection costs nothing.
    ipc::Transfer stop;
    ipc::Transfer caughtUp;
    bool goOn = m_StopWake->asynchronousReceive(stop) && m_CaughtUpWake->asynchronousReceive(caughtUp);
    while (goOn && m_Running) {
        bool lost = false;
        {
            // The requests made together leave in one write.
            ipc::Batch batch;
            lost = !fillReceives(inFlight, spare);
        }
        // With no request out (a backed-up owner) the thread sleeps until
        // the owner has caught up or the next single request is due;
        // otherwise until an answer comes. (Whether the owner is backed up
        // is not asked again here: it may have caught up meanwhile.) As with
        // sends: new requests go out once half the window is free.
        const uint32_t timeout = inFlight.empty() ? c_BackedUpRequestMs : ipc::WAIT_FOREVER;
        ipc::Transfer* done[c_WaitBatch];
        for (size_t n = lost ? 0 : awaitCompletions(done, c_WaitBatch, timeout, caughtUp); n > 0;
             n = goOn && !lost && inFlight.size() * 2 > m_ReceiveWindow
                     ? awaitCompletions(done, c_WaitBatch, 0, caughtUp)
                     : 0) {
            for (size_t i = 0; i < n; ++i) {
                if (done[i] == &stop) {
                    goOn = false;
                    continue;
                }
                std::unique_ptr<Receive> receive =
                    takeOut(inFlight, done[i], [](const Receive& r) { return &r.call.request; });
                if (receive) {
                    lost = !received(*receive, inFlight.size()) || lost;
                    spare.push_back(std::move(receive));
                }
            }
        }
        if (lost && goOn && m_Running) {
            goOn = reconnect(inFlight, stop, caughtUp);
        }
    }
    for (auto& receive : inFlight) {
        m_Channel->cancel(receive->call);
    }
    m_StopWake->cancel(stop);
    m_CaughtUpWake->cancel(caughtUp);
}

size_t QnxConnection::awaitCompletions(ipc::Transfer** done, size_t max, uint32_t timeoutMs, ipc::Transfer& caughtUp)
{
    const size_t n = ipc::wait(done, max, timeoutMs);
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        if (done[i] == &caughtUp) {
            m_CaughtUpWake->asynchronousReceive(caughtUp);
        } else {
            done[kept++] = done[i];
        }
    }
    return kept;
}

size_t QnxConnection::receiveWindow(const Receives& inFlight)
{
    if (m_Callback.isBackedUp()) {
        // No new requests, but one a second when none is out: the manager
        // passes its pings and the unit's own events first.
        const auto now = std::chrono::steady_clock::now();
        if (inFlight.empty() && now - m_BackedUpRequest >= std::chrono::milliseconds(c_BackedUpRequestMs)) {
            m_BackedUpRequest = now;
            return 1;
        }
        return inFlight.size();
    }
    const size_t byBytes = c_ReceiveWindowBytes / (static_cast<size_t>(m_Capacity) + 4);
    return std::min(m_ReceiveWindow, std::max<size_t>(1, byBytes));
}

bool QnxConnection::fillReceives(Receives& inFlight, Receives& spare)
{
    const uint32_t capacity = m_Capacity;
    const size_t window = receiveWindow(inFlight);
    uint8_t header[c_HeaderSize];
    makeHeader(header, mt_Receive, capacity);
    struct iovec part = {header, sizeof header};
    std::vector<QnxChannel::Call*> prepared;
    while (inFlight.size() < window) {
        std::unique_ptr<Receive> receive = reuse(spare);
        m_Channel->prepare(receive->call, &part, 1, capacity);
        receive->capacity = capacity;
        prepared.push_back(&receive->call);
        inFlight.push_back(std::move(receive));
    }
    size_t started = m_Channel->startPrepared(prepared.data(), prepared.size());
    if (started < prepared.size()) {
        inFlight.resize(inFlight.size() - (prepared.size() - started));
        m_LostStatus = -ESRCH;
        return false;
    }
    return true;
}

bool QnxConnection::received(Receive& receive, size_t stillInFlight)
{
    const uint8_t* reply = nullptr;
    uint32_t replyLength = 0;
    int status = m_Channel->finish(receive.call, reply, replyLength);
    if (status == 0) {
        uint32_t length = replyLength >= 4 ? readLe32(reply) : 0;
        if (replyLength < 4 || length > replyLength - 4) {
            m_Logger << LogLevel::WARNING << "QnxConnection::run(): dropping a reply of " << replyLength
                     << " bytes that announces " << length << " bytes of event";
            return true;
        }
        m_Callback.receive(reply + 4, length);
        // Events flow: let the manager hold more requests, so that the next
        // events need no round trip each.
        m_ReceiveWindow = std::min(m_ReceiveLimit, m_ReceiveWindow * 2);
        return true;
    }
    if (status > 0) {
        if (static_cast<uint32_t>(status) > c_MaxEventSize + 4) {
            m_Logger << LogLevel::WARNING << "QnxConnection::run(): the manager asks for " << status
                     << " bytes, more than an event may have";
            m_LostStatus = -EPROTO;
            return false;
        }
        if (static_cast<uint32_t>(status) > m_Capacity) {
            m_Capacity = static_cast<uint32_t>(status);
        }
        return true;
    }
    if (status == -EINTR) {
        return true;
    }
    if (status == -EBUSY && stillInFlight > 0) {
        // The manager holds no more requests than those it kept.
        m_ReceiveLimit = stillInFlight;
        m_ReceiveWindow = stillInFlight;
        return true;
    }
    m_LostStatus = status;
    return false;
}

bool QnxConnection::reconnect(Receives& inFlight, ipc::Transfer& stop, ipc::Transfer& caughtUp)
{
    for (auto& receive : inFlight) {
        m_Channel->cancel(receive->call);
    }
    inFlight.clear();
    stopSender();
    m_Channel->close();
    m_Logger << LogLevel::WARNING << "QnxConnection::run(): MsgSend failed " << m_LostStatus
             << "; connecting to the manager again";
    const auto began = std::chrono::steady_clock::now();
    uint32_t pause = 0;
    int tries = 0;
    for (;;) {
        // Only the destructor's wake-up ends the pause early.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(pause);
        for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
            ipc::Transfer* done = nullptr;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
            if (awaitCompletions(&done, 1, static_cast<uint32_t>(left), caughtUp) == 1 && done == &stop) {
                return false;
            }
        }
        ++tries;
        const char* failure = nullptr;
        std::unique_ptr<QnxChannel> channel = openChannel(failure);
        if (channel) {
            std::lock_guard<std::mutex> lock(m_ChannelMutex);
            if (!m_Running) {
                return false;
            }
            m_Channel = std::move(channel);
            startSender();
            break;
        }
        if (!m_Running) {
            return false;
        }
        pause = pause == 0 ? c_ReconnectFirstMs : std::min(2 * pause, c_ReconnectMaxMs);
    }
    m_ReceiveWindow = 1;
    m_ReceiveLimit = c_ReceiveWindow;
    uint64_t dropped;
    {
        std::lock_guard<std::mutex> lock(m_SendMutex);
        dropped = m_DroppedAway;
        m_DroppedAway = 0;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    m_Logger << LogLevel::NOTABLE << "QnxConnection: connected to the manager again after " << took.count() << " ms ("
             << tries << (tries == 1 ? " try" : " tries") << "); " << dropped
             << " events sent meanwhile were dropped";
    m_Callback.connectionRestored();
    return true;
}

}}}
