/*
 * Subscribes to events of remote UPnP services and hands them to listeners. A record moves through
 * the states below: public calls and request results change the state and release m_Wake, and the
 * thread in run() acts on it by posting the next request, arming the renewal timer or deleting the
 * record. NOTIFYs arrive apart from that, through Handler and Instance into dispatchEvent(), and
 * reach the listener by deliver(). m_Lock guards the records and m_DeliveryLock the listener
 * calls; where both are needed, m_DeliveryLock is taken first.
 */
#include "lib/media/upnp/soap/Observer.h"

#include <algorithm>
#include <memory>

#include "common/errors/Assert.h"
#include "common/ipc/Ipc.h"
#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/http/Job.h"
#include "lib/media/upnp/http/JobHandler.h"
#include "lib/media/upnp/http/Request.h"
#include "lib/media/upnp/http/Response.h"
#include "lib/media/upnp/soap/GenaHeaders.h"
#include "lib/media/upnp/xml/NamespaceReader.h"

namespace qrn { namespace media { namespace upnp { namespace soap {

namespace ipc = qrn::common::ipc;
using qrn::common::system::MutexGuard;

namespace {

// The first five must keep their values 0 to 4, as removeListener() uses them as an index. Removed
// states have lost their listener but may still owe the publisher an UNSUBSCRIBE; Cancelled waits
// for a job to come back; the two Drop states lead to deletion, by way of the timer when one is
// armed.
enum State {
    New = 0,
    Subscribing = 1,
    Subscribed = 2,
    TimerArmed = 3,
    Renewing = 4,
    RemovedWhileSubscribing = 5,
    RemovedWhileRenewing = 6,
    RemovedWithTimer = 7,
    RemovedSubscribed = 8,
    Unsubscribing = 9,
    Cancelled = 10,
    DropWithTimer = 11,
    Drop = 12,
};

const char PROPERTYSET[] = "urn:schemas-upnp-org:event-1-0#propertyset";
const char PROPERTY[] = "urn:schemas-upnp-org:event-1-0#property";
const uint32_t REQUESTED_SECONDS = 1800;

typedef std::vector<std::pair<std::string, std::string>> Variables;

// The variables of a propertyset, in document order.
Variables readPropertySet(ConstCharView body)
{
    Variables variables;
    xml::NamespaceReader reader(body);
    reader.next();
    while (reader.getType() != xml::BaseReader::EndOfDocument) {
        // Elements other than the expected one are skipped at each level. The inner loops also
        // stop at the end of the document, since a body that was cut off may have no closing tag.
        if (!reader.isOpeningTag(PROPERTYSET)) {
            reader.skip();
            continue;
        }
        reader.next();
        while (reader.getType() != xml::BaseReader::ClosingTag && reader.getType() != xml::BaseReader::EndOfDocument) {
            if (!reader.isOpeningTag(PROPERTY)) {
                reader.skip();
                continue;
            }
            reader.next();
            while (reader.getType() != xml::BaseReader::ClosingTag &&
                   reader.getType() != xml::BaseReader::EndOfDocument) {
                if (reader.getType() != xml::BaseReader::OpeningTag) {
                    reader.skip();
                    continue;
                }
                std::string name = reader.getName();
                reader.next();
                std::string value = reader.readText();
                reader.next();
                variables.emplace_back(name, value);
            }
            reader.next();
        }
        reader.next();
    }
    return variables;
}

std::string pathOf(const URL& url)
{
    return url.getPath().empty() ? "/" : url.getPath();
}

}

// Owned by m_Subscriptions; requests and NOTIFYs know it by id, so one for a record that is gone
// finds nothing. The timer is not freed with the record and has to be unlinked by hand before the
// record is deleted.
struct Observer::Subscription {
    struct EarlyEvent {
        std::string sid;
        uint32_t seq;
        Variables variables;
    };

    uint32_t id = 0;
    URL eventUrl;
    NetworkAddress callback;
    Listener* listener = nullptr;
    int state = New;
    ipc::Object* timer = nullptr;
    // Handed to the timer while TimerArmed, so the record must not be deleted before the transfer
    // has fired or been cancelled.
    ipc::Transfer transfer;
    // Empty until the SUBSCRIBE answer is in; dispatchEvent() tells by this whether to keep an
    // event for later.
    std::string sid;
    uint32_t jobId = 0;
    uint32_t renewMs = RENEWAL_PERIOD_MS;
    // NOTIFYs that came before the SUBSCRIBE answer told the SID.
    std::vector<EarlyEvent> early;
};

// One SUBSCRIBE, renewal or UNSUBSCRIBE request.
class Observer::Job : public http::Job {
public:
    Job(Observer& observer, uint32_t id, const NetworkAddress& server, const std::string& request)
        : m_Observer(observer), m_Id(id), m_Server(server), m_Request(request), m_Written(false), m_Status(0)
    {
    }
    void handleData(ConstCharView) override {}
    NetworkAddress getServerAddress() override { return m_Server; }
    ConstCharView getRequestData() override
    {
        if (m_Written) {
            return ConstCharView();
        }
        m_Written = true;
        return ConstCharView(m_Request.data(), static_cast<uint32_t>(m_Request.size()));
    }
    void handleResponse(const http::Response& response) override
    {
        m_Status = response.getStatusCode();
        response.getHeader("SID", m_Sid);
        response.getHeader("TIMEOUT", m_Timeout);
    }
    void handleEnd() override { m_Observer.handleResult(m_Id, m_Status, m_Sid, m_Timeout); }
    void rewind() override { m_Written = false; }
    // Status 0 lies outside 200 to 299, so an aborted or failed request takes the same way as a
    // refusal.
    void handleAbort() override { m_Observer.handleResult(m_Id, 0, std::string(), std::string()); }
    void handleFailure() override { m_Observer.handleResult(m_Id, 0, std::string(), std::string()); }

private:
    Observer& m_Observer;
    uint32_t m_Id;
    NetworkAddress m_Server;
    std::string m_Request;
    bool m_Written;
    uint16_t m_Status;
    std::string m_Sid;
    std::string m_Timeout;
};

// Takes NOTIFY requests whose path is the callback path and a decimal id.
class Observer::Handler : public http::RequestHandler {
public:
    explicit Handler(Observer& observer) : m_Observer(observer) {}
    http::RequestInstance* handleRequest(std::unique_ptr<http::Request>& request) override;

private:
    Observer& m_Observer;
};

// Collects one NOTIFY and answers 200, or 412 when it was not accepted.
class Observer::Instance : public http::RequestInstance {
public:
    Instance(Observer& observer, uint32_t id, std::unique_ptr<http::Request> request)
        : m_Observer(observer), m_Id(id), m_Request(std::move(request)), m_Sent(false), m_Accepted(false)
    {
    }
    void handleData(ConstCharView data) override { m_Body.append(data.getData(), data.getSize()); }
    void handleEnd() override
    {
        std::string text;
        uint32_t seq = 0;
        if (!m_Request->getHeader("SEQ", text) || !parseUnsigned(text, seq, 10)) {
            seq = 0;
        }
        std::string sid;
        m_Request->getHeader("SID", sid);
        m_Accepted = m_Observer.dispatchEvent(m_Id, seq, sid,
                                              ConstCharView(m_Body.data(), static_cast<uint32_t>(m_Body.size())));
    }
    ConstCharView getResponseData() override
    {
        if (m_Sent) {
            return ConstCharView();
        }
        m_Sent = true;
        // An HTTP/0.9 answer has no status line or headers, so the response stays empty.
        if (m_Request->getVersion() != "HTTP/0.9") {
            m_Response = m_Request->getVersion() + (m_Accepted ? " 200 OK\r\n" : " 412 Precondition Failed\r\n") +
                         "Content-Type: text/plain\r\nContent-Length: 0\r\n\r\n";
        }
        return ConstCharView(m_Response.data(), static_cast<uint32_t>(m_Response.size()));
    }
    bool isKeepAlive() override { return true; }

private:
    Observer& m_Observer;
    uint32_t m_Id;
    std::unique_ptr<http::Request> m_Request;
    bool m_Sent;
    std::string m_Response;
    std::string m_Body;
    bool m_Accepted;
};

http::RequestInstance* Observer::Handler::handleRequest(std::unique_ptr<http::Request>& request)
{
    const std::string& path = request->getPath();
    const std::string& prefix = m_Observer.m_Path;
    uint32_t id = 0;
    // The order of the tests matters: a path shorter than the prefix fails the comparison, so
    // substr() is not reached with a start past the end, where it would throw. With the prefix
    // /event/ the path /event/7 gives id 7. On null the request is still the caller's.
    if (request->getMethod() != "NOTIFY" || path.compare(0, prefix.size(), prefix) != 0 ||
        !parseUnsigned(path.substr(prefix.size()), id, 10)) {
        return nullptr;
    }
    return new Instance(m_Observer, id, std::move(request));
}

Observer::Observer(http::JobHandler* client, const std::string& path)
    : Thread("qrn.upnp.Observer"), m_Client(client), m_Path(path), m_IdCounter(0),
      m_RenewalPeriodMs(RENEWAL_PERIOD_MS), m_Wake(ipc::createCountingSemaphore(0)),
      m_ShutdownNotify(ipc::createCountingSemaphore(0))
{
    // The path is used as a prefix: each record's callback is this path with its id appended, and
    // Handler cuts it off again to read the id.
    QRN_ASSERT_FATAL(path.size() > 0);
    QRN_ASSERT_FATAL(path[0] == '/');
}

Observer::~Observer()
{
    // Signalling again after stop() has no further effect, as run() takes the signal once. The
    // semaphores are unlinked after join() because the thread waits on them. run() ends with an
    // empty list, so the loop below is for records added after that.
    ipc::releaseSemaphore(m_ShutdownNotify);
    join();
    ipc::unlinkObject(m_Wake);
    ipc::unlinkObject(m_ShutdownNotify);
    std::vector<Listener*> retired;
    for (Subscription* record : m_Subscriptions) {
        ipc::unlinkObject(record->timer);
        if (record->listener != nullptr) {
            retired.push_back(record->listener);
        }
        delete record;
    }
    retire(retired);
}

void Observer::setRenewalPeriod(uint32_t ms)
{
    MutexGuard guard(m_Lock);
    m_RenewalPeriodMs = ms;
}

// Takes ownership of pListener. The request is sent later by the thread, so an event can reach the
// listener before the caller has the returned id, which removeListener() needs.
uint32_t Observer::addNewListener(const URL& eventUrl, const NetworkAddress& callback, Listener* pListener)
{
    QRN_ASSERT_FATAL(pListener != NULL);
    std::unique_ptr<Subscription> record(new Subscription);
    record->listener = pListener;
    record->eventUrl = eventUrl;
    record->callback = callback;
    record->timer = ipc::createTimer();
    uint32_t id;
    {
        MutexGuard guard(m_Lock);
        id = record->id = nextId(m_IdCounter);
        try {
            m_Subscriptions.push_back(record.get());
        } catch (...) {
            ipc::unlinkObject(record->timer);
            delete pListener;
            throw;
        }
        record.release();
    }
    ipc::releaseSemaphore(m_Wake);
    return id;
}

Observer::Subscription* Observer::findSubscription(uint32_t id)
{
    for (Subscription* record : m_Subscriptions) {
        if (record->id == id) {
            return record;
        }
    }
    return nullptr;
}

void Observer::removeListener(uint32_t id)
{
    std::vector<Listener*> retired;
    {
        MutexGuard guard(m_Lock);
        Subscription* record = findSubscription(id);
        if (record == nullptr) {
            return;
        }
        // Indexed by the state: New goes to Drop, as nothing was sent, and TimerArmed (3) to
        // RemovedWithTimer. From Subscribing and Renewing the record waits for its answer, because
        // an UNSUBSCRIBE needs the SID and one request runs at a time. Later states are already on
        // their way out and stay.
        static const int removed[] = {Drop, RemovedWhileSubscribing, RemovedSubscribed, RemovedWithTimer,
                                      RemovedWhileRenewing};
        if (record->state <= Renewing) {
            record->state = removed[record->state];
        }
        if (record->listener != nullptr) {
            retired.push_back(record->listener);
            record->listener = nullptr;
        }
        record->early.clear();
    }
    // From here on m_Lock is free, because retire() waits for m_DeliveryLock and dispatchEvent()
    // takes m_Lock while holding that. Called from outside a listener call, the listener is
    // deleted when this returns; so the caller must not hold a lock that eventReceived() may be
    // waiting for.
    ipc::releaseSemaphore(m_Wake);
    retire(retired);
}

http::RequestHandler* Observer::createHandler()
{
    return new Handler(*this);
}

void Observer::stop()
{
    QRN_ASSERT_FATAL(m_ShutdownNotify != NULL);
    ipc::releaseSemaphore(m_ShutdownNotify);
}

void Observer::post(Subscription& record, const std::string& request)
{
    uint32_t id = m_Client->postNewJob(new Job(*this, record.id, authorityAddress(record.eventUrl), request));
    // A stopping client ends the job at once; its id is no use then.
    if (findSubscription(record.id) == &record) {
        record.jobId = id;
    }
}

void Observer::processSubscriptions(std::vector<Listener*>& retired)
{
    MutexGuard guard(m_Lock);
    const std::string host = "\r\nHost: ";
    for (size_t i = 0; i < m_Subscriptions.size();) {
        Subscription& record = *m_Subscriptions[i];
        const std::string path = pathOf(record.eventUrl);
        const std::string& authority = record.eventUrl.getAuthority();
        switch (record.state) {
        case New:
            // The state is set before the request is posted: a client that ends the job within the
            // call comes back through handleResult(), which acts on this state.
            record.state = Subscribing;
            post(record, "SUBSCRIBE " + path + " HTTP/1.1" + host + authority + "\r\nCallback: <http://" +
                             record.callback.toString() + m_Path + std::to_string(record.id) +
                             ">\r\nNT: upnp:event\r\nTimeout: Second-" + std::to_string(REQUESTED_SECONDS) +
                             "\r\n\r\n");
            break;
        case Subscribed:
            // The id travels with the transfer and comes back from getValue() in run(), which
            // finds the record by it. A renewed record becomes Subscribed and comes here again, so
            // each successful answer arms the timer once.
            record.transfer.init(nullptr, 0, record.id);
            ipc::setTimer(record.timer, record.renewMs, false);
            record.timer->asynchronousReceive(record.transfer);
            record.state = TimerArmed;
            break;
        case RemovedWithTimer:
        case RemovedSubscribed:
            if (record.state == RemovedWithTimer) {
                // The timer is stopped and its transfer taken back here, on the thread that armed
                // it; the calls that mark a record as removed leave that to this pass.
                ipc::stopTimer(record.timer);
                record.timer->cancel(record.transfer);
            }
            record.state = Unsubscribing;
            post(record, "UNSUBSCRIBE " + path + " HTTP/1.1\r\nSID: " + record.sid + host + authority + "\r\n\r\n");
            break;
        case DropWithTimer:
            ipc::stopTimer(record.timer);
            record.timer->cancel(record.transfer);
            record.state = Drop;
            // Without moving on, so that the same record is met again as Drop and deleted in this
            // pass.
            continue;
        case Drop:
            ipc::unlinkObject(record.timer);
            if (record.listener != nullptr) {
                retired.push_back(record.listener);
            }
            delete &record;
            m_Subscriptions.erase(m_Subscriptions.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        default:
            break;
        }
        ++i;
    }
}

void Observer::handleResult(uint32_t id, uint16_t status, const std::string& sid, const std::string& timeout)
{
    Listener* listener = nullptr;
    std::vector<Subscription::EarlyEvent> early;
    {
        MutexGuard guard(m_Lock);
        Subscription* record = findSubscription(id);
        if (record == nullptr) {
            return;
        }
        bool success = status >= 200 && status <= 299;
        uint32_t granted = parseTimeout(!timeout.empty(), timeout, 0);
        // Renews at half the granted time at the latest, in ms: 300 s granted give at most 150000.
        // The product is taken in 64 bits, as from 8589935 s on it would pass 32 bits. Without a
        // usable timeout the set period is used as it is.
        uint32_t renewMs = granted == 0 ? m_RenewalPeriodMs : std::min<uint64_t>(m_RenewalPeriodMs, granted * 500ull);
        switch (record->state) {
        case Subscribing:
        case RemovedWhileSubscribing:
            // The publisher has granted a subscription even when the listener was removed
            // meanwhile, so that case goes on to an UNSUBSCRIBE with the SID just learned. An
            // answer without a SID is taken as a refusal, for such a subscription could be neither
            // renewed nor matched to events.
            if (success && !sid.empty()) {
                record->sid = sid;
                record->renewMs = renewMs;
                record->state = record->state == Subscribing ? Subscribed : RemovedSubscribed;
                for (Subscription::EarlyEvent& event : record->early) {
                    if (sameSidText(event.sid, sid)) {
                        early.push_back(std::move(event));
                    }
                }
                listener = record->listener;
            } else {
                record->state = Drop;
            }
            record->early.clear();
            break;
        case Renewing:
            record->renewMs = renewMs;
            record->state = success ? Subscribed : Drop;
            break;
        case RemovedWhileRenewing:
            record->state = RemovedSubscribed;
            break;
        case Unsubscribing:
        case Cancelled:
            record->state = Drop;
            break;
        default:
            break;
        }
    }
    ipc::releaseSemaphore(m_Wake);
    if (listener != nullptr && !early.empty()) {
        std::lock_guard<std::recursive_mutex> delivery(m_DeliveryLock);
        for (const Subscription::EarlyEvent& event : early) {
            deliver(id, listener, event.seq, event.variables);
        }
    }
}

bool Observer::dispatchEvent(uint32_t id, uint32_t seq, const std::string& sid, ConstCharView body)
{
    Variables variables = readPropertySet(body);
    // Held from the search to the last listener call: another thread cannot delete the listener
    // found below in between, since retire() needs this lock too. It is recursive so that a
    // listener may call removeListener() from within.
    std::lock_guard<std::recursive_mutex> delivery(m_DeliveryLock);
    Listener* listener;
    {
        MutexGuard guard(m_Lock);
        Subscription* record = findSubscription(id);
        if (record == nullptr || variables.empty()) {
            return false;
        }
        if (record->sid.empty()) {
            // The publisher's first NOTIFY may overtake its SUBSCRIBE answer:
            // kept until the answer tells whether the SID is the right one.
            if ((record->state != Subscribing) || record->early.size() >= MAX_EARLY_EVENTS) {
                return false;
            }
            record->early.push_back(Subscription::EarlyEvent{sid, seq, variables});
            return true;
        }
        if (!sameSidText(record->sid, sid)) {
            return false;
        }
        listener = record->listener;
    }
    if (listener != nullptr) {
        deliver(id, listener, seq, variables);
    }
    return true;
}

bool Observer::isListening(uint32_t id, Listener* listener)
{
    MutexGuard guard(m_Lock);
    Subscription* record = findSubscription(id);
    return record != nullptr && record->listener == listener;
}

void Observer::deliver(uint32_t id, Listener* listener, uint32_t seq, const Variables& variables)
{
    // The delivery lock is held by the caller. A listener removed meanwhile,
    // also by its own call, is not called again.
    std::thread::id previous = m_DeliveringThread.exchange(std::this_thread::get_id());
    for (const auto& variable : variables) {
        if (!isListening(id, listener)) {
            break;
        }
        listener->eventReceived(seq, variable.first, variable.second);
    }
    m_DeliveringThread.store(previous);
    std::vector<Listener*> deferred;
    deferred.swap(m_Deferred);
    for (Listener* done : deferred) {
        delete done;
    }
}

void Observer::retire(std::vector<Listener*>& listeners)
{
    if (listeners.empty()) {
        return;
    }
    // Waits for a delivery running on another thread, so that no listener is deleted while it is
    // being called.
    std::lock_guard<std::recursive_mutex> delivery(m_DeliveryLock);
    if (m_DeliveringThread.load() == std::this_thread::get_id()) {
        // Removed from inside a listener call: deleted when that call is over.
        m_Deferred.insert(m_Deferred.end(), listeners.begin(), listeners.end());
    } else {
        for (Listener* listener : listeners) {
            delete listener;
        }
    }
    listeners.clear();
}

void Observer::shutDown(std::vector<Listener*>& retired)
{
    MutexGuard guard(m_Lock);
    for (Subscription* record : m_Subscriptions) {
        switch (record->state) {
        case New:
        case Subscribed:
        case RemovedSubscribed:
            record->state = Drop;
            break;
        case Subscribing:
        case Renewing:
        case RemovedWhileSubscribing:
        case RemovedWhileRenewing:
        case Unsubscribing:
            // Set before the cancel, so that a result that arrives through handleResult() turns
            // the record into Drop. Until then the record stays, and with it run().
            record->state = Cancelled;
            m_Client->cancelJob(record->jobId);
            break;
        case TimerArmed:
        case RemovedWithTimer:
            record->state = DropWithTimer;
            break;
        default:
            break;
        }
        if (record->listener != nullptr) {
            retired.push_back(record->listener);
            record->listener = nullptr;
        }
        record->early.clear();
    }
}

void Observer::run()
{
    ipc::Transfer shutdown;
    shutdown.init(nullptr, 0, 0);
    m_ShutdownNotify->asynchronousReceive(shutdown);
    ipc::Transfer wake;
    bool wakeArmed = false;
    bool stopping = false;
    for (;;) {
        // A fired transfer is used up, so the receive on m_Wake is set up again before the next
        // wait.
        if (!wakeArmed) {
            wake.init(nullptr, 0, 0);
            m_Wake->asynchronousReceive(wake);
            wakeArmed = true;
        }
        ipc::Transfer* fired = ipc::wait(ipc::WAIT_FOREVER);
        std::vector<Listener*> retired;
        if (fired == &wake) {
            wakeArmed = false;
            processSubscriptions(retired);
        } else if (fired == &shutdown) {
            shutDown(retired);
            stopping = true;
            ipc::releaseSemaphore(m_Wake);
        } else if (fired != nullptr) {
            MutexGuard guard(m_Lock);
            Subscription* record = findSubscription(fired->getValue());
            // A timer that fires after the record was removed or marked for deletion is ignored
            // here; its record is handled on the wake signal.
            if (record != nullptr && fired == &record->transfer && record->state == TimerArmed) {
                record->state = Renewing;
                // A renewal names the SID and leaves out Callback and NT, which belong to a first
                // subscription.
                post(*record, "SUBSCRIBE " + pathOf(record->eventUrl) + " HTTP/1.1\r\nSID: " + record->sid +
                                  "\r\nHost: " + record->eventUrl.getAuthority() + "\r\nTimeout: Second-" +
                                  std::to_string(REQUESTED_SECONDS) + "\r\n\r\n");
            }
        }
        retire(retired);
        if (stopping) {
            MutexGuard guard(m_Lock);
            if (m_Subscriptions.empty()) {
                if (wakeArmed) {
                    // wake lives on this stack, so a receive still pending has to be taken back
                    // before returning; shutdown has fired by now.
                    m_Wake->cancel(wake);
                }
                return;
            }
        }
    }
}

}}}}
