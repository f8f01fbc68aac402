// libFuzzer target for the server's request reader: the request head is
// parsed once whole and once in pieces whose size the first byte picks (both
// must agree), then answered through the processor with a fixed-body handler
// so that the range and persistence rules run on the fuzzed headers.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "lib/media/upnp/http/Request.h"
#include "lib/media/upnp/http/RequestProcessor.h"
#include "lib/media/upnp/http/StringInstance.h"

using qrn::media::upnp::ConstCharView;
using namespace qrn::media::upnp::http;

namespace {

class EveryPath : public RequestHandler {
public:
    RequestInstance* handleRequest(std::unique_ptr<Request>& request) override
    {
        if (request->getMethod() == "PUT") {
            return nullptr;
        }
        return new StringInstance(*request, "text/plain", std::string(300, 'x'));
    }
};

std::string parse(Request& request, const char* data, size_t size, size_t piece)
{
    size_t pos = 0;
    while (pos < size) {
        size_t n = piece < size - pos ? piece : size - pos;
        ConstCharView view(data + pos, static_cast<uint32_t>(n));
        bool done = request.parse(view);
        pos += n - view.getSize();
        if (done) {
            break;
        }
    }
    return request.getMethod() + "|" + request.getPath() + "|" + request.getVersion() + "|" +
           std::to_string(request.getContentLength()) + (request.isChunked() ? "c" : "") +
           (request.isMalformed() ? "m" : "") + request.getLimitStatus() + "|" + std::to_string(pos);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size == 0) {
        return 0;
    }
    size_t piece = 1 + bytes[0] % 16;
    const char* data = reinterpret_cast<const char*>(bytes) + 1;
    --size;
    std::unique_ptr<Request> whole(new Request);
    Request split;
    if (parse(*whole, data, size, size == 0 ? 1 : size) != parse(split, data, size, piece)) {
        abort();
    }
    static RequestProcessor processor;
    static bool ready = false;
    if (!ready) {
        processor.addRequestHandler(new EveryPath);
        ready = true;
    }
    std::unique_ptr<RequestInstance> instance(processor.createInstance(whole));
    instance->handleEnd();
    instance->isKeepAlive();
    size_t total = 0;
    for (ConstCharView v = instance->getResponseData(); !v.isEmpty(); v = instance->getResponseData()) {
        total += v.getSize();
        if (total > 4096) {
            abort();
        }
    }
    return 0;
}
