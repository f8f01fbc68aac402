// SUBSCRIBE, renewal and UNSUBSCRIBE on a service's event URL, answered by
// the service handler and carried out by a Notifier (its thread not started:
// only the answers are looked at here).
#include <cctype>
#include <gtest/gtest.h>

#include "lib/media/upnp/http/Request.h"
#include "lib/media/upnp/http/RequestProcessor.h"
#include "lib/media/upnp/soap/Notifier.h"
#include "lib/media/upnp/soap/Service.h"
#include "lib/media/upnp/soap/ServiceHandler.h"
#include "tests/lib/media/upnp/soap/AnswerRequest.h"
#include "tests/lib/media/upnp/soap/QueueingClient.h"

namespace qrn { namespace media { namespace upnp { namespace soap {
namespace {

using test::headerOf;

// Each test writes a request head as text, passes it to the RequestProcessor together with the
// address it is to come from, and checks the status line and headers of the answer. The fixture
// registers two handlers for one service: /avt, which has the Notifier, and /plain, which has
// none. Since the peer address is a plain argument, a test can play several hosts. The Notifier's
// subscription count is checked beside the answers, to show that a refused request leaves nothing
// behind and that a renewal adds nothing.
const char PEER[] = "10.0.0.7";

class EventSubscriptionTest : public ::testing::Test {
protected:
    EventSubscriptionTest()
        : m_Service("urn:schemas-upnp-org:service:AVTransport:3", "urn:upnp-org:serviceId:AVTransport"),
          m_Notifier(&m_Client)
    {
        ServiceHandler* handler = new ServiceHandler(&m_Service, "/avt");
        handler->setNotifier(&m_Notifier);
        m_Processor.addRequestHandler(handler);
        m_Processor.addRequestHandler(new ServiceHandler(&m_Service, "/plain"));
    }

    std::string answer(const std::string& head, const std::string& peer = PEER)
    {
        return test::answerRequest(m_Processor, head, std::string(), peer);
    }
    // Every line in extra must end in CRLF itself, because the blank line that closes the head is
    // appended right after it. With an empty extra the head ends in "NT: upnp:event", CRLF, CRLF.
    std::string subscribe(const std::string& callback, const std::string& extra = "", const std::string& peer = PEER)
    {
        return answer("SUBSCRIBE /avt/event HTTP/1.1\r\nHOST: 10.0.0.1:49101\r\nCALLBACK: " + callback +
                          "\r\nNT: upnp:event\r\n" + extra + "\r\n",
                      peer);
    }
    // Without a CRLF, find gives npos and substr returns the whole text, so a failed comparison
    // prints all that was answered.
    static std::string statusOf(const std::string& text) { return text.substr(0, text.find("\r\n")); }

    // The order of these members matters: they are destroyed from the last to the first. The
    // processor goes before the notifier that its handler points to, and the notifier before the
    // client it was built on.
    test::QueueingClient m_Client;
    Service m_Service;
    Notifier m_Notifier;
    http::RequestProcessor m_Processor;
};

TEST_F(EventSubscriptionTest, CallbacksMustNameTheRequesterItselfAndNotLoopback)
{
    struct Case {
        const char* callback;
        const char* peer;
        const char* status;
    } cases[] = {
        {"<http://10.0.0.7:5000/cb>", PEER, "HTTP/1.1 200 OK"},
        {"<http://10.0.0.7/cb>", PEER, "HTTP/1.1 200 OK"},
        {"<http://10.0.0.7:5000/a><http://10.0.0.7:5001/b>", PEER, "HTTP/1.1 200 OK"},
        {"http://10.0.0.7:5000/bare", PEER, "HTTP/1.1 200 OK"},
        // Another host, also only among several URLs or as a name.
        {"<http://10.0.0.8:5000/cb>", PEER, "HTTP/1.1 412 Precondition Failed"},
        {"<http://10.0.0.7:5000/a><http://10.0.0.9:80/b>", PEER, "HTTP/1.1 412 Precondition Failed"},
        {"<http://10.0.0.70:5000/cb>", PEER, "HTTP/1.1 412 Precondition Failed"},
        {"<http://victim.example:5000/cb>", PEER, "HTTP/1.1 412 Precondition Failed"},
        {"<http://10.0.0.7@10.0.0.8:5000/cb>", PEER, "HTTP/1.1 412 Precondition Failed"},
        // Loopback, even when the callback matches.
        {"<http://127.0.0.1:5000/cb>", "127.0.0.1", "HTTP/1.1 412 Precondition Failed"},
        {"<http://127.0.0.1:5000/cb>", PEER, "HTTP/1.1 412 Precondition Failed"},
        // Not an http URL, or brackets that do not pair up.
        {"<https://10.0.0.7:5000/cb>", PEER, "HTTP/1.1 412 Precondition Failed"},
        {"<http://10.0.0.7:99999/cb>", PEER, "HTTP/1.1 412 Precondition Failed"},
        {"<http://10.0.0.7:5000/cb", PEER, "HTTP/1.1 412 Precondition Failed"},
        {"<>", PEER, "HTTP/1.1 412 Precondition Failed"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status, statusOf(subscribe(c.callback, "", c.peer))) << c.callback << " from " << c.peer;
    }
    // Four rows expect 200, and the row with two URLs counts as one subscription. All four come
    // from the same peer, so MAX_PER_HOST must not be below 4.
    EXPECT_EQ(4u, m_Notifier.getSubscriptionCount());
}

TEST_F(EventSubscriptionTest, AnswersCarryTheSidAndTheClampedTime)
{
    // A readable number is held between 300 and 3600: 10 becomes 300, 86400 becomes 3600 and 1000
    // stays. Everything else gives 1800, also a number without the "Second-" prefix. 4294967296 is
    // 2^32: wrapped to 32 bits it would be 0 and come out as 300, and -5 read as unsigned would
    // come out as 3600, so both mistakes would show.
    struct Case {
        const char* timeout;
        const char* granted;
    } cases[] = {
        {"TIMEOUT: Second-1000\r\n", "second-1000"}, {"TIMEOUT: second-300\r\n", "second-300"},
        {"TIMEOUT: Second-10\r\n", "second-300"},    {"TIMEOUT: Second-86400\r\n", "second-3600"},
        {"TIMEOUT: Second-infinite\r\n", "second-1800"}, {"TIMEOUT: 300\r\n", "second-1800"},
        {"", "second-1800"},
        // Unreadable numbers get what "infinite" gets, not a longer time.
        {"TIMEOUT: Second--5\r\n", "second-1800"}, {"TIMEOUT: Second-+900\r\n", "second-1800"},
        {"TIMEOUT: Second- 900\r\n", "second-1800"}, {"TIMEOUT: Second-4294967296\r\n", "second-1800"},
    };
    int host = 10;
    for (const Case& c : cases) {
        // A host of its own for each, below the limit per host.
        std::string peer = "10.0.0." + std::to_string(host++);
        std::string text = subscribe("<http://" + peer + ":5000/cb>", c.timeout, peer);
        EXPECT_EQ("HTTP/1.1 200 OK", statusOf(text)) << c.timeout;
        EXPECT_EQ(c.granted, headerOf(text, "Timeout")) << c.timeout;
        // 41 is the five characters of "uuid:" and the 36 of a UUID with its hyphens.
        EXPECT_EQ(41u, headerOf(text, "SID").size()) << text;
        EXPECT_EQ("0", headerOf(text, "Content-Length"));
    }
}

TEST_F(EventSubscriptionTest, RenewalAndUnsubscribeNeedAKnownSid)
{
    std::string sid = headerOf(subscribe("<http://10.0.0.7:5000/cb>"), "SID");
    // This has to be an ASSERT: substr(5) below relies on the prefix being there.
    ASSERT_EQ(0u, sid.find("uuid:"));
    std::string lower = sid;
    for (char& c : lower) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    // Lower case with the prefix, or the bare UUID.
    for (const std::string& value : {lower, sid.substr(5)}) {
        // With a SID and neither CALLBACK nor NT, the same method is a renewal.
        std::string text = answer("SUBSCRIBE /avt/event HTTP/1.1\r\nSID: " + value +
                                  "\r\nTIMEOUT: Second-600\r\n\r\n");
        EXPECT_EQ("HTTP/1.1 200 OK", statusOf(text)) << value;
        // The answer repeats the SID as it was first issued, not as this request spelled it.
        EXPECT_EQ(sid, headerOf(text, "SID"));
        EXPECT_EQ("second-600", headerOf(text, "Timeout"));
    }
    EXPECT_EQ(1u, m_Notifier.getSubscriptionCount());
    // A SID beside a CALLBACK or an NT is neither a renewal nor a new
    // subscription, whether the SID is known or not.
    for (const std::string extra : {"CALLBACK: <http://10.0.0.7:5000/cb>\r\n", "NT: upnp:event\r\n",
                                    "CALLBACK: <http://10.0.0.7:5000/cb>\r\nNT: upnp:event\r\n"}) {
        // Three header sets with two SIDs make six requests. The unknown SID gets 400 here too,
        // not the 412 it gets below without the extra headers, so the mix of headers decides
        // before the SID does.
        for (const std::string& value : {sid, std::string("uuid:00000000-1111-2222-3333-444444444444")}) {
            EXPECT_EQ("HTTP/1.1 400 Bad Request",
                      statusOf(answer("SUBSCRIBE /avt/event HTTP/1.1\r\nSID: " + value + "\r\n" + extra +
                                      "TIMEOUT: Second-600\r\n\r\n")))
                << extra << value;
        }
    }
    EXPECT_EQ(1u, m_Notifier.getSubscriptionCount());

    // The form is right but the SID was never issued, which gives 412. A SID that is no UUID at
    // all gives 400, as the next test checks.
    std::string unknown = "uuid:00000000-1111-2222-3333-444444444444";
    EXPECT_EQ("HTTP/1.1 412 Precondition Failed",
              statusOf(answer("SUBSCRIBE /avt/event HTTP/1.1\r\nSID: " + unknown + "\r\n\r\n")));
    EXPECT_EQ("HTTP/1.1 412 Precondition Failed",
              statusOf(answer("UNSUBSCRIBE /avt/event HTTP/1.1\r\nSID: " + unknown + "\r\n\r\n")));
    std::string bye = answer("UNSUBSCRIBE /avt/event HTTP/1.1\r\nSID: " + sid + "\r\n\r\n");
    EXPECT_EQ("HTTP/1.1 200 OK", statusOf(bye));
    EXPECT_EQ("Bye.", bye.substr(bye.size() - 4));
    EXPECT_EQ(0u, m_Notifier.getSubscriptionCount());
    // After UNSUBSCRIBE the SID is treated like one that was never issued, so a late renewal
    // cannot revive the subscription.
    EXPECT_EQ("HTTP/1.1 412 Precondition Failed",
              statusOf(answer("SUBSCRIBE /avt/event HTTP/1.1\r\nSID: " + sid + "\r\n\r\n")));
}

TEST_F(EventSubscriptionTest, MalformedRequestsLimitsAndAServiceWithoutEventing)
{
    EXPECT_EQ("HTTP/1.1 400 Bad Request",
              statusOf(answer("SUBSCRIBE /avt/event HTTP/1.1\r\nCALLBACK: <http://10.0.0.7:5000/cb>\r\n\r\n")));
    // The value of NT is compared with its case: "upnp:Event" is refused like a missing NT.
    EXPECT_EQ("HTTP/1.1 400 Bad Request",
              statusOf(answer("SUBSCRIBE /avt/event HTTP/1.1\r\nCALLBACK: <http://10.0.0.7:5000/cb>\r\n"
                              "NT: upnp:Event\r\n\r\n")));
    EXPECT_EQ("HTTP/1.1 400 Bad Request",
              statusOf(answer("UNSUBSCRIBE /avt/event HTTP/1.1\r\nSID: uuid:123\r\n\r\n")));
    // The handler answers other methods on the event path itself and does not leave them to the
    // fallback.
    EXPECT_EQ("HTTP/1.1 400 Bad Request", statusOf(answer("GET /avt/event HTTP/1.1\r\n\r\n")));
    // No notifier: the request falls through to the server's fallback.
    EXPECT_EQ("HTTP/1.1 501 Not implemented",
              statusOf(answer("SUBSCRIBE /plain/event HTTP/1.1\r\nCALLBACK: <http://10.0.0.7:5000/cb>\r\n"
                              "NT: upnp:event\r\n\r\n")));

    // The refused requests above left no subscription, so this host can still take its full quota.
    for (uint32_t i = 0; i < Notifier::MAX_PER_HOST; ++i) {
        ASSERT_EQ("HTTP/1.1 200 OK", statusOf(subscribe("<http://10.0.0.7:5000/cb>")));
    }
    EXPECT_EQ("HTTP/1.1 503 Service Unavailable", statusOf(subscribe("<http://10.0.0.7:5000/cb>")));
    EXPECT_EQ("HTTP/1.1 200 OK", statusOf(subscribe("<http://10.0.0.8:5000/cb>", "", "10.0.0.8")));
    // After stop() even a host without subscriptions gets 503.
    m_Notifier.stop();
    EXPECT_EQ("HTTP/1.1 503 Service Unavailable", statusOf(subscribe("<http://10.0.0.9:5000/cb>", "", "10.0.0.9")));
}

}
}}}}
