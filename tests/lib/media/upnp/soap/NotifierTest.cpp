// The GENA publisher and the LastChange documents it sends, driven through a
// client stand-in that lets each test end the NOTIFY jobs as it likes.
#include "lib/media/upnp/soap/Notifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "common/system/Clock.h"
#include "lib/media/upnp/soap/LastChangeVariableObserver.h"
#include "lib/media/upnp/soap/Service.h"
#include "tests/lib/media/upnp/soap/QueueingClient.h"

namespace qrn { namespace media { namespace upnp { namespace soap {
namespace {

using test::QueueingClient;
using test::headerOf;

const char ROOT[] = "Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/AVT/\"";
const char INSTANCE0[] = "InstanceID val=\"0\"";
const char OK[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

class NotifierTest : public ::testing::Test {
protected:
    NotifierTest() : m_Service("urn:schemas-upnp-org:service:AVTransport:3", "urn:upnp-org:serviceId:AVTransport"),
                     m_Notifier(&m_Client)
    {
        m_LastChange = m_Service.addNewVariable(new Variable("LastChange", "string", true));
        m_State = m_Service.addNewVariable(new Variable("TransportState", "string", false));
        m_Track = m_Service.addNewVariable(new Variable("CurrentTrack", "ui4", false));
        m_Uri = m_Service.addNewVariable(new Variable("AVTransportURI", "string", false));
        m_Title = m_Service.addNewVariable(new Variable("Title", "string", false));
        m_Observer = LastChangeVariableObserver::create(m_LastChange, &m_Notifier, &m_Service, ROOT);
        m_Observer->addVariable(INSTANCE0, "TransportState", "val", m_State)
            ->addVariable(INSTANCE0, "CurrentTrack", "val", m_Track)
            ->addVariable("Title", m_Title)
            ->addVariable(INSTANCE0, "AVTransportURI", "val", m_Uri);
    }
    ~NotifierTest() override
    {
        m_Notifier.stop();
        qrn::common::system::Clock::useRealTime();
    }

    Uuid subscribe(const std::string& host = "10.0.0.2", uint32_t timeout = 1800, Service* owner = nullptr)
    {
        std::string accepted;
        Uuid sid;
        EXPECT_TRUE(m_Notifier.subscribe(URL("http://" + host + ":4000/cb"), timeout, "", owner ? owner : &m_Service,
                                         accepted, sid));
        return sid;
    }
    // The next NOTIFY's request text; the job is answered with `status`.
    std::string nextNotify(const std::string& status = OK)
    {
        std::unique_ptr<http::Job> job = m_Client.take();
        if (!job) {
            return std::string();
        }
        std::string text = QueueingClient::requestOf(*job);
        QueueingClient::answer(*job, status);
        return text;
    }

    QueueingClient m_Client;
    Service m_Service;
    Notifier m_Notifier;
    Variable* m_LastChange;
    Variable* m_State;
    Variable* m_Track;
    Variable* m_Uri;
    Variable* m_Title;
    LastChangeVariableObserver* m_Observer;
};

TEST_F(NotifierTest, DocumentsGroupRunsOfOneInstanceAndListOnlyChangesUnlessComplete)
{
    m_State->setValue("PLAYING");
    m_Track->setValue("3");
    m_Uri->setValue("http://h/a&b?\"x\"<'>");
    // Title stands between the runs of InstanceID: two elements.
    EXPECT_EQ(std::string("<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/AVT/\"><InstanceID val=\"0\">"
                          "<TransportState val=\"PLAYING\" /><CurrentTrack val=\"3\" /></InstanceID><Title></Title>"
                          "<InstanceID val=\"0\"><AVTransportURI val=\"http://h/a&amp;b?&quot;x&quot;&lt;&apos;&gt;\" />"
                          "</InstanceID></Event>"),
              m_Observer->getEventValue(true));
    // Complete documents leave the changed flags alone.
    // Changes only: Title did not change, so one InstanceID element.
    EXPECT_EQ(std::string("<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/AVT/\"><InstanceID val=\"0\">"
                          "<TransportState val=\"PLAYING\" /><CurrentTrack val=\"3\" />"
                          "<AVTransportURI val=\"http://h/a&amp;b?&quot;x&quot;&lt;&apos;&gt;\" /></InstanceID></Event>"),
              m_Observer->getEventValue(false));
    EXPECT_EQ("<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/AVT/\"></Event>", m_Observer->getEventValue(false));
    m_Title->setValue("a<b");
    EXPECT_EQ("<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/AVT/\"><Title>a&lt;b</Title></Event>",
              m_Observer->getEventValue(false));
    EXPECT_EQ("LastChange", m_Observer->getVariableName());
}

TEST_F(NotifierTest, InitialEventThenOneNotifyPerChangeWithTheCompleteStateInOrder)
{
    m_State->setValue("STOPPED");
    m_Notifier.start();
    Uuid sid = subscribe();
    // Nothing goes out before the answer to the SUBSCRIBE.
    EXPECT_EQ(nullptr, m_Client.take(200));
    m_Notifier.activate(sid);
    std::string initial = nextNotify();
    EXPECT_EQ(0u, initial.find("NOTIFY /cb HTTP/1.1\r\nHOST: 10.0.0.2:4000\r\n"
                               "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\n"
                               "SID: uuid:" + sid.toString() + "\r\nSEQ: 0\r\nCONTENT-LENGTH: "))
        << initial;
    std::string body = initial.substr(initial.find("\r\n\r\n") + 4);
    EXPECT_EQ(std::to_string(body.size()), headerOf(initial, "CONTENT-LENGTH"));
    EXPECT_EQ("<?xml version=\"1.0\"?><e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">\n"
              "<e:property><LastChange>&lt;Event xmlns=&quot;urn:schemas-upnp-org:metadata-1-0/AVT/&quot;&gt;"
              "&lt;InstanceID val=&quot;0&quot;&gt;&lt;TransportState val=&quot;STOPPED&quot; /&gt;"
              "&lt;CurrentTrack val=&quot;&quot; /&gt;&lt;/InstanceID&gt;&lt;Title&gt;&lt;/Title&gt;"
              "&lt;InstanceID val=&quot;0&quot;&gt;&lt;AVTransportURI val=&quot;&quot; /&gt;&lt;/InstanceID&gt;"
              "&lt;/Event&gt;</LastChange></e:property>\n</e:propertyset>\n",
              body);

    // A change while nothing is in flight: SEQ 1.
    m_State->setValue("PLAYING");
    std::unique_ptr<http::Job> first = m_Client.take();
    ASSERT_TRUE(first);
    std::string text = QueueingClient::requestOf(*first);
    EXPECT_EQ("1", headerOf(text, "SEQ"));
    EXPECT_NE(std::string::npos, text.find("TransportState val=&quot;PLAYING&quot;"));
    // Three changes while it is in flight fold into one document with the
    // latest complete state, sent only after the first NOTIFY ended.
    m_State->setValue("PAUSED_PLAYBACK");
    m_Track->setValue("2");
    m_State->setValue("PLAYING");
    EXPECT_EQ(nullptr, m_Client.take(200));
    QueueingClient::answer(*first, OK);
    std::string folded = nextNotify();
    EXPECT_EQ("2", headerOf(folded, "SEQ"));
    EXPECT_NE(std::string::npos, folded.find("TransportState val=&quot;PLAYING&quot; /&gt;&lt;CurrentTrack val=&quot;2"));
    EXPECT_EQ(nullptr, m_Client.take(200));
}

// A control point that reads the SUBSCRIBE answer and takes NOTIFYs in one
// event loop drops an event that overtakes the answer, so the initial event
// waits a while after the answer; so does that of a subscriber that
// resubscribes while a NOTIFY of its old subscription is running. Changes
// made meanwhile follow it in order.
TEST_F(NotifierTest, TheInitialEventLeavesTheSubscriberTimeToTakeInItsSid)
{
    using qrn::common::system::Clock;
    Clock::useManualTime(1000);
    m_Notifier.start();
    Uuid sid = subscribe();
    m_Notifier.activate(sid);
    m_State->setValue("PLAYING");
    // (A job that came too early stays queued, so that stop can end it.)
    EXPECT_FALSE(m_Client.waitForPending(1, 300));
    Clock::advance(Notifier::INITIAL_EVENT_DELAY_MS - 1);
    EXPECT_FALSE(m_Client.waitForPending(1, 300));
    Clock::advance(1);
    std::string initial = nextNotify();
    EXPECT_EQ("0", headerOf(initial, "SEQ")) << initial;
    EXPECT_NE(std::string::npos, initial.find("TransportState val=&quot;PLAYING&quot;")) << initial;
    std::unique_ptr<http::Job> change = m_Client.take();
    ASSERT_TRUE(change);
    EXPECT_EQ("1", headerOf(QueueingClient::requestOf(*change), "SEQ"));

    // The change is still running when the subscriber starts over.
    EXPECT_TRUE(m_Notifier.unsubscribe(sid));
    Uuid again = subscribe();
    m_Notifier.activate(again);
    ASSERT_TRUE(m_Client.waitForCancel(change->getJobId()));
    change->handleAbort();
    EXPECT_FALSE(m_Client.waitForPending(1, 300));
    Clock::advance(Notifier::INITIAL_EVENT_DELAY_MS);
    initial = nextNotify();
    EXPECT_EQ("uuid:" + again.toString(), headerOf(initial, "SID"));
    EXPECT_EQ("0", headerOf(initial, "SEQ"));
}

TEST_F(NotifierTest, SubscriptionsAreLimitedPerHostAndPerService)
{
    std::string accepted;
    Uuid sid;
    std::vector<Uuid> fromOneHost;
    for (uint32_t i = 0; i < Notifier::MAX_PER_HOST; ++i) {
        fromOneHost.push_back(subscribe("10.0.0.2"));
    }
    EXPECT_FALSE(m_Notifier.subscribe(URL("http://10.0.0.2:4001/other"), 1800, "", &m_Service, accepted, sid));
    // Another service of the same host is counted apart.
    Service other("urn:schemas-upnp-org:service:ConnectionManager:3", "urn:upnp-org:serviceId:ConnectionManager");
    subscribe("10.0.0.2", 1800, &other);
    for (uint32_t host = 3; m_Notifier.getSubscriptionCount() < Notifier::MAX_PER_SERVICE + 1; ++host) {
        subscribe("10.0.0." + std::to_string(host));
    }
    EXPECT_FALSE(m_Notifier.subscribe(URL("http://10.0.1.1:4000/cb"), 1800, "", &m_Service, accepted, sid));
    // Ending one makes room again.
    EXPECT_TRUE(m_Notifier.unsubscribe(fromOneHost[0]));
    EXPECT_TRUE(m_Notifier.subscribe(URL("http://10.0.0.2:4000/cb"), 1800, "", &m_Service, accepted, sid));
}

TEST_F(NotifierTest, GrantedTimeIsClampedAndSubscriptionsExpireOnTime)
{
    EXPECT_EQ(300u, Notifier::clampTimeout(0));
    EXPECT_EQ(300u, Notifier::clampTimeout(299));
    EXPECT_EQ(1800u, Notifier::clampTimeout(1800));
    EXPECT_EQ(3600u, Notifier::clampTimeout(4000000000u));

    qrn::common::system::Clock::useManualTime(1000);
    m_Notifier.start();
    Uuid shortOne = subscribe("10.0.0.2", 5);       // granted 300 s
    Uuid renewed = subscribe("10.0.0.3", 300);
    Uuid longOne = subscribe("10.0.0.4", 999999);   // granted 3600 s
    m_Notifier.activate(longOne);
    qrn::common::system::Clock::advance(Notifier::INITIAL_EVENT_DELAY_MS);
    ASSERT_FALSE(nextNotify().empty());
    qrn::common::system::Clock::advance(299 * 1000);
    EXPECT_TRUE(m_Notifier.renew(renewed, 300));
    qrn::common::system::Clock::advance(1000);
    // Past its 300 s: neither renewed nor ended any more, and gone.
    EXPECT_FALSE(m_Notifier.renew(shortOne, 300));
    EXPECT_FALSE(m_Notifier.unsubscribe(shortOne));
    EXPECT_EQ(2u, m_Notifier.getSubscriptionCount());
    qrn::common::system::Clock::advance(299 * 1000);
    EXPECT_EQ(1u, m_Notifier.getSubscriptionCount());
    EXPECT_FALSE(m_Notifier.renew(renewed, 300));
    qrn::common::system::Clock::advance(3000 * 1000);
    EXPECT_TRUE(m_Notifier.renew(longOne, 1800));
    m_State->setValue("PLAYING");
    ASSERT_FALSE(nextNotify().empty());
    qrn::common::system::Clock::advance(1800 * 1000);
    EXPECT_EQ(0u, m_Notifier.getSubscriptionCount());
    m_State->setValue("STOPPED");
    EXPECT_EQ(nullptr, m_Client.take(300));
}

TEST_F(NotifierTest, TheFifthFailedDeliveryEndsTheSubscription)
{
    m_Notifier.start();
    Uuid sid = subscribe();
    m_Notifier.activate(sid);
    // Failures need not be in a row.
    const char* answers[] = {"HTTP/1.1 412 Precondition Failed\r\n\r\n", "HTTP/1.1 500 Error\r\n\r\n", OK,
                             "HTTP/1.1 412 Precondition Failed\r\n\r\n", OK, "HTTP/1.1 404 Not Found\r\n\r\n"};
    int change = 0;
    for (const char* answer : answers) {
        ASSERT_FALSE(nextNotify(answer).empty());
        m_Track->setValue(std::to_string(++change));
    }
    std::unique_ptr<http::Job> fifth = m_Client.take();
    ASSERT_TRUE(fifth);
    fifth->handleFailure();
    m_Track->setValue("last");
    EXPECT_EQ(nullptr, m_Client.take(300));
    EXPECT_FALSE(m_Notifier.renew(sid, 1800));
}

// However a subscription ends, its NOTIFY is cancelled in the client: one
// still queued there goes at once, one already running ends when the client
// aborts it; nothing more goes out for the subscription.
TEST_F(NotifierTest, AnEndingSubscriptionCancelsItsNotify)
{
    qrn::common::system::Clock::useManualTime(1000);
    m_Notifier.start();
    Uuid unsubscribed = subscribe("10.0.0.2");
    Uuid expiring = subscribe("10.0.0.3", 300);
    Uuid kept = subscribe("10.0.0.4");
    // Posted in this order, the jobs get the ids 1, 2 and 3.
    const Uuid sids[] = {unsubscribed, expiring, kept};
    for (size_t i = 0; i < 3; ++i) {
        m_Notifier.activate(sids[i]);
        qrn::common::system::Clock::advance(Notifier::INITIAL_EVENT_DELAY_MS);
        ASSERT_TRUE(m_Client.waitForPending(i + 1));
    }
    EXPECT_TRUE(m_Notifier.unsubscribe(unsubscribed));
    EXPECT_FALSE(m_Notifier.unsubscribe(unsubscribed));
    qrn::common::system::Clock::advance(300 * 1000);
    ASSERT_TRUE(m_Client.waitForCancel(2));
    EXPECT_TRUE(m_Client.waitForCancel(1));
    EXPECT_EQ(1u, m_Client.pending());
    std::unique_ptr<http::Job> running = m_Client.take();
    ASSERT_TRUE(running);
    EXPECT_EQ("uuid:" + kept.toString(), headerOf(QueueingClient::requestOf(*running), "SID"));

    m_State->setValue("PLAYING");
    EXPECT_TRUE(m_Notifier.unsubscribe(kept));
    ASSERT_TRUE(m_Client.waitForCancel(running->getJobId()));
    running->handleAbort();
    EXPECT_EQ(nullptr, m_Client.take(300));
    EXPECT_EQ(0u, m_Notifier.getSubscriptionCount());

    // A NOTIFY still queued in the client is cancelled by stop, which
    // returns once the client has ended it.
    m_Notifier.activate(subscribe("10.0.0.5"));
    qrn::common::system::Clock::advance(Notifier::INITIAL_EVENT_DELAY_MS);
    ASSERT_TRUE(m_Client.waitForPending(1));
    m_Notifier.stop();
    EXPECT_EQ(0u, m_Client.pending());
    std::string accepted;
    Uuid sid;
    EXPECT_FALSE(m_Notifier.subscribe(URL("http://10.0.0.6:4000/cb"), 1800, "", &m_Service, accepted, sid));
}

// One callback host has a few NOTIFYs posted at once, another host's go
// out beside them; a subscription that waited gets the next place before
// one that has just had its turn.
TEST_F(NotifierTest, NotifiesToOneHostAreBoundedAndTakeTurns)
{
    m_Notifier.start();
    std::vector<Uuid> busy;
    for (uint32_t i = 0; i < Notifier::MAX_SENDING_PER_HOST + 2; ++i) {
        busy.push_back(subscribe("10.0.0.2"));
    }
    Uuid other = subscribe("10.0.0.3");
    for (const Uuid& sid : busy) {
        m_Notifier.activate(sid);
    }
    m_Notifier.activate(other);
    const size_t atOnce = Notifier::MAX_SENDING_PER_HOST + 1;
    ASSERT_TRUE(m_Client.waitForPending(atOnce));
    EXPECT_FALSE(m_Client.waitForPending(atOnce + 1, 300));
    std::vector<std::unique_ptr<http::Job>> posted;
    std::vector<std::string> sids;
    while (m_Client.pending() > 0) {
        posted.push_back(m_Client.take());
        sids.push_back(headerOf(QueueingClient::requestOf(*posted.back()), "SID"));
    }
    EXPECT_EQ(1, std::count(sids.begin(), sids.end(), "uuid:" + other.toString()));

    // Every subscription has a change waiting; the two that wait for their
    // initial event come first as places free.
    m_State->setValue("PLAYING");
    std::vector<std::string> next;
    for (int i = 0; i < 2; ++i) {
        QueueingClient::answer(*posted[i], OK);
        std::unique_ptr<http::Job> job = m_Client.take();
        ASSERT_TRUE(job);
        std::string text = QueueingClient::requestOf(*job);
        next.push_back(headerOf(text, "SID") + " " + headerOf(text, "SEQ"));
        QueueingClient::answer(*job, OK);
    }
    EXPECT_EQ((std::vector<std::string>{"uuid:" + busy[3].toString() + " 0", "uuid:" + busy[4].toString() + " 0"}),
              next);
    for (size_t i = 2; i < posted.size(); ++i) {
        QueueingClient::answer(*posted[i], OK);
    }
}

TEST_F(NotifierTest, SidsComeFromTheRandomSourceAsVersionFourUuids)
{
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        std::string text = subscribe("10.0.0." + std::to_string(i + 2)).toString();
        EXPECT_EQ('4', text[14]) << text;
        EXPECT_NE(std::string::npos, std::string("89AB").find(text[19])) << text;
        seen.insert(text);
    }
    EXPECT_EQ(8u, seen.size());
}

}
}}}}
