// Feeds arbitrary bytes to the service description parser and writes the
// service it returns as a description again.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "lib/media/upnp/soap/Function.h"
#include "lib/media/upnp/soap/Service.h"
#include "lib/media/upnp/soap/ServiceParser.h"

using namespace qrn::media::upnp::soap;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NullFunctionFactory factory;
    ServiceParser parser("urn:schemas-upnp-org:service:RenderingControl:1", "urn:upnp-org:serviceId:RenderingControl",
                         &factory);
    std::unique_ptr<Service> service(parser.parse(qrn::common::types::BufferDescriptor<const char>(
        reinterpret_cast<const char*>(data), static_cast<uint32_t>(size))));
    service->getDescription();
    return 0;
}
