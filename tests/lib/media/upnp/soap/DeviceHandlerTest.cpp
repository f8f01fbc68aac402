// The device handler: the device description (order of the properties,
// escaping, the service list), exact routing between the description and
// the services, HEAD and ranges on the description, and the SSDP announcer
// it makes per interface.
#include "lib/media/upnp/soap/DeviceHandler.h"

#include <gtest/gtest.h>

#include "lib/media/upnp/http/Request.h"
#include "lib/media/upnp/http/RequestProcessor.h"
#include "lib/media/upnp/soap/Function.h"
#include "lib/media/upnp/soap/Service.h"
#include "lib/media/upnp/ssdp/Device.h"

namespace qrn { namespace media { namespace upnp { namespace soap {
namespace {

// Serves as the device type in each test, so the deviceType element and the SSDP target can be
// compared with the same constant.
const char kRenderer[] = "urn:schemas-upnp-org:device:MediaRenderer:3";
// The fixed opening of a description. It stops right after the device tag, so each expected text
// goes on with the first property at two spaces of indent.
const char kHead[] = "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n <specVersion>\n"
                     "  <major>2</major>\n  <minor>0</minor>\n </specVersion>\n <device>\n";

// EXPECT_TRUE records a parse failure but does not stop, so the request comes back even when the
// head was refused.
std::unique_ptr<http::Request> parseRequest(const std::string& head)
{
    std::unique_ptr<http::Request> request(new http::Request);
    ConstCharView view(head.data(), static_cast<uint32_t>(head.size()));
    EXPECT_TRUE(request->parse(view));
    return request;
}

// The whole answer of the instance, head and body.
std::string readAll(http::RequestInstance& instance)
{
    // The end of the request has to be signalled before the answer is read. No body is handed
    // over, so this suits requests made of a head alone.
    instance.handleEnd();
    std::string text;
    // The answer may come in several pieces, and an empty one marks its end.
    for (ConstCharView piece = instance.getResponseData(); !piece.isEmpty(); piece = instance.getResponseData()) {
        text.append(piece.getData(), piece.getSize());
    }
    return text;
}

TEST(DeviceHandlerTest, FreshDescriptionHasTheDefaultPropertiesInOrder)
{
    Uuid udn;
    // The UUID goes in with lower-case hex digits and is expected in upper case in the UDN
    // element.
    ASSERT_TRUE(udn.parse("0a1b2c3d-4e5f-1000-8000-00aabbccddee"));
    DeviceHandler handler(udn, kRenderer, "/info");
    // With no service added, the serviceList element is left out altogether rather than written
    // empty.
    EXPECT_EQ(std::string(kHead) + "  <deviceType>" + kRenderer + "</deviceType>\n"
                  + "  <friendlyName>UPnP Device</friendlyName>\n  <manufacturer>Quarnel</manufacturer>\n"
                    "  <modelName>UPnP Device</modelName>\n"
                    "  <UDN>uuid:0A1B2C3D-4E5F-1000-8000-00AABBCCDDEE</UDN>\n </device>\n</root>\n",
              handler.getDescription());
}

TEST(DeviceHandlerTest, PropertiesAndServicesTakeTheirPlaces)
{
    // The service handlers keep pointers to these services, so they are declared before the device
    // handler and destroyed after it.
    Service avt("urn:schemas-upnp-org:service:AVTransport:3", "urn:upnp-org:serviceId:AVTransport");
    Service cm("urn:schemas-upnp-org:service:ConnectionManager:3", "urn:upnp-org:serviceId:ConnectionManager");
    // The number fills the last group of the UUID: 0x42 gives
    // 00000000-0000-1000-8000-000000000042.
    DeviceHandler handler(Uuid(0x42), kRenderer, "/info");
    // The calls are deliberately out of output order. The second friendlyName replaces the first,
    // the unknown name Zeta lands ahead of deviceType, and presentationURL follows the service
    // list although it is set before UPC.
    handler.setProperty("friendlyName", "first")
        ->setProperty("friendlyName", "Kitchen & <Hall>")
        ->setProperty("serialNumber", "7")
        ->setProperty("presentationURL", "/")
        ->setProperty("Zeta", "z")
        ->setProperty("UPC", "123");
    handler.addService(new ServiceHandler(&avt, "/avt"))->addService(new ServiceHandler(&cm, "/cm"));
    // The service elements come from separate handlers built with the same arguments, so this
    // checks their place and order, not their content.
    EXPECT_EQ(std::string(kHead) + "  <Zeta>z</Zeta>\n  <deviceType>" + kRenderer + "</deviceType>\n"
                  + "  <friendlyName>Kitchen &amp; &lt;Hall&gt;</friendlyName>\n"
                    "  <manufacturer>Quarnel</manufacturer>\n  <modelName>UPnP Device</modelName>\n"
                    "  <serialNumber>7</serialNumber>\n"
                    "  <UDN>uuid:00000000-0000-1000-8000-000000000042</UDN>\n  <UPC>123</UPC>\n"
                    "  <serviceList>\n"
                  + ServiceHandler(&avt, "/avt").getServiceElement() + ServiceHandler(&cm, "/cm").getServiceElement()
                  + "  </serviceList>\n  <presentationURL>/</presentationURL>\n </device>\n</root>\n",
              handler.getDescription());
}

// Puts one device with one service behind a processor, so a request can be sent through the full
// routing or straight to the device handler. Members are destroyed in reverse order, which keeps
// m_Service alive until the processor is gone.
class DeviceRoutingTest : public ::testing::Test {
protected:
    DeviceRoutingTest() : m_Service("urn:schemas-upnp-org:service:Probe:1", "urn:upnp-org:serviceId:Probe")
    {
        m_Service.addNewFunction(new NullFunction("Nothing"));
        m_Handler = new DeviceHandler(Uuid(7), kRenderer, "/info");
        m_Handler->addService(new ServiceHandler(&m_Service, "/probe"));
        m_Processor.addRequestHandler(m_Handler);
    }
    std::string answer(const std::string& head)
    {
        std::unique_ptr<http::Request> request = parseRequest(head);
        // createInstance takes the pointer by reference, so it can take the request over or leave
        // it in place.
        std::unique_ptr<http::RequestInstance> instance(m_Processor.createInstance(request));
        return readAll(*instance);
    }

    Service m_Service;
    DeviceHandler* m_Handler;
    http::RequestProcessor m_Processor;
};

TEST_F(DeviceRoutingTest, DescriptionAndServicesByExactPath)
{
    const std::string description = m_Handler->getDescription();
    const std::string length = "Content-Length: " + std::to_string(description.size()) + "\r\n";
    for (const std::string method : {"GET", "POST"}) {
        std::string text = answer(method + " /info HTTP/1.1\r\n\r\n");
        EXPECT_EQ(0u, text.find("HTTP/1.1 200 OK\r\n")) << method;
        EXPECT_NE(std::string::npos, text.find("Content-Type: text/xml\r\n")) << text;
        EXPECT_NE(std::string::npos, text.find(length)) << text;
        // The body must be exactly the tail of the answer: the blank line's position plus its 4
        // characters equals the total size less the description. If nothing is found, npos + 4
        // wraps to 3 and the comparison fails.
        EXPECT_EQ(text.size() - description.size(), text.find("\r\n\r\n" + description) + 4) << text;
    }
    // HEAD announces what a GET would send, and sends no body.
    std::string head = answer("HEAD /info HTTP/1.1\r\n\r\n");
    EXPECT_NE(std::string::npos, head.find(length)) << head;
    EXPECT_EQ(head.size(), head.find("\r\n\r\n") + 4);
    // Both ends of a byte range are inclusive, so 0-4 asks for five bytes, the last five of the
    // answer.
    std::string range = answer("GET /info HTTP/1.1\r\nRange: bytes=0-4\r\n\r\n");
    EXPECT_EQ(0u, range.find("HTTP/1.1 206 ")) << range;
    EXPECT_EQ("<?xml", range.substr(range.size() - 5));

    EXPECT_NE(std::string::npos, answer("GET /probe/info HTTP/1.1\r\n\r\n").find(m_Service.getDescription()));
    // The path reaches the service, but only the function Nothing is registered, so the unknown
    // name Missing yields UPnP error 401 instead of the processor's 501.
    EXPECT_NE(std::string::npos, answer("POST /probe/action HTTP/1.1\r\nSOAPACTION: \"urn:schemas-upnp-org:service:"
                                        "Probe:1#Missing\"\r\n\r\n")
                                     .find("<errorCode>401</errorCode>"));
    // Paths are compared as written: a trailing slash, other case, a query or a bare service
    // prefix does not match, and dot segments are not resolved, so /../info is not taken as /info.
    for (const std::string path : {"/info/", "/INFO", "/info?x", "/", "/probe", "/../info", "/probe/info/../info"}) {
        std::unique_ptr<http::Request> request = parseRequest("GET " + path + " HTTP/1.1\r\n\r\n");
        // A refusal is a null instance with the request left untouched, so the caller can still
        // use it. Through the processor, the same path ends in a 501 answer.
        EXPECT_EQ(nullptr, m_Handler->handleRequest(request)) << path;
        EXPECT_NE(nullptr, request.get()) << "the request stays with the caller: " << path;
        EXPECT_EQ(0u, answer("GET " + path + " HTTP/1.1\r\n\r\n").find("HTTP/1.1 501 ")) << path;
    }
}

TEST(DeviceHandlerTest, SsdpDevicePerInterfaceAnnouncesTheDeviceAndItsServices)
{
    Service avt("urn:schemas-upnp-org:service:AVTransport:3", "urn:upnp-org:serviceId:AVTransport");
    Service rc("urn:schemas-upnp-org:service:RenderingControl:3", "urn:upnp-org:serviceId:RenderingControl");
    DeviceHandler handler(Uuid(0xABC), kRenderer, "/info");
    handler.addService(new ServiceHandler(&avt, "/avt"))->addService(new ServiceHandler(&rc, "/rc"));
    // The handler's type and UDN, not what a property was changed to.
    handler.setProperty("deviceType", "urn:other:device:X:1")->setProperty("UDN", "uuid:other");

    std::unique_ptr<ssdp::Device> device(handler.createSsdpDevice(NetworkAddress("192.168.4.20:49101")));
    EXPECT_EQ("http://192.168.4.20:49101/info", device->getLocation());
    const auto& targets = device->getTargets();
    // Three targets for the device plus one for each of the two services. ASSERT stops the test
    // here because the lines below index up to 4.
    ASSERT_EQ(5u, targets.size());
    EXPECT_EQ("uuid:00000000-0000-1000-8000-000000000ABC", targets[1].nt);
    EXPECT_EQ(kRenderer, targets[2].nt);
    EXPECT_EQ(avt.getServiceType(), targets[3].nt);
    EXPECT_EQ(rc.getServiceType(), targets[4].nt);

    // A default-constructed address still yields a device, with the text <invalid> in place of
    // host and port.
    std::unique_ptr<ssdp::Device> invalid(handler.createSsdpDevice(NetworkAddress()));
    EXPECT_EQ("http://<invalid>/info", invalid->getLocation());
}

}
}}}}
