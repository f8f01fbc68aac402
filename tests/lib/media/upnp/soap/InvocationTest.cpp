// The SOAP client against a scripted HTTP peer: the exact request, answers
// and faults of every kind, the body limit, unusable URLs, a stopped client,
// a peer that trickles, and a proxy closed while a call runs.
#include "lib/media/upnp/soap/ServiceProxy.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <gtest/gtest.h>

#include "lib/media/upnp/http/Client.h"
#include "lib/media/upnp/soap/Fault.h"
#include "lib/media/upnp/soap/Function.h"
#include "lib/media/upnp/soap/Invocation.h"
#include "lib/media/upnp/soap/Variable.h"
#include "tests/lib/media/upnp/http/ScriptedServer.h"

namespace qrn { namespace media { namespace upnp { namespace soap {
namespace {

using test::ScriptedServer;
using test::makeReply;

// The proxies use this type and the scripted answers carry it as xmlns:u, and the two have to
// match to the last digit: an answer for ContentDirectory:2 ends in 501.
const std::string kType = "urn:schemas-upnp-org:service:ContentDirectory:1";

// `inner` goes in unescaped, so a caller can pass broken markup on purpose. The s prefix is bound
// here, and faultBody relies on that.
std::string envelope(const std::string& inner)
{
    return "<?xml version=\"1.0\"?>\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
           + inner + "</s:Body></s:Envelope>";
}

// `detail` is the whole element or nothing. Without it the fault still counts as the peer's, but
// falls back to 500 and "SOAP error".
std::string faultBody(const std::string& detail)
{
    return envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>" + detail
                    + "</s:Fault>");
}

// The code is text so that a test can send one that is no number, such as "x7". The detail element
// has no prefix: written as s:detail, its 701 is not picked up and 500 comes out.
std::string upnpError(const std::string& code, const std::string& description)
{
    return "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" + code
           + "</errorCode><errorDescription>" + description + "</errorDescription></UPnPError></detail>";
}

class InvocationTest : public ::testing::Test {
protected:
    InvocationTest()
    {
        // Invocation addresses arguments by the order they are added here: 0 ObjectID, 1 Filter, 2
        // Result, 3 NumberReturned. Reordering them breaks the set and get calls in the tests.
        m_Action.addArgument("ObjectID", &m_Text, Function::In)
            ->addArgument("Filter", &m_Text, Function::In)
            ->addArgument("Result", &m_Text, Function::Out)
            ->addArgument("NumberReturned", &m_Text, Function::Out);
        m_Empty.addArgument("Id", &m_Text, Function::Out);
    }
    void SetUp() override { m_Client.start(); }
    // UnusableAddressesAndStoppedClient has already stopped the client by itself, so stop has to
    // bear a second call.
    void TearDown() override { m_Client.stop(); }

    // Runs the action against a peer answering `status` with `body`; the
    // fault code, or 0 on success.
    int32_t call(ScriptedServer& server, Invocation& invocation)
    {
        ServiceProxy proxy(m_Client, kType, URL(server.getUrl("/ctl")));
        try {
            proxy.invoke(invocation);
            return 0;
        } catch (const Fault& fault) {
            // The details are copied out because the exception ends with this handler. Success
            // leaves the three members as they were, so they mean something only after a nonzero
            // return.
            m_Description = fault.what();
            m_FromPeer = fault.isFromPeer();
            m_Cause = fault.getCause();
            return fault.getErrorCode();
        }
    }
    int32_t answer(const std::string& status, const std::string& body, Invocation& invocation)
    {
        // The length is taken from the body, so the cases around the body limit announce their
        // true size. The server lives until call has returned.
        ScriptedServer server(test::answerWith(makeReply(status, "Content-Length: " + std::to_string(body.size()) + "\r\n", body)));
        return call(server, invocation);
    }

    http::Client m_Client;
    // Both functions are handed a pointer to this variable, so it stands before them and is
    // destroyed after them.
    Variable m_Text{"A_ARG_TYPE_Result", "string", false};
    NullFunction m_Action{"Browse"};
    NullFunction m_Empty{"GetSystemUpdateID"};
    std::string m_Description;
    bool m_FromPeer = false;
    std::string m_Cause;
};

TEST_F(InvocationTest, RequestIsTheExactPostWithEscapedArguments)
{
    // An empty 200 is no SOAP answer, so both calls below end in a Fault; only the requests the
    // server recorded matter here.
    ScriptedServer server(test::answerWith(makeReply("200 OK", "Content-Length: 0\r\n", "")));
    Invocation invocation(m_Action);
    invocation.set(0, "a<b&c");
    invocation.set(1, "say \"x\"");
    // The ampersand in the type shows two treatments: it is escaped in the body's namespace
    // attribute but goes out raw in the SOAPACTION header.
    ServiceProxy proxy(m_Client, "urn:x:service:A&B:1", URL(server.getUrl("/ctl?x=1")));
    EXPECT_THROW(proxy.invoke(invocation), Fault);
    Invocation empty(m_Empty);
    EXPECT_THROW(proxy.invoke(empty), Fault);
    auto requests = server.getRequests();
    ASSERT_EQ(2u, requests.size());
    // In element text < and & are escaped while the double quotes stay as they are. Content-Length
    // counts this escaped form, not the values that were set.
    const std::string body =
        "<?xml version=\"1.0\"?>\n"
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
        " <s:Body>\n  <u:Browse xmlns:u=\"urn:x:service:A&amp;B:1\">\n"
        "   <ObjectID>a&lt;b&amp;c</ObjectID>\n   <Filter>say \"x\"</Filter>\n"
        "  </u:Browse>\n </s:Body>\n</s:Envelope>\n";
    EXPECT_EQ("POST /ctl?x=1 HTTP/1.1\r\nHost: " + server.getAddress().toString()
                  + "\r\nContent-Type: text/xml; charset=UTF-8\r\nContent-Length: " + std::to_string(body.size())
                  + "\r\nSOAPACTION: \"urn:x:service:A&B:1#Browse\"\r\n\r\n",
              requests[0].head);
    EXPECT_EQ(body, requests[0].body);
    // The function has only an out-argument, and those are not sent, so its element has no
    // children.
    EXPECT_NE(std::string::npos,
              requests[1].body.find("<u:GetSystemUpdateID xmlns:u=\"urn:x:service:A&amp;B:1\">\n"
                                    "  </u:GetSystemUpdateID>\n"));
}

TEST_F(InvocationTest, AnswersAndFaults)
{
    // The comment, the attribute and the Unknown element must not disturb reading. The escaped
    // Result is decoded once, to <DIDL/>.
    const std::string ok = envelope("<u:BrowseResponse xmlns:u=\"" + kType + "\"><!-- c --><Result a=\"1\">&lt;DIDL/&gt;"
                                    "</Result><Unknown>x</Unknown><NumberReturned>3</NumberReturned>"
                                    "</u:BrowseResponse>");
    // A code of 0 stands for success, as in call, and then the description is not compared. The
    // limit rows pad a good answer with trailing spaces, so that size alone decides: 0x40000 is
    // 262144, a body of that many bytes gives 603 and one of 262143 passes.
    struct Case {
        const char* name;
        std::string status;
        std::string body;
        int32_t code;
        std::string description;
    } cases[] = {
        {"response", "200 OK", ok, 0, ""},
        {"fault on 500", "500 Internal Server Error", faultBody(upnpError("701", "No such object")), 701,
         "No such object"},
        {"fault on 200", "200 OK", faultBody(upnpError("720", "Cannot process the request")), 720,
         "Cannot process the request"},
        {"code not a number", "500 Error", faultBody(upnpError("x7", "Odd")), 500, "Odd"},
        {"no detail", "500 Error", faultBody(""), 500, "SOAP error"},
        {"qualified detail", "500 Error",
         faultBody("<s:detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>701</errorCode>"
                   "</UPnPError></s:detail>"),
         500, "SOAP error"},
        {"unparsable fault", "500 Error", envelope("<s:Fault><detail><UPnPError <<<"), 500, "SOAP error"},
        {"empty body", "200 OK", "", 501, "Action Failed"},
        {"html page", "404 Not Found", "<html><body>not here</body></html>", 501, "Action Failed"},
        {"other version", "200 OK",
         envelope("<u:BrowseResponse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:2\"/>"), 501,
         "Action Failed"},
        {"body at the limit", "200 OK", ok + std::string(0x40000 - ok.size(), ' '), 603, "Out of Memory"},
        {"body one below", "200 OK", ok + std::string(0x40000 - 1 - ok.size(), ' '), 0, ""},
        {"body far beyond", "200 OK", ok + std::string(3 << 20, ' '), 603, "Out of Memory"},
    };
    for (const auto& c : cases) {
        Invocation invocation(m_Action);
        // The preset must give way to the 3 of a good answer; the partial answer after the loop
        // checks the opposite.
        invocation.set(3, "kept");
        m_Description.clear();
        EXPECT_EQ(c.code, answer(c.status, c.body, invocation)) << c.name;
        if (c.code != 0) {
            EXPECT_EQ(c.description, m_Description) << c.name;
            // A fault element is the peer's; anything else failed here and
            // says why, for a tool not to show it as the server's error.
            bool peer = c.body.find("<s:Fault>") != std::string::npos;
            EXPECT_EQ(peer, m_FromPeer) << c.name;
            // The cause is filled just when the fault arose on this side. The unparsable fault
            // still counts as the peer's, because its body contains <s:Fault>.
            EXPECT_EQ(peer, m_Cause.empty()) << c.name << ": " << m_Cause;
        } else {
            EXPECT_EQ("<DIDL/>", invocation.get(2)) << c.name;
            EXPECT_EQ("3", invocation.get(3)) << c.name;
        }
    }
    // An out-argument the answer leaves out keeps its value.
    Invocation partial(m_Action);
    partial.set(3, "kept");
    EXPECT_EQ(0, answer("200 OK", envelope("<u:BrowseResponse xmlns:u=\"" + kType + "\"><Result>r</Result>"
                                            "</u:BrowseResponse>"), partial));
    EXPECT_EQ("kept", partial.get(3));
}

TEST_F(InvocationTest, UnusableAddressesAndStoppedClient)
{
    Invocation invocation(m_Action);
    // One flaw per URL: the https scheme, a host name instead of an address, no port, port 0, no
    // host at all, the scheme in capitals. The client is running, so 9002 comes from the address
    // alone.
    for (const char* url : {"https://127.0.0.1:80/ctl", "http://localhost:80/ctl", "http://127.0.0.1/ctl",
                            "http://127.0.0.1:0/ctl", "/ctl", "HTTP://127.0.0.1:80/ctl"}) {
        ServiceProxy proxy(m_Client, kType, URL(url));
        try {
            proxy.invoke(invocation);
            ADD_FAILURE() << url;
        } catch (const Fault& fault) {
            EXPECT_EQ(9002, fault.getErrorCode()) << url;
        }
    }
    // Nobody listens: a network error.
    NetworkAddress closed;
    // Binding yields a loopback port that was free a moment ago; closing the socket leaves it
    // without a listener.
    int fd = test::bindLoopbackSocket(closed);
    close(fd);
    ServiceProxy nobody(m_Client, kType, URL("http://" + closed.toString() + "/ctl"));
    try {
        nobody.invoke(invocation);
        ADD_FAILURE();
    } catch (const Fault& fault) {
        EXPECT_EQ(9000, fault.getErrorCode());
    }
    // The same proxy and the same dead address now give 9001 instead of 9000, so a stopped client
    // can be told from a network error.
    m_Client.stop();
    try {
        nobody.invoke(invocation);
        ADD_FAILURE();
    } catch (const Fault& fault) {
        EXPECT_EQ(9001, fault.getErrorCode());
    }
}

TEST_F(InvocationTest, TricklingPeerFailsAtTheTimeLimit)
{
    // Received whole, this body would give 701. It is several hundred bytes long, and one byte at
    // a time with 100 ms pauses takes far beyond the 1000 ms limit, so 9000 shows that the call
    // was cut off.
    const std::string body = faultBody(upnpError("701", "No such object"));
    ScriptedServer::Reply slow;
    slow.bytes = makeReply("200 OK", "Content-Length: " + std::to_string(body.size()) + "\r\n", body);
    slow.pieceSize = 1;
    slow.pauseMs = 100;
    // The handler reads `slow` by reference, so the reply is declared before the server and
    // outlives it.
    ScriptedServer server([&](const ScriptedServer::Request&) { return slow; });
    ServiceProxy proxy(m_Client, kType, URL(server.getUrl("/ctl")));
    proxy.setTimeLimitMs(1000);
    Invocation invocation(m_Action);
    // The client has idled in its poll for a while when the call comes:
    // none of that time counts towards the call's limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    auto start = std::chrono::steady_clock::now();
    try {
        proxy.invoke(invocation);
        ADD_FAILURE();
    } catch (const Fault& fault) {
        EXPECT_EQ(9000, fault.getErrorCode());
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // The lower bound leaves some slack under the 1000 ms, yet would catch the 700 ms of idling
    // being counted, which would end the call after about 300 ms. The upper bound shows that
    // arriving bytes do not restart the limit.
    EXPECT_GE(ms, 900);
    EXPECT_LT(ms, 5000);
}

TEST_F(InvocationTest, ClosingTheProxyCancelsARunningCall)
{
    // The handler holds its answer back until this is set, so the call cannot end through a reply.
    // It is declared before the server because the handler keeps reading it.
    std::atomic<bool> release(false);
    ScriptedServer server([&](const ScriptedServer::Request&) {
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ScriptedServer::Reply reply;
        reply.bytes = makeReply("200 OK", "Content-Length: 0\r\n", "");
        return reply;
    });
    std::unique_ptr<ServiceProxy> proxy(new ServiceProxy(m_Client, kType, URL(server.getUrl("/ctl"))));
    // -1 is neither success nor a fault code, so it would show that the thread stored no result.
    std::atomic<int32_t> code(-1);
    std::thread caller([&] {
        Invocation invocation(m_Action);
        try {
            proxy->invoke(invocation);
            code = 0;
        } catch (const Fault& fault) {
            code = fault.getErrorCode();
        }
    });
    // The request has reached the peer, so close meets a call that is really running and not one
    // yet to begin.
    ASSERT_TRUE(server.waitForRequests(1));
    ServiceProxy* raw = proxy.get();
    raw->close();   // returns only once the call has left the proxy
    caller.join();
    EXPECT_EQ(9001, code.load());
    // The thread uses the proxy through a reference to this pointer, so it may go only after the
    // join.
    proxy.reset();
    // Without this the handler would loop on for good.
    release = true;
}

}
}}}}
