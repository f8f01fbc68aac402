// The GENA subscriber: a thread that keeps the subscriptions the network
// source asks for to other devices' services (a renderer's AVTransport and
// RenderingControl, a media server's ContentDirectory), sends SUBSCRIBE,
// renewal and UNSUBSCRIBE requests through the HTTP client, renews each
// subscription on a timer, and takes the publishers' NOTIFY requests on its
// callback path (Handler, added to the HTTP server) to hand every evented
// variable to the subscription's Listener.
//
// A NOTIFY counts only when its SID is the one the publisher gave the
// subscription named by its path. Listeners are called without the
// Observer's lock held (they may add and remove subscriptions); after
// removeListener returns, the listener is never called again.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/Object.h"
#include "common/ipc/Transfer.h"
#include "common/system/Mutex.h"
#include "common/system/Thread.h"
#include "lib/media/upnp/DataConsumer.h"
#include "lib/media/upnp/NetworkAddress.h"
#include "lib/media/upnp/URL.h"
#include "lib/media/upnp/http/RequestInstance.h"

namespace qrn { namespace media { namespace upnp {
namespace http {
class JobHandler;
}
namespace soap {

class Observer : public qrn::common::system::Thread {
public:
    // Told about the evented variables of one subscription; owned by the
    // Observer, and deleted when the subscription ends or is removed.
    class Listener {
    public:
        virtual ~Listener() {}
        // One variable of an accepted NOTIFY: its SEQ, the element's name
        // and its text (for LastChange a whole XML document).
        virtual void eventReceived(uint32_t seq, const std::string& name, const std::string& value) = 0;
    };

    struct Subscription;
    class Job;
    class Handler;
    class Instance;

    // The longest time between renewals; half the granted time when less.
    static constexpr uint32_t RENEWAL_PERIOD_MS = 900000;
    // Notifications kept for a subscription whose SID is not known yet.
    static constexpr size_t MAX_EARLY_EVENTS = 4;

    // `path` is the callback path prefix, e.g. "/callback/".
    Observer(http::JobHandler* client, const std::string& path);
    // Stops and joins the thread, then drops what is left.
    ~Observer() override;

    // Subscribes to the event URL with a callback on `callback` (the unit's
    // HTTP server address toward the publisher); takes the listener.
    // Returns the subscription's id, never 0.
    uint32_t addNewListener(const URL& eventUrl, const NetworkAddress& callback, Listener* pListener);
    // Ends the subscription (UNSUBSCRIBE once subscribed) and deletes its
    // listener; unknown ids are ignored.
    void removeListener(uint32_t id);
    // The request handler for NOTIFY requests; the caller owns it.
    http::RequestHandler* createHandler();
    // Winds the thread down without unsubscribing; returns at once.
    void stop();
    // Test seam: a shorter longest renewal period.
    void setRenewalPeriod(uint32_t ms);

    void run() override;

    // The end of a request of subscription `id`: status 0 when it failed;
    // `sid` and `timeout` are the answer's SID and TIMEOUT values.
    void handleResult(uint32_t id, uint16_t status, const std::string& sid, const std::string& timeout);
    // A NOTIFY for subscription `id`: true when accepted.
    bool dispatchEvent(uint32_t id, uint32_t seq, const std::string& sid, ConstCharView body);

private:
    Subscription* findSubscription(uint32_t id);
    // Runs the table's state machine; listeners to delete are added to `retired`.
    void processSubscriptions(std::vector<Listener*>& retired);
    void post(Subscription& record, const std::string& request);
    void shutDown(std::vector<Listener*>& retired);
    // Deletes listeners once no delivery uses them.
    void retire(std::vector<Listener*>& listeners);
    bool isListening(uint32_t id, Listener* listener);
    // Calls the listener with the variables, outside the Observer's lock.
    void deliver(uint32_t id, Listener* listener, uint32_t seq,
                 const std::vector<std::pair<std::string, std::string>>& variables);

    http::JobHandler* m_Client;
    std::string m_Path;
    qrn::common::system::Mutex m_Lock;
    std::vector<Subscription*> m_Subscriptions;
    uint32_t m_IdCounter;
    uint32_t m_RenewalPeriodMs;
    qrn::common::ipc::Object* m_Wake;
    qrn::common::ipc::Object* m_ShutdownNotify;
    // Held while a listener runs; taken before m_Lock, never after.
    std::recursive_mutex m_DeliveryLock;
    std::atomic<std::thread::id> m_DeliveringThread;
    std::vector<Listener*> m_Deferred;
};

}}}}
