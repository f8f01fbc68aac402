// Feeds arbitrary bytes to the SOAP answer reader as the body of a Browse
// answer: action responses, faults with or without a UPnPError, anything.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/media/upnp/soap/Fault.h"
#include "lib/media/upnp/soap/Function.h"
#include "lib/media/upnp/soap/Invocation.h"
#include "lib/media/upnp/soap/InvocationJob.h"
#include "lib/media/upnp/soap/Variable.h"

using namespace qrn::media::upnp::soap;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Variable text("A_ARG_TYPE_Result", "string", false);
    static NullFunction* browse = [] {
        auto* f = new NullFunction("Browse");
        f->addArgument("ObjectID", &text, Function::In)->addArgument("Result", &text, Function::Out);
        f->addArgument("NumberReturned", &text, Function::Out);
        return f;
    }();
    Invocation invocation(*browse);
    try {
        InvocationJob::readResponse(std::string(reinterpret_cast<const char*>(data), size),
                                    "urn:schemas-upnp-org:service:ContentDirectory:1", invocation);
    } catch (const Fault&) {
    }
    return 0;
}
