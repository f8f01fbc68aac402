// The GENA subscriber: its requests and renewals through a client stand-in
// (manual clock for the renewal timers), and NOTIFY intake through its
// request handler.
#include "lib/media/upnp/soap/Observer.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "common/system/Clock.h"
#include "lib/media/upnp/http/Request.h"
#include "lib/media/upnp/http/RequestProcessor.h"
#include "tests/lib/media/upnp/soap/AnswerRequest.h"
#include "tests/lib/media/upnp/soap/QueueingClient.h"

namespace qrn { namespace media { namespace upnp { namespace soap {
namespace {

using qrn::common::system::Clock;
using test::QueueingClient;
using test::headerOf;

// Written in lower case; NotifyIsAcceptedOnlyForTheSubscriptionsOwnSid sends the same UUID in
// capitals.
const char SID[] = "uuid:6a1f0c2e-0000-4000-8000-00000000abcd";

// What the listeners report, kept outside them because the Observer deletes them. Events are added
// and read under the mutex; `deleted` is atomic and is read without it.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> events;
    std::atomic<int> deleted{0};
    void add(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }
    // Returns a copy, so a test can compare it without holding the lock.
    std::vector<std::string> get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
};

// Is handed to the Observer with new and never deleted by a test, so the count in its destructor
// shows when the Observer lets go of it.
class RecordingListener : public Observer::Listener {
public:
    explicit RecordingListener(Journal& journal) : m_Journal(journal) {}
    ~RecordingListener() override { ++m_Journal.deleted; }
    void eventReceived(uint32_t seq, const std::string& name, const std::string& value) override
    {
        m_Journal.add(std::to_string(seq) + " " + name + "=" + value);
    }

private:
    Journal& m_Journal;
};

// `properties` goes in as it is: an empty string makes a set without any property, which the
// observer refuses with 412.
std::string propertySet(const std::string& properties)
{
    return "<?xml version=\"1.0\"?><e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">" + properties +
           "</e:propertyset>";
}

class ObserverTest : public ::testing::Test {
protected:
    ObserverTest() : m_Observer(&m_Client, "/callback/")
    {
        // Manual time is set before the observer starts, so its renewal timers follow this clock
        // and come due only through Clock::advance.
        Clock::useManualTime(5000);
        m_Processor.addRequestHandler(m_Observer.createHandler());
        m_Observer.start();
    }
    ~ObserverTest() override
    {
        // The thread has to be gone before the clock returns to real time and before the members
        // it works with are destroyed.
        m_Observer.stop();
        m_Observer.join();
        Clock::useRealTime();
    }

    // The id returned is also the last part of the callback path, as in /callback/1, which is
    // where notify has to send to reach this listener.
    uint32_t add()
    {
        return m_Observer.addNewListener(URL("http://10.0.0.9:49152/upnp/event/AVTransport1"),
                                         NetworkAddress("10.0.0.1:49101"), new RecordingListener(m_Journal));
    }
    // Takes the next request and answers it; returns the request text.
    std::string exchange(const std::string& response)
    {
        std::unique_ptr<http::Job> job = m_Client.take();
        // When no request came, the empty string makes the caller's comparison fail instead of
        // dereferencing null.
        if (!job) {
            return std::string();
        }
        std::string text = QueueingClient::requestOf(*job);
        if (response.empty()) {
            job->handleFailure();
        } else {
            QueueingClient::answer(*job, response);
        }
        return text;
    }
    static std::string granted(const std::string& timeout, const std::string& sid = SID)
    {
        return "HTTP/1.1 200 OK\r\nSID: " + sid + "\r\nTIMEOUT: " + timeout + "\r\nContent-Length: 0\r\n\r\n";
    }
    // Passes the NOTIFY straight to the request processor on the calling thread, without a socket,
    // and returns just the status line. The events it causes are therefore in the journal when it
    // returns.
    std::string notify(const std::string& path, const std::string& sid, const std::string& body,
                       const std::string& method = "NOTIFY", const std::string& seq = "7")
    {
        std::string head = method + " " + path + " HTTP/1.1\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\nSID: " + sid +
                           "\r\nSEQ: " + seq + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        std::string text = test::answerRequest(m_Processor, head, body);
        return text.substr(0, text.find("\r\n"));
    }
    // Waits until the observer thread has armed what it was woken for.
    void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

    // The journal comes first so that it outlives the observer, whose listeners still count their
    // deletion in it; the client precedes the observer that holds its address.
    Journal m_Journal;
    QueueingClient m_Client;
    Observer m_Observer;
    http::RequestProcessor m_Processor;
};

TEST_F(ObserverTest, SubscribesAndRenewsAtHalfTheGrantedTimeButAtMostEvery900Seconds)
{
    EXPECT_EQ(1u, add());
    EXPECT_EQ("SUBSCRIBE /upnp/event/AVTransport1 HTTP/1.1\r\nHost: 10.0.0.9:49152\r\n"
              "Callback: <http://10.0.0.1:49101/callback/1>\r\nNT: upnp:event\r\nTimeout: Second-1800\r\n\r\n",
              exchange(granted("Second-300")));
    // If the clock moved before the timer was armed, the renewal would be reckoned from the later
    // time and the checks below would miss it.
    settle();
    // Half of the granted 300 s is 150 s: nothing at 149 s, the renewal one second later.
    Clock::advance(149 * 1000);
    EXPECT_EQ(nullptr, m_Client.take(200));
    Clock::advance(1000);
    // A renewal names the subscription by its SID and leaves out Callback and NT, which only the
    // first request carries.
    EXPECT_EQ(std::string("SUBSCRIBE /upnp/event/AVTransport1 HTTP/1.1\r\nSID: ") + SID +
                  "\r\nHost: 10.0.0.9:49152\r\nTimeout: Second-1800\r\n\r\n",
              exchange(granted("Second-3600")));
    settle();
    // Half of 3600 s would be 1800 s, so the cap of 900 s applies: silence at 899 s, a request at
    // 900 s.
    Clock::advance(899 * 1000);
    EXPECT_EQ(nullptr, m_Client.take(200));
    Clock::advance(1000);
    // A refused renewal ends the subscription: no UNSUBSCRIBE, listener gone.
    EXPECT_EQ(0u, exchange("HTTP/1.1 412 Precondition Failed\r\n\r\n").find("SUBSCRIBE "));
    settle();
    EXPECT_EQ(1, m_Journal.deleted.load());
    Clock::advance(3600 * 1000);
    EXPECT_EQ(nullptr, m_Client.take(200));
}

TEST_F(ObserverTest, NotifyIsAcceptedOnlyForTheSubscriptionsOwnSid)
{
    uint32_t id = add();
    // The subscription has no SID to compare with until this answer is in.
    exchange(granted("Second-1800"));
    std::string path = "/callback/" + std::to_string(id);
    // Two property elements with three variables make three events, all with the SEQ of the one
    // NOTIFY. Values are unescaped once and trimmed, so " x " arrives as "x".
    std::string two = propertySet("<e:property><LastChange>&lt;Event/&gt;</LastChange></e:property>"
                                  "<e:property><A>1</A><B> x </B></e:property>");
    // The SID in another spelling of the same UUID.
    EXPECT_EQ("HTTP/1.1 200 OK", notify(path, "uuid:6A1F0C2E-0000-4000-8000-00000000ABCD", two, "notify"));
    EXPECT_EQ((std::vector<std::string>{"7 LastChange=<Event/>", "7 A=1", "7 B=x"}), m_Journal.get());

    // A NOTIFY to the prefix plus a number belongs to the observer, which answers 412 when the id
    // is unknown, the SID differs or is empty, or the body holds no property set with content. Any
    // other path or method is left to the processor, hence 501.
    struct Case {
        std::string path;
        std::string sid;
        std::string body;
        std::string method;
        std::string status;
    } cases[] = {
        {path, "uuid:6a1f0c2e-0000-4000-8000-00000000abce", two, "NOTIFY", "HTTP/1.1 412 Precondition Failed"},
        {path, "", two, "NOTIFY", "HTTP/1.1 412 Precondition Failed"},
        {"/callback/99", SID, two, "NOTIFY", "HTTP/1.1 412 Precondition Failed"},
        {path, SID, propertySet(""), "NOTIFY", "HTTP/1.1 412 Precondition Failed"},
        {path, SID, "<A>1</A>", "NOTIFY", "HTTP/1.1 412 Precondition Failed"},
        // Not the observer's: the server's fallback answers.
        {"/callback/", SID, two, "NOTIFY", "HTTP/1.1 501 Not implemented"},
        {"/callback/x", SID, two, "NOTIFY", "HTTP/1.1 501 Not implemented"},
        {path + "x", SID, two, "NOTIFY", "HTTP/1.1 501 Not implemented"},
        {path, SID, two, "GET", "HTTP/1.1 501 Not implemented"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status, notify(c.path, c.sid, c.body, c.method)) << c.path << " " << c.sid << " " << c.body;
    }
    // Still the three events from before the loop: no refused request reached the listener.
    EXPECT_EQ(3u, m_Journal.get().size());
}

TEST_F(ObserverTest, AnEarlyNotifyWaitsForTheSubscribeAnswer)
{
    uint32_t first = add();
    uint32_t second = add();
    // Both requests are held unanswered, so neither SID is known yet when the NOTIFYs arrive. They
    // come in the order of the add calls.
    std::unique_ptr<http::Job> firstJob = m_Client.take();
    std::unique_ptr<http::Job> secondJob = m_Client.take();
    ASSERT_TRUE(firstJob && secondJob);
    std::string body = propertySet("<e:property><A>0</A></e:property>");
    // The 200 only says that the NOTIFY was taken in; the journal stays empty until the SID can be
    // checked.
    EXPECT_EQ("HTTP/1.1 200 OK", notify("/callback/" + std::to_string(first), SID, body, "NOTIFY", "0"));
    EXPECT_EQ("HTTP/1.1 200 OK", notify("/callback/" + std::to_string(second), SID, body, "NOTIFY", "0"));
    EXPECT_TRUE(m_Journal.get().empty());
    QueueingClient::answer(*firstJob, granted("Second-1800"));
    // Checked without waiting: the held event is delivered while the answer is being handled.
    EXPECT_EQ((std::vector<std::string>{"0 A=0"}), m_Journal.get());
    // The publisher gave the second subscription another SID: its early
    // NOTIFY was not from that subscription and is dropped.
    QueueingClient::answer(*secondJob, granted("Second-1800", "uuid:00000000-0000-4000-8000-000000000001"));
    EXPECT_EQ(1u, m_Journal.get().size());
}

TEST_F(ObserverTest, ListenersRunWithoutTheObserversLockAndMayEndTheirSubscription)
{
    struct Reentrant : Observer::Listener {
        Observer* observer = nullptr;
        uint32_t id = 0;
        std::promise<uint32_t> added;
        void eventReceived(uint32_t, const std::string&, const std::string&) override
        {
            // Another thread must get through the Observer while this runs.
            std::future<uint32_t> other = std::async(std::launch::async, [this] {
                return observer->addNewListener(URL("http://10.0.0.9:1/e"), NetworkAddress("10.0.0.1:49101"),
                                                new Reentrant);
            });
            if (other.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
                // Stays unset if the other thread cannot get through within 5 seconds, and then
                // the check after notify fails.
                added.set_value(other.get());
            }
            // Ends the subscription between the two variables of one NOTIFY. B must not be
            // delivered any more: a second call would set the promise again, which throws.
            observer->removeListener(id);
        }
    };
    Reentrant* listener = new Reentrant;
    listener->observer = &m_Observer;
    // Taken before the Observer gets the listener, which it may delete during the NOTIFY; a future
    // stays valid after its promise is gone.
    std::future<uint32_t> added = listener->added.get_future();
    // The id is stored only after the call returns, which is early enough because no NOTIFY is
    // sent until later.
    listener->id = m_Observer.addNewListener(URL("http://10.0.0.9:1/e"), NetworkAddress("10.0.0.1:49101"), listener);
    exchange(granted("Second-1800"));
    std::string twoVariables = propertySet("<e:property><A>1</A><B>2</B></e:property>");
    EXPECT_EQ("HTTP/1.1 200 OK", notify("/callback/" + std::to_string(listener->id), SID, twoVariables));
    // No waiting is needed, since the listener ran inside notify. The added listener has id 2, as
    // the first one took 1.
    ASSERT_EQ(std::future_status::ready, added.wait_for(std::chrono::seconds(0)));
    EXPECT_EQ(2u, added.get());
    // Removed from inside its own call: the UNSUBSCRIBE follows, then the
    // SUBSCRIBE of the one it added.
    std::unique_ptr<http::Job> job = m_Client.take();
    ASSERT_TRUE(job);
    std::string first = QueueingClient::requestOf(*job);
    std::unique_ptr<http::Job> next = m_Client.take();
    ASSERT_TRUE(next);
    std::string second = QueueingClient::requestOf(*next);
    // Either order passes. Comparing with position 0 matters because UNSUBSCRIBE itself contains
    // SUBSCRIBE, at position 2.
    EXPECT_TRUE((first.find("SUBSCRIBE") == 0 && second.find("UNSUBSCRIBE") == 0) ||
                (first.find("UNSUBSCRIBE") == 0 && second.find("SUBSCRIBE") == 0))
        << first << second;
    QueueingClient::answer(*job, "HTTP/1.1 200 OK\r\n\r\n");
    QueueingClient::answer(*next, "HTTP/1.1 500 Error\r\n\r\n");
}

TEST_F(ObserverTest, RemovalDuringTheFirstSubscribeAndStopWithoutUnsubscribing)
{
    uint32_t succeeds = add();
    uint32_t fails = add();
    std::unique_ptr<http::Job> a = m_Client.take();
    std::unique_ptr<http::Job> b = m_Client.take();
    ASSERT_TRUE(a && b);
    // Both requests are still in flight, yet the listeners are deleted at once and not when the
    // answers arrive.
    m_Observer.removeListener(succeeds);
    m_Observer.removeListener(fails);
    EXPECT_EQ(2, m_Journal.deleted.load());
    // The publisher has now granted a subscription nobody wants, so exactly one UNSUBSCRIBE with
    // its SID must follow. The failed request left nothing to end.
    QueueingClient::answer(*a, granted("Second-1800"));
    b->handleFailure();
    EXPECT_EQ(std::string("UNSUBSCRIBE /upnp/event/AVTransport1 HTTP/1.1\r\nSID: ") + SID +
                  "\r\nHost: 10.0.0.9:49152\r\n\r\n",
              exchange("HTTP/1.1 200 OK\r\n\r\n"));
    EXPECT_EQ(nullptr, m_Client.take(200));

    // One subscribed with its timer armed, one still subscribing: stop sends
    // nothing, cancels the request in flight and ends the thread.
    add();
    exchange(granted("Second-1800"));
    add();
    // The request is left in the client's queue and not taken, so that stop has something to
    // cancel.
    ASSERT_TRUE(m_Client.waitForPending(1));
    settle();
    m_Observer.stop();
    m_Observer.join();
    EXPECT_EQ(0u, m_Client.pending());
    // Two listeners were deleted by removal and two by stopping.
    EXPECT_EQ(4, m_Journal.deleted.load());
}

}
}}}}
