/*
 * Delivers UPnP events to subscribers over HTTP. subscribe() files a record, activate() makes its
 * initial event due, and notifyChange() leaves documents in the pending lists; run() turns due
 * records into NOTIFY jobs for the client, whose callbacks lead to jobEnded(), which frees the
 * record for its next event or finishes it. The tables are guarded by m_ObserverLock and a
 * record's changing fields by m_SubscriptionLock; where locks nest, the order is observer, client,
 * subscription. Records are deleted in run() once Finished, or in the destructor after the thread
 * has ended.
 */
#include "lib/media/upnp/soap/Notifier.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/random.h>
#include <unistd.h>

#include "common/system/Clock.h"
#include "lib/media/upnp/NetworkAddress.h"
#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/http/Job.h"
#include "lib/media/upnp/http/JobHandler.h"
#include "lib/media/upnp/http/Response.h"
#include "lib/media/upnp/soap/GenaHeaders.h"
#include "lib/media/upnp/soap/Values.h"

namespace qrn { namespace media { namespace upnp { namespace soap {

using qrn::common::system::Clock;
using qrn::common::system::MutexGuard;

namespace {

// The order matters: isLive() takes each state below Closing as live. Accepted waits for
// activate(), InitialDue for its delay, InFlight for the client to end the posted job and Idle for
// a pending change. Closing is an ended record whose job the client still holds, and Finished one
// that run() may delete.
enum State { Accepted = 0, InitialDue = 1, InFlight = 2, Idle = 3, Closing = 4, Finished = 5 };

const char PROPERTYSET_OPEN[] =
    "<?xml version=\"1.0\"?><e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">\n";
const char PROPERTYSET_CLOSE[] = "</e:propertyset>\n";

bool makeRandomSid(Uuid& sid)
{
    uint8_t bytes[16];
    if (!readRandomBytes(bytes, sizeof bytes)) {
        return false;
    }
    // A version 4 (random) UUID in its text form.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    // The top two bits become 10, the variant that goes with the version digit: 0x12 turns into
    // 0x92 and 0xFF into 0xBF, so the fourth group of the text starts with 8, 9, a or b.
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return sid.parse(text);
}

bool sameSid(const Uuid& a, const Uuid& b)
{
    return std::equal(a.getBytes(), a.getBytes() + 16, b.getBytes());
}

// True once the tick `deadline` has been reached (ticks wrap).
bool reached(uint32_t now, uint32_t deadline)
{
    // The unsigned difference read as signed survives the wrap: with now 5 and deadline 0xFFFFFFF0
    // it is 21, so reached; the other way round it is -21, so not yet. This holds for deadlines
    // less than 2^31 ms from now, far above the 3,600,000 ms that MAX_TIMEOUT gives.
    return static_cast<int32_t>(now - deadline) >= 0;
}

}

bool readRandomBytes(uint8_t* bytes, size_t count)
{
    size_t done = 0;
    while (done < count) {
        ssize_t n = getrandom(bytes + done, count - done, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (done == count) {
        return true;
    }
    // Kernels without getrandom still have the device.
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    done = 0;
    while (done < count) {
        ssize_t n = read(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    return done == count;
}

// The record of one subscriber. sid, callback, owner, host and covered are filled in before
// subscribe() puts the record in the table and stay unchanged, so a Job reads sid and callback
// without a lock; the other fields change under m_SubscriptionLock.
struct Notifier::Subscription {
    int state = Accepted;
    Uuid sid;
    URL callback;
    uint32_t timeout = 0;
    uint32_t expiresAt = 0;
    // When the initial event may go out (state InitialDue).
    uint32_t initialAt = 0;
    uint32_t seq = 0;
    uint32_t jobId = 0;
    uint32_t failures = 0;
    Service* owner = nullptr;
    // The callback's host, whose NOTIFYs at once are bounded.
    std::string host;
    std::vector<VariableObserver*> covered;
    // At most one entry per observer: its complete value at the latest change.
    std::vector<std::pair<VariableObserver*, std::string>> pending;

    bool covers(VariableObserver* observer) const
    {
        return std::find(covered.begin(), covered.end(), observer) != covered.end();
    }
    bool isLive() const { return state < Closing; }
    // Live and not past its granted time.
    bool isHeldAt(uint32_t now) const { return isLive() && !reached(now, expiresAt); }
    void grant(uint32_t seconds)
    {
        timeout = seconds;
        expiresAt = Clock::getTickCounter() + seconds * 1000;
    }
};

// One NOTIFY: head, body and tail, handed out in that order.
class Notifier::Job : public http::Job {
public:
    // The record is kept by reference, not copied. That holds because it stays InFlight or Closing
    // until jobEnded() is called for this job, and run() deletes Finished records alone.
    Job(Notifier& notifier, Subscription& record, uint32_t seq, std::string body)
        : m_Notifier(notifier), m_Record(record), m_Seq(seq), m_Piece(0), m_Body(std::move(body)),
          m_Tail(PROPERTYSET_CLOSE)
    {
        m_Server = authorityAddress(record.callback);
    }

    void handleData(ConstCharView) override {}
    NetworkAddress getServerAddress() override { return m_Server; }
    ConstCharView getRequestData() override
    {
        const std::string* piece = nullptr;
        switch (m_Piece++) {
        case 0:
            // The length covers body and tail, since both follow the head: a body of 300 bytes
            // gives 317 with the 17 bytes of the closing tag and its newline. The head is kept in
            // a member because the view returned below points into it.
            m_Head = "NOTIFY " + pathOf(m_Record.callback) + " HTTP/1.1\r\nHOST: " + m_Record.callback.getAuthority() +
                     "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\n"
                     "SID: uuid:" + m_Record.sid.toString() + "\r\nSEQ: " + ui4ToString(m_Seq) +
                     "\r\nCONTENT-LENGTH: " + std::to_string(m_Body.size() + m_Tail.size()) + "\r\n\r\n";
            piece = &m_Head;
            break;
        case 1:
            piece = &m_Body;
            break;
        case 2:
            piece = &m_Tail;
            break;
        default:
            m_Piece = 3;
            return ConstCharView();
        }
        return ConstCharView(piece->data(), static_cast<uint32_t>(piece->size()));
    }
    void handleResponse(const http::Response& response) override
    {
        if (response.getStatusCode() >= 400) {
            MutexGuard guard(m_Notifier.m_SubscriptionLock);
            ++m_Record.failures;
        }
    }
    void handleEnd() override { m_Notifier.jobEnded(m_Record, false); }
    void rewind() override { m_Piece = 0; }
    void handleAbort() override { m_Notifier.jobEnded(m_Record, false); }
    void handleFailure() override { m_Notifier.jobEnded(m_Record, true); }

private:
    static std::string pathOf(const URL& url) { return url.getPath().empty() ? "/" : url.getPath(); }

    Notifier& m_Notifier;
    Subscription& m_Record;
    uint32_t m_Seq;
    int m_Piece;
    NetworkAddress m_Server;
    std::string m_Head;
    std::string m_Body;
    std::string m_Tail;
};

Notifier::Notifier(http::JobHandler* client)
    : Thread("qrn.upnp.Notifier"), m_Client(client), m_Stopping(false), m_Wake(0)
{
    // A test's manual clock wakes the thread so that expiry is looked at.
    m_TimeListener = Clock::addTimeListener([this] { m_Wake.up(); });
}

Notifier::~Notifier()
{
    // The thread must be gone before the records and observers it uses are deleted. An observer
    // such as LastChangeVariableObserver detaches itself from its variables in its destructor, so
    // these must still exist at this point.
    stop();
    Clock::removeTimeListener(m_TimeListener);
    for (Subscription* record : m_Subscriptions) {
        delete record;
    }
    for (VariableObserver* observer : m_Observers) {
        delete observer;
    }
}

uint32_t Notifier::clampTimeout(uint32_t seconds)
{
    return std::min(std::max(seconds, MIN_TIMEOUT), MAX_TIMEOUT);
}

void Notifier::addObserver(VariableObserver* observer, Service* owner)
{
    // Ownership passes on entry: when a push_back throws, the observer is deleted here. Owner and
    // observer share an index in two parallel vectors, so an owner without its observer is taken
    // back out.
    std::unique_ptr<VariableObserver> owned(observer);
    MutexGuard guard(m_ObserverLock);
    m_Owners.push_back(owner);
    try {
        m_Observers.push_back(observer);
    } catch (...) {
        m_Owners.pop_back();
        throw;
    }
    owned.release();
}

bool Notifier::subscribe(const URL& callback, uint32_t timeout, const std::string&, Service* owner,
                         std::string& accepted, Uuid& sid)
{
    accepted.clear();
    std::unique_ptr<Subscription> record(new Subscription);
    if (!makeRandomSid(record->sid)) {
        return false;
    }
    record->callback = callback;
    record->grant(clampTimeout(timeout));
    record->owner = owner;
    record->host = authorityHost(callback.getAuthority());
    {
        // Checks and insertion happen under one hold of the lock, so two calls at the same time
        // cannot both take the last free place, and none gets in after stop() has set m_Stopping.
        MutexGuard guard(m_ObserverLock);
        if (m_Stopping) {
            return false;
        }
        uint32_t now = Clock::getTickCounter();
        uint32_t ofService = 0;
        uint32_t ofHost = 0;
        for (Subscription* other : m_Subscriptions) {
            MutexGuard recordGuard(m_SubscriptionLock);
            if (other->owner == owner && other->isHeldAt(now)) {
                ++ofService;
                ofHost += other->host == record->host ? 1 : 0;
            }
        }
        if (ofService >= MAX_PER_SERVICE || ofHost >= MAX_PER_HOST) {
            return false;
        }
        for (size_t i = 0; i < m_Observers.size(); ++i) {
            if (m_Owners[i] == owner) {
                record->covered.push_back(m_Observers[i]);
            }
        }
        m_Subscriptions.push_back(record.get());
        sid = record.release()->sid;
    }
    m_Wake.up();
    return true;
}

// Needs m_ObserverLock held by the caller, and the result is good while that lock is: run()
// deletes records under it. A record past its time is not found even before run() has closed it,
// so it cannot be renewed back to life.
Notifier::Subscription* Notifier::find(const Uuid& sid)
{
    uint32_t now = Clock::getTickCounter();
    for (Subscription* record : m_Subscriptions) {
        MutexGuard guard(m_SubscriptionLock);
        if (record->isHeldAt(now) && sameSid(record->sid, sid)) {
            return record;
        }
    }
    return nullptr;
}

bool Notifier::renew(const Uuid& sid, uint32_t timeout)
{
    MutexGuard guard(m_ObserverLock);
    Subscription* record = find(sid);
    if (record == nullptr) {
        return false;
    }
    MutexGuard recordGuard(m_SubscriptionLock);
    record->grant(clampTimeout(timeout));
    return true;
}

bool Notifier::unsubscribe(const Uuid& sid)
{
    {
        MutexGuard guard(m_ObserverLock);
        Subscription* record = find(sid);
        if (record == nullptr) {
            return false;
        }
        uint32_t jobId;
        {
            MutexGuard recordGuard(m_SubscriptionLock);
            jobId = closeRecord(*record);
        }
        cancelNotify(jobId);
    }
    m_Wake.up();
    return true;
}

uint32_t Notifier::closeRecord(Subscription& record)
{
    // A record whose NOTIFY the client still holds cannot be Finished yet, because the Job refers
    // to it; jobEnded() completes the step. In every other state no job is left and the record can
    // go at the next pass.
    if (record.state == InFlight || record.state == Closing) {
        record.state = Closing;
        return record.jobId;
    }
    record.state = Finished;
    return 0;
}

void Notifier::cancelNotify(uint32_t jobId)
{
    // The record lock must be free here, as processSubscription() takes it while holding
    // m_ClientLock; the other order could deadlock. An id of 0 means that there is no job to
    // cancel.
    if (jobId != 0) {
        MutexGuard clientGuard(m_ClientLock);
        m_Client->cancelJob(jobId);
    }
}

void Notifier::activate(const Uuid& sid)
{
    {
        MutexGuard guard(m_ObserverLock);
        Subscription* record = find(sid);
        if (record != nullptr) {
            MutexGuard recordGuard(m_SubscriptionLock);
            if (record->state == Accepted) {
                record->state = InitialDue;
                record->initialAt = Clock::getTickCounter() + INITIAL_EVENT_DELAY_MS;
            }
        }
    }
    m_Wake.up();
}

// Takes m_ObserverLock although its callers hold it already, so it relies on one thread being able
// to take that lock twice. Each live record covering the observer gets the value, also before its
// initial event; the value is then sent after that event.
void Notifier::notifyChange(VariableObserver* observer)
{
    {
        MutexGuard guard(m_ObserverLock);
        // The complete state, built once when a subscription wants it; it
        // replaces a document of the same observer that has not gone out yet.
        std::string value;
        bool built = false;
        for (Subscription* record : m_Subscriptions) {
            MutexGuard recordGuard(m_SubscriptionLock);
            if (!record->covers(observer) || !record->isLive()) {
                continue;
            }
            if (!built) {
                value = observer->getEventValue(true);
                built = true;
            }
            auto same = std::find_if(record->pending.begin(), record->pending.end(),
                                     [observer](const std::pair<VariableObserver*, std::string>& entry) {
                                         return entry.first == observer;
                                     });
            if (same != record->pending.end()) {
                same->second = value;
            } else {
                record->pending.emplace_back(observer, value);
            }
        }
    }
    m_Wake.up();
}

std::string Notifier::makeProperty(VariableObserver* observer, const std::string& value)
{
    std::string name = observer->getVariableName();
    return "<e:property><" + name + ">" + escapeXml(value) + "</" + name + "></e:property>\n";
}

Notifier::SendingCounts Notifier::countSending()
{
    SendingCounts sending;
    for (Subscription* record : m_Subscriptions) {
        MutexGuard recordGuard(m_SubscriptionLock);
        if (record->state == InFlight || record->state == Closing) {
            ++sending[record->host];
        }
    }
    return sending;
}

Notifier::Step Notifier::processSubscription(Subscription& record, uint32_t now, SendingCounts& sending)
{
    std::unique_ptr<Job> job;
    uint32_t expiredJob = 0;
    bool finished;
    {
        MutexGuard recordGuard(m_SubscriptionLock);
        if (record.isLive() && reached(now, record.expiresAt)) {
            expiredJob = closeRecord(record);
        }
        bool due = (record.state == InitialDue && reached(now, record.initialAt)) ||
                   (record.state == Idle && !record.pending.empty());
        uint32_t& hostSending = sending[record.host];
        // With five records of one host due and none in flight, the first three are posted in this
        // pass and two stay due. A later pass takes them once a job of that host has ended.
        if (due && hostSending < MAX_SENDING_PER_HOST) {
            ++hostSending;
            job.reset(makeNotify(record));
        }
        finished = record.state == Finished;
    }
    cancelNotify(expiredJob);
    if (job) {
        MutexGuard clientGuard(m_ClientLock);
        // The state is InFlight already, so when the job ends during this call, what jobEnded()
        // sets is not overwritten afterwards.
        uint32_t id = m_Client->postNewJob(job.release());
        MutexGuard recordGuard(m_SubscriptionLock);
        // A stopping client may already have ended the job.
        if (record.state == InFlight || record.state == Closing) {
            record.jobId = id;
        }
        return Step::Posted;
    }
    return finished ? Step::Done : Step::Kept;
}

Notifier::Job* Notifier::makeNotify(Subscription& record)
{
    Job* job;
    if (record.state == InitialDue) {
        std::string body = PROPERTYSET_OPEN;
        for (size_t i = 0; i < m_Observers.size(); ++i) {
            if (m_Owners[i] == record.owner) {
                body += makeProperty(m_Observers[i], m_Observers[i]->getEventValue(true));
            }
        }
        job = new Job(*this, record, 0, body);
    } else {
        // 0 is kept for the initial event, so the counter goes from 4294967295 to 1.
        record.seq = record.seq == UINT32_MAX ? 1 : record.seq + 1;
        job = new Job(*this, record, record.seq,
                      PROPERTYSET_OPEN + makeProperty(record.pending.front().first, record.pending.front().second));
        record.pending.erase(record.pending.begin());
    }
    record.state = InFlight;
    return job;
}

// Called on the client's thread. The wake-up is given under the record lock:
// once the notifier thread sees the record finished while stopping, it may
// return and the notifier be destroyed, semaphore and all.
void Notifier::jobEnded(Subscription& record, bool failed)
{
    MutexGuard guard(m_SubscriptionLock);
    record.failures += failed ? 1 : 0;
    if (record.state == Closing) {
        record.state = Finished;
    } else {
        // Four failures leave the record Idle for its next event, the fifth finishes it.
        record.state = record.failures < MAX_FAILURES ? Idle : Finished;
    }
    m_Wake.up();
}

uint32_t Notifier::nextDeadline(uint32_t now)
{
    // UINT32_MAX means no deadline, and run() then sleeps until woken. At tick 1000 a record with
    // expiresAt 301000 and initialAt 1200 gives a wait of 200 ms.
    uint32_t wait = UINT32_MAX;
    auto consider = [now, &wait](uint32_t deadline) {
        wait = std::min(wait, reached(now, deadline) ? 0 : deadline - now);
    };
    for (Subscription* record : m_Subscriptions) {
        MutexGuard recordGuard(m_SubscriptionLock);
        if (record->isLive()) {
            consider(record->expiresAt);
        }
        if (record->state == InitialDue) {
            consider(record->initialAt);
        }
    }
    return wait;
}

void Notifier::run()
{
    for (;;) {
        uint32_t wait;
        {
            MutexGuard guard(m_ObserverLock);
            // One reading serves the whole pass: a record that expires while it runs still has a
            // deadline ahead of now, and the short wait from nextDeadline() brings the thread back
            // for it.
            uint32_t now = Clock::getTickCounter();
            SendingCounts sending = countSending();
            // Each record once; one that posted moves behind the others, so
            // that those of its host waiting for their turn come first.
            for (size_t i = 0, left = m_Subscriptions.size(); left > 0; --left) {
                // left counts the records not looked at yet, while i stays when one is erased or
                // moved away. With A, B and C, A posting gives B, C, A with i still 0 and left
                // going to 2, so B and C follow and A is not looked at twice.
                auto at = m_Subscriptions.begin() + static_cast<std::ptrdiff_t>(i);
                switch (processSubscription(**at, now, sending)) {
                case Step::Done:
                    delete *at;
                    m_Subscriptions.erase(at);
                    break;
                case Step::Posted:
                    std::rotate(at, at + 1, m_Subscriptions.end());
                    break;
                case Step::Kept:
                    ++i;
                    break;
                }
            }
            if (m_Stopping && m_Subscriptions.empty()) {
                return;
            }
            wait = nextDeadline(now);
        }
        if (wait == UINT32_MAX) {
            m_Wake.down();
        } else {
            m_Wake.down(wait);
        }
    }
}

// Must not be called with m_ObserverLock held: the thread needs it for its last pass, and join()
// would wait for ever.
void Notifier::stop()
{
    {
        MutexGuard guard(m_ObserverLock);
        if (m_Stopping) {
            return;
        }
        m_Stopping = true;
        for (Subscription* record : m_Subscriptions) {
            uint32_t jobId;
            {
                MutexGuard recordGuard(m_SubscriptionLock);
                jobId = closeRecord(*record);
            }
            cancelNotify(jobId);
        }
    }
    m_Wake.up();
    join();
}

size_t Notifier::getSubscriptionCount()
{
    MutexGuard guard(m_ObserverLock);
    uint32_t now = Clock::getTickCounter();
    size_t count = 0;
    for (Subscription* record : m_Subscriptions) {
        MutexGuard recordGuard(m_SubscriptionLock);
        count += record->isHeldAt(now) ? 1 : 0;
    }
    return count;
}

}}}}
