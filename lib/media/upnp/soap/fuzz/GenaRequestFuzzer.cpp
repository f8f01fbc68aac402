// Feeds arbitrary bytes as one HTTP request (head and body) to the eventing
// side of the stack: a service handler with a notifier on /avt and an
// Observer's NOTIFY handler on /callback/ with one subscription (id 1) whose
// SID is known. Exercises the SUBSCRIBE, renewal, UNSUBSCRIBE and NOTIFY
// header handling (Callback lists, SID, NT, TIMEOUT, SEQ) and the property
// set reader. The request comes from 10.0.0.7.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/system/Thread.h"
#include "lib/media/upnp/http/Job.h"
#include "lib/media/upnp/http/JobHandler.h"
#include "lib/media/upnp/http/Request.h"
#include "lib/media/upnp/http/RequestProcessor.h"
#include "lib/media/upnp/http/Response.h"
#include "lib/media/upnp/soap/Notifier.h"
#include "lib/media/upnp/soap/Observer.h"
#include "lib/media/upnp/soap/Service.h"
#include "lib/media/upnp/soap/ServiceHandler.h"

using namespace qrn::media::upnp;

namespace {

const char SID[] = "uuid:6a1f0c2e-0000-4000-8000-00000000abcd";

// Answers every job at once with 200 and the SID above.
class GrantingClient : public http::JobHandler {
public:
    uint32_t postNewJob(http::Job* job) override
    {
        std::unique_ptr<http::Job> owned(job);
        std::string head = std::string("HTTP/1.1 200 OK\r\nSID: ") + SID + "\r\nTIMEOUT: Second-1800\r\n\r\n";
        ConstCharView view(head.data(), static_cast<uint32_t>(head.size()));
        http::Response response;
        response.consume(view);
        owned->handleResponse(response);
        owned->handleEnd();
        return ++m_Id;
    }
    void cancelJob(uint32_t) override {}

private:
    uint32_t m_Id = 0;
};

class NullListener : public soap::Observer::Listener {
public:
    void eventReceived(uint32_t, const std::string&, const std::string&) override {}
};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static GrantingClient client;
    static soap::Service service("urn:schemas-upnp-org:service:AVTransport:3", "urn:upnp-org:serviceId:AVTransport");
    // Subscribed once, for the whole run: its thread sends the SUBSCRIBE,
    // which the client grants at once.
    static soap::Observer& observer = *[] {
        soap::Observer* made = new soap::Observer(&client, "/callback/");
        made->start();
        uint32_t id = made->addNewListener(URL("http://10.0.0.7:49152/event"), NetworkAddress("10.0.0.1:49101"),
                                           new NullListener);
        std::string probe = "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property><A/>"
                            "</e:property></e:propertyset>";
        while (!made->dispatchEvent(id, 0, SID, ConstCharView(probe.data(), static_cast<uint32_t>(probe.size())))) {
            qrn::common::system::Thread::sleep(1);
        }
        return made;
    }();
    soap::Notifier notifier(&client);
    http::RequestProcessor processor;
    soap::ServiceHandler* handler = new soap::ServiceHandler(&service, "/avt");
    handler->setNotifier(&notifier);
    processor.addRequestHandler(handler);
    processor.addRequestHandler(observer.createHandler());

    std::unique_ptr<http::Request> request(new http::Request);
    ConstCharView view(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
    if (!request->parse(view)) {
        return 0;
    }
    request->setPeerAddress("10.0.0.7");
    std::unique_ptr<http::RequestInstance> instance(processor.createInstance(request));
    instance->handleData(view);
    instance->handleEnd();
    for (ConstCharView piece = instance->getResponseData(); !piece.isEmpty(); piece = instance->getResponseData()) {
    }
    return 0;
}
