// The GENA publisher of the unit's own services: a thread that keeps the
// evented-variable observers of each published Service, the subscriptions
// that the service handlers accept on the services' event URLs, and sends
// every subscriber its initial event and one NOTIFY per change through the
// HTTP client. The network source builds one with its HTTP client, hands it to
// its service handlers and LastChange observers, starts it after the other
// stack threads and stops it last.
//
// A subscription holds at most one pending document per observer, always the
// complete current state: a slow subscriber gets the latest state, not an
// unbounded queue of changes. Subscriptions are limited per service and per
// subscribing host, and expire when their granted time runs out. A few
// subscriptions of one callback host have a NOTIFY posted at once, the
// others wait their turn; a subscription that ends has its NOTIFY cancelled
// in the HTTP client, so that it frees its connection at once.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/system/Mutex.h"
#include "common/system/Semaphore.h"
#include "common/system/Thread.h"
#include "lib/media/upnp/URL.h"
#include "lib/media/upnp/soap/Uuid.h"
#include "lib/media/upnp/soap/Variable.h"

namespace qrn { namespace media { namespace upnp {
namespace http {
class JobHandler;
}
namespace soap {

class Service;

class Notifier : public qrn::common::system::Thread {
public:
    // Granted subscription times in seconds: requests are clamped to the range.
    static constexpr uint32_t MIN_TIMEOUT = 300;
    static constexpr uint32_t MAX_TIMEOUT = 3600;
    static constexpr uint32_t DEFAULT_TIMEOUT = 1800;
    // Live subscriptions per service, and per service from one host.
    static constexpr uint32_t MAX_PER_SERVICE = 64;
    static constexpr uint32_t MAX_PER_HOST = 8;
    // Failed deliveries over a subscription's life that end it.
    static constexpr uint32_t MAX_FAILURES = 5;
    // Subscriptions of one callback host (any port) with a NOTIFY posted at
    // once. The renderer has three evented services: a control point
    // subscribed to all of them gets their events side by side, a host that
    // holds more subscriptions gets them in turn, and the HTTP client's
    // connections to that host keep room for other work.
    static constexpr uint32_t MAX_SENDING_PER_HOST = 3;
    // Milliseconds between the SUBSCRIBE answer and the initial event. A
    // control point that reads the answer and takes NOTIFY requests in one
    // event loop (GUPnP) may handle an event that arrives right behind the
    // answer first: it does not know the SID yet, drops the event (answering
    // 200) and resubscribes at the next SEQ, whose initial event may be lost
    // the same way. The wait gives its loop time to take in the SID.
    static constexpr uint32_t INITIAL_EVENT_DELAY_MS = 200;

    explicit Notifier(http::JobHandler* client);
    // Stops the thread, then deletes the subscriptions and the observers.
    ~Notifier() override;

    static uint32_t clampTimeout(uint32_t seconds);

    // The lock of the tables and of every variable the observers watch.
    qrn::common::system::Mutex& getMutex() { return m_ObserverLock; }
    // Takes ownership of the observer; subscriptions to `owner` get its events.
    void addObserver(VariableObserver* observer, Service* owner);

    // A new subscription to `owner` (the requested variables are not looked
    // at; every observer of the owner is covered). False when stopping, when
    // the owner has MAX_PER_SERVICE subscriptions or the callback's host
    // MAX_PER_HOST, or when no random SID could be made.
    bool subscribe(const URL& callback, uint32_t timeout, const std::string& requested, Service* owner,
                   std::string& accepted, Uuid& sid);
    // Restarts the granted time; false when no live subscription has the SID.
    bool renew(const Uuid& sid, uint32_t timeout);
    // Ends the subscription and cancels its NOTIFY in flight; false when no
    // live subscription has the SID.
    bool unsubscribe(const Uuid& sid);
    // The subscription's answer has gone out: its initial event is due
    // INITIAL_EVENT_DELAY_MS later.
    void activate(const Uuid& sid);
    // Called by an observer, with getMutex() held, after a watched value changed.
    void notifyChange(VariableObserver* observer);
    // Ends every subscription (a NOTIFY in flight is cancelled) and joins the
    // thread; a second call returns at once.
    void stop();

    void run() override;

    // Subscriptions held (neither ending nor past their time).
    size_t getSubscriptionCount();

    struct Subscription;
    class Job;

private:
    friend class Job;

    // The live subscription with the SID, or null.
    Subscription* find(const Uuid& sid);
    enum class Step { Kept, Posted, Done };
    // Callback hosts and how many of their subscriptions have a NOTIFY posted.
    typedef std::map<std::string, uint32_t> SendingCounts;

    SendingCounts countSending();
    // Sends the record's next event when its host's count allows it; Done
    // when the record can go.
    Step processSubscription(Subscription& record, uint32_t now, SendingCounts& sending);
    // Ends a live subscription (subscription lock held). One with a NOTIFY
    // posted closes until the client has ended that job, whose id is returned
    // for the caller to cancel once the lock is released; else 0.
    static uint32_t closeRecord(Subscription& record);
    // The record's initial event or its oldest pending one, which is then
    // in flight (subscription lock held).
    Job* makeNotify(Subscription& record);
    void cancelNotify(uint32_t jobId);
    std::string makeProperty(VariableObserver* observer, const std::string& value);
    // Milliseconds until the next subscription expires or has its initial
    // event due, or none.
    uint32_t nextDeadline(uint32_t now);
    void jobEnded(Subscription& record, bool failed);

    http::JobHandler* m_Client;
    qrn::common::system::Mutex m_ObserverLock;
    qrn::common::system::Mutex m_SubscriptionLock;
    qrn::common::system::Mutex m_ClientLock;
    std::vector<VariableObserver*> m_Observers;
    std::vector<Service*> m_Owners;
    std::vector<Subscription*> m_Subscriptions;
    bool m_Stopping;
    qrn::common::system::Semaphore m_Wake;
    int m_TimeListener;
};

// Fills the 16 bytes from the operating system's random source; false when
// it cannot be read.
bool readRandomBytes(uint8_t* bytes, size_t count);

}}}}
