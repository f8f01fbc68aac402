/*
 * Drives a SOAP service endpoint with raw request text and checks the raw answers. The fixture
 * builds a small calculator service and registers its handler with a request processor; the
 * helpers wrap a call in an envelope, pass it through that processor and pick the error code out
 * of the answer. One test repeats the calls over a loopback connection, where the proxy lives only
 * between the start and the stop of the client and server.
 */
#include "lib/media/upnp/soap/ServiceHandler.h"

#include <gtest/gtest.h>

#include "lib/media/upnp/URL.h"
#include "lib/media/upnp/http/Client.h"
#include "lib/media/upnp/http/Request.h"
#include "lib/media/upnp/http/Server.h"
#include "lib/media/upnp/http/RequestProcessor.h"
#include "lib/media/upnp/soap/Fault.h"
#include "lib/media/upnp/soap/FaultInstance.h"
#include "lib/media/upnp/soap/Function.h"
#include "lib/media/upnp/soap/Invocation.h"
#include "lib/media/upnp/soap/Service.h"
#include "lib/media/upnp/soap/ServiceProxy.h"
#include "tests/lib/media/upnp/http/FreePort.h"
#include "tests/lib/media/upnp/soap/AnswerRequest.h"
#include "lib/media/upnp/soap/Values.h"
#include "lib/media/upnp/soap/Variable.h"

namespace qrn { namespace media { namespace upnp { namespace soap {
namespace {

const char TYPE3[] = "urn:schemas-upnp-org:service:Calc:3";

// Sum = A + B; the arguments are read with the service's value rules.
class AddFunction : public Function {
public:
    // One variable types all three arguments; direction 0 marks A and B as inputs and 1 makes Sum
    // the returned value.
    AddFunction(Variable* number) : Function("Add")
    {
        addArgument("A", number, 0);
        addArgument("B", number, 0);
        addArgument("Sum", number, 1);
    }
    void invoke(Invocation& invocation) override
    {
        // Looking values up by name makes their order in the request irrelevant: B=5 sent before
        // A=37 still gives 42.
        invocation.getByName("Sum") = ui4ToString(parseUi4(invocation.getByName("A")) + parseUi4(invocation.getByName("B")));
    }
};

class BreakFunction : public Function {
public:
    BreakFunction() : Function("Break") {}
    void invoke(Invocation&) override { throw std::runtime_error("broken"); }
};

// Throws something that is no std::exception.
class ThrowIntFunction : public Function {
public:
    ThrowIntFunction() : Function("ThrowInt") {}
    void invoke(Invocation&) override { throw 42; }
};

class ServiceHandlerTest : public ::testing::Test {
protected:
    ServiceHandlerTest() : m_Service(TYPE3, "urn:upnp-org:serviceId:Calc")
    {
        Variable* number = m_Service.addNewVariable(new Variable("A_ARG_TYPE_Number", "ui4", false));
        m_Service.addNewFunction(new AddFunction(number));
        m_Service.addNewFunction(new NullFunction("Nothing"));
        m_Service.addNewFunction(new BreakFunction);
        m_Service.addNewFunction(new ThrowIntFunction);
        m_Processor.addRequestHandler(new ServiceHandler(&m_Service, "/calc"));
    }

    std::string answer(const std::string& head, const std::string& body = std::string())
    {
        return test::answerRequest(m_Processor, head, body);
    }

    // The header value goes in unchanged, so a caller adds its own quotes and can leave one out on
    // purpose.
    std::string post(const std::string& soapAction, const std::string& body)
    {
        return answer("POST /calc/action HTTP/1.1\r\nSOAPACTION: " + soapAction + "\r\n\r\n", body);
    }

    static std::string envelope(const std::string& ns, const std::string& action, const std::string& arguments)
    {
        return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:" +
               action + " xmlns:u=\"" + ns + "\">" + arguments + "</u:" + action + "></s:Body></s:Envelope>";
    }

    // Gives the text inside the errorCode element. If that element or the XML content type is
    // missing, it gives the first 40 characters of the answer, so a failed comparison shows the
    // status line.
    static std::string errorCode(const std::string& text)
    {
        size_t start = text.find("<errorCode>");
        if (start == std::string::npos || text.find("Content-Type: text/xml") == std::string::npos) {
            return "no fault: " + text.substr(0, 40);
        }
        start += 11;
        return text.substr(start, text.find('<', start) - start);
    }

    // Declared before the processor and so destroyed after it, because the registered handler was
    // given a pointer to this service.
    Service m_Service;
    http::RequestProcessor m_Processor;
};

TEST_F(ServiceHandlerTest, ActionCallsAndTheirAnswers)
{
    const std::string v1 = "urn:schemas-upnp-org:service:Calc:1";
    // The call uses version 1 against the version 3 service; the answer must repeat the caller's
    // version in its namespace.
    std::string ok = post("\"" + v1 + "#Add\"", envelope(v1, "Add", "<B>5</B><A>37</A>"));
    EXPECT_EQ(0u, ok.find("HTTP/1.1 200 OK\r\nContent-Length: "));
    EXPECT_NE(std::string::npos, ok.find("Content-Type: text/xml; charset=\"utf-8\"\r\nExt:\r\n\r\n"));
    EXPECT_NE(std::string::npos,
              ok.find("  <u:AddResponse xmlns:u=\"" + v1 + "\">\n   <Sum>42</Sum>\n  </u:AddResponse>\n </s:Body>"));
    // Unquoted SOAPACTION, the own version, an empty argument element.
    EXPECT_NE(std::string::npos,
              post(std::string(TYPE3) + "#Add", envelope(TYPE3, "Add", "<A>1</A><B>0</B><X>9</X>")).find("<Sum>1</Sum>"));
    // An argument that is present but empty is refused as a bad number, while the unknown X in the
    // call above is ignored.
    EXPECT_EQ("600", errorCode(post(std::string(TYPE3) + "#Add", envelope(TYPE3, "Add", "<A>1</A><B/>"))));
    EXPECT_NE(std::string::npos,
              post(std::string(TYPE3) + "#Nothing", envelope(TYPE3, "Nothing", ""))
                  .find("<u:NothingResponse xmlns:u=\"" + std::string(TYPE3) + "\">\n  </u:NothingResponse>"));

    // The first five rows fail on the header: an unclosed quote, version 4 above the offered 3, no
    // version, no hash sign, and an action name in the wrong case. Then come a body whose
    // namespace disagrees with the header, a body that is not XML, a number with trailing text,
    // and two actions that throw.
    const struct { std::string soapAction; std::string body; std::string code; } faults[] = {
        {"\"" + v1 + "#Add", envelope(v1, "Add", "<A>1</A><B>2</B>"), "401"},
        {"urn:schemas-upnp-org:service:Calc:4#Add", envelope(v1, "Add", ""), "401"},
        {"urn:schemas-upnp-org:service:Calc#Add", envelope(v1, "Add", ""), "401"},
        {v1 + "Add", envelope(v1, "Add", ""), "401"},
        {v1 + "#add", envelope(v1, "add", ""), "401"},
        {v1 + "#Add", envelope(TYPE3, "Add", "<A>1</A><B>2</B>"), "402"},
        {v1 + "#Add", "not xml", "402"},
        {v1 + "#Add", envelope(v1, "Add", "<A>1x</A><B>2</B>"), "600"},
        {v1 + "#Break", envelope(v1, "Break", ""), "501"},
        {v1 + "#ThrowInt", envelope(v1, "ThrowInt", ""), "501"},
    };
    for (const auto& f : faults) {
        std::string text = post(f.soapAction, f.body);
        EXPECT_EQ(f.code, errorCode(text)) << f.soapAction << " " << f.body;
        // Each of these SOAP errors, whatever its code, is carried by HTTP status 500.
        EXPECT_EQ(0u, text.find("HTTP/1.1 500 Server Error\r\n")) << f.soapAction;
        if (f.code == "401") {
            EXPECT_NE(std::string::npos, text.find("<errorDescription>Invalid action</errorDescription>")) << text;
        }
    }
}

TEST_F(ServiceHandlerTest, RoutingIsExactAndDescriptionIsServed)
{
    for (const std::string method : {"GET", "POST"}) {
        std::string text = answer(method + " /calc/info HTTP/1.1\r\n\r\n");
        EXPECT_EQ(0u, text.find("HTTP/1.1 200 OK\r\n"));
        EXPECT_NE(std::string::npos, text.find("\r\n\r\n" + m_Service.getDescription()));
    }
    // A near match is not enough: a trailing slash, other letter case or a deeper path gets 501,
    // and so does the event path that the service element announces.
    for (const std::string path : {"/calc/info/", "/CALC/info", "/calc", "/calc/event", "/calc/action/x"}) {
        EXPECT_EQ(0u, answer("GET " + path + " HTTP/1.1\r\n\r\n").find("HTTP/1.1 501 Not implemented")) << path;
    }
    // A known path used wrongly gets 400 instead: here the wrong method, then a POST with neither
    // SOAPACTION nor body.
    EXPECT_EQ(0u, answer("GET /calc/action HTTP/1.1\r\n\r\n").find("HTTP/1.1 400 Bad Request"));
    EXPECT_EQ(0u, answer("POST /calc/action HTTP/1.1\r\n\r\n").find("HTTP/1.1 400 Bad Request"));
    ServiceHandler handler(&m_Service, "/calc");
    EXPECT_EQ("   <service>\n    <serviceType>urn:schemas-upnp-org:service:Calc:3</serviceType>\n"
              "    <serviceId>urn:upnp-org:serviceId:Calc</serviceId>\n    <SCPDURL>/calc/info</SCPDURL>\n"
              "    <controlURL>/calc/action</controlURL>\n    <eventSubURL>/calc/event</eventSubURL>\n   </service>\n",
              handler.getServiceElement());
}

// Our own control point calls the action through the HTTP server.
TEST_F(ServiceHandlerTest, ServiceProxyCallsTheActionOverHttp)
{
    uint16_t port = test::freeLoopbackPort();
    http::Server server;
    server.addRequestHandler(new ServiceHandler(&m_Service, "/calc"));
    server.addInterface(NetworkAddress("127.0.0.1:" + std::to_string(port)));
    server.start();
    // Waits until the port accepts connections, so the proxy's first call is not refused; EXPECT
    // lets a failed test still reach the stop calls.
    EXPECT_TRUE(test::waitUntilListening(port));
    http::Client client;
    client.start();
    const std::string control = "http://127.0.0.1:" + std::to_string(port) + "/calc/action";
    {
        ServiceProxy proxy(client, "urn:schemas-upnp-org:service:Calc:1", URL(control));
        Invocation add(*m_Service.findFunction("Add"));
        add.getByName("A") = "40";
        add.getByName("B") = "2";
        proxy.invoke(add);
        EXPECT_EQ("42", add.getByName("Sum"));
        // The service has no such action, so the request can be built locally, but the refusal
        // comes from the server and must arrive as a Fault.
        NullFunction missing("Missing");
        Invocation unknown(missing);
        try {
            proxy.invoke(unknown);
            ADD_FAILURE() << "an unknown action is refused";
        } catch (const Fault& fault) {
            EXPECT_EQ(401, fault.getErrorCode());
            EXPECT_STREQ("Invalid action", fault.what());
        }
    }
    client.stop();
    server.stop();
}

TEST(FaultInstanceTest, DescriptionIsEscapedAndHttp09HasNoHead)
{
    EXPECT_NE(std::string::npos,
              FaultInstance::writeFault("HTTP/1.1", 718, "a<b").find("<errorDescription>a&lt;b</errorDescription>"));
    // HTTP/0.9 answers have no status line or headers, so the XML must begin at position 0.
    EXPECT_EQ(0u, FaultInstance::writeFault("HTTP/0.9", -5, "x").find("<?xml"));
    EXPECT_NE(std::string::npos, FaultInstance::writeFault("HTTP/0.9", -5, "x").find("<errorCode>-5</errorCode>"));
}

}
}}}}
