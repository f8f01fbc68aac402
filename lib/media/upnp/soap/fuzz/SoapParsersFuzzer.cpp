// Feeds arbitrary bytes to the SOAP answer reader (as the body of a Browse
// answer) and to the service description parser.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/media/upnp/soap/Fault.h"
#include "lib/media/upnp/soap/Function.h"
#include "lib/media/upnp/soap/Invocation.h"
#include "lib/media/upnp/soap/InvocationJob.h"
#include "lib/media/upnp/soap/Service.h"
#include "lib/media/upnp/soap/ServiceParser.h"
#include "lib/media/upnp/soap/Variable.h"

using namespace qrn::media::upnp::soap;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Copied with its length, so zero bytes inside the input survive; both parsers below then read
    // the same text.
    std::string body(reinterpret_cast<const char*>(data), size);
    static const char kType[] = "urn:schemas-upnp-org:service:ContentDirectory:1";
    static Variable text("A_ARG_TYPE_Result", "string", false);
    // Built on the first input and kept for later ones; each run makes only a fresh Invocation on
    // it.
    static NullFunction* browse = [] {
        auto* f = new NullFunction("Browse");
        f->addArgument("ObjectID", &text, Function::In)->addArgument("Result", &text, Function::Out);
        f->addArgument("NumberReturned", &text, Function::Out);
        return f;
    }();
    Invocation invocation(*browse);
    try {
        // A Fault is an ordinary outcome for arbitrary bytes, so it is swallowed and the
        // description parser still gets its turn. An exception of another type would end the run.
        InvocationJob::readResponse(body, kType, invocation);
    } catch (const Fault&) {
    }

    // Declared before the parser, which receives only its address, and so destroyed after it.
    NullFunctionFactory factory;
    ServiceParser parser(kType, "urn:upnp-org:serviceId:ContentDirectory", &factory);
    std::unique_ptr<Service> service(parser.parse(
        qrn::common::types::BufferDescriptor<const char>(body.data(), static_cast<uint32_t>(body.size()))));
    service->getDescription();
    return 0;
}
