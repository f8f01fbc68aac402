// upnpctl: runs actions of a UPnP device's AV services through the stack's
// client stubs, from the device description at LOCATION.
//
//   upnpctl browse LOCATION OBJECTID [FROM [COUNT]]
//       Browse(BrowseDirectChildren, "*", FROM (0), COUNT (100; 0 for all),
//       no sort), asked for in windows of at most 100 children, smaller when
//       an answer exceeds the SOAP client's limit; one child a line: id,
//       class, title, first resource URL, tab-separated.
//   upnpctl invoke LOCATION SERVICE ACTION [NAME=VALUE]... [--raw NAME]
//       any action; prints the out-arguments as NAME=VALUE lines, or with
//       --raw the one named value as it came.
//   upnpctl scpd LOCATION SERVICE
//       reads the service's description with the stack's parser and prints
//       it as the stack writes descriptions.
//
// SERVICE is a short name (ContentDirectory) or a full service type URN.
// A UPnP error the server answered with prints its code and description on
// standard error and exits with status 1; any other failure, also an
// exchange that failed on this side (no answer, an answer past the local
// limit, empty or not SOAP, a malformed status line or length), prints what
// went wrong and exits with status 2.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/media/upnp/NetworkAddress.h"
#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/URL.h"
#include "lib/media/upnp/http/Client.h"
#include "lib/media/upnp/mediaserver/AVTransport3Invoker.h"
#include "lib/media/upnp/mediaserver/ConnectionManager3Invoker.h"
#include "lib/media/upnp/mediaserver/ContentDirectory4Invoker.h"
#include "lib/media/upnp/mediaserver/RenderingControl3Invoker.h"
#include "lib/media/upnp/soap/Fault.h"
#include "lib/media/upnp/soap/Service.h"
#include "lib/media/upnp/soap/ServiceParser.h"
#include "lib/media/upnp/ssdp/RemoteDevice.h"
#include "lib/media/upnp/ssdp/ServiceDescription.h"
#include "tools/upnpctl/DidlReader.h"
#include "tools/upnpctl/FieldEscape.h"
#include "tools/upnpctl/HttpFetch.h"
#include "tools/common/Help.h"

using namespace qrn::media::upnp;
using namespace qrn::tools::upnpctl;

namespace {

const size_t kDescriptionLimit = 256 * 1024;
// Children asked for in one Browse: about 80 KiB of minidlna's DIDL-Lite,
// well below the SOAP client's limit of 256 KiB.
const uint32_t kBrowseWindow = 100;
const std::string kServicePrefix = "urn:schemas-upnp-org:service:";

// A failure that is not a UPnP error: exit status 2.
struct ToolError {
    std::string message;
};

void usage(FILE* out = stderr)
{
    fprintf(out, "usage: upnpctl browse LOCATION OBJECTID [FROM [COUNT]]\n"
                    "       upnpctl invoke LOCATION SERVICE ACTION [NAME=VALUE]... [--raw NAME]\n"
                    "       upnpctl scpd LOCATION SERVICE\n");
}

uint32_t parseCount(const char* text)
{
    uint32_t value = 0;
    if (!parseUnsigned(text, value, 10)) {
        throw ToolError{std::string("not a number: ") + text};
    }
    return value;
}

// The device description at LOCATION, read into a record of its own.
std::unique_ptr<ssdp::RemoteDevice> loadDevice(http::Client& client, const std::string& location)
{
    URL url(location);
    NetworkAddress address;
    if (url.getScheme() != "http" || !address.parse(url.getAuthority())) {
        throw ToolError{"LOCATION must be http://A.B.C.D:PORT/...: " + location};
    }
    std::string body, error;
    if (!fetchDocument(client, url, kDescriptionLimit, body, error)) {
        throw ToolError{"cannot fetch " + location + ": " + error};
    }
    std::unique_ptr<ssdp::RemoteDevice> device(new ssdp::RemoteDevice(1, 1800000, location, 0));
    if (!device->loadDescription(ConstCharView(body.data(), static_cast<uint32_t>(body.size())))) {
        throw ToolError{"not a usable device description: " + location};
    }
    return device;
}

ssdp::ServiceDescription* findIn(ssdp::RemoteDevice& device, const std::string& type)
{
    if (ssdp::ServiceDescription* found = device.findService(type)) {
        return found;
    }
    for (uint32_t i = 0; i < device.getEmbeddedDeviceCount(); ++i) {
        if (ssdp::ServiceDescription* found = findIn(*device.getEmbeddedDevice(i), type)) {
            return found;
        }
    }
    return nullptr;
}

// The service entry for a short name or a URN (any version from the one
// asked, 1 for a short name).
ssdp::ServiceDescription findService(ssdp::RemoteDevice& device, const std::string& service)
{
    std::string type = service.find(':') == std::string::npos ? kServicePrefix + service + ":1" : service;
    std::unique_ptr<ssdp::ServiceDescription> found(findIn(device, type));
    if (!found) {
        throw ToolError{"the device has no service " + type};
    }
    return *found;
}

// The short name in a service type: "AVTransport" of "urn:...:service:AVTransport:1".
std::string shortNameOf(const std::string& type)
{
    if (type.compare(0, kServicePrefix.size(), kServicePrefix) != 0) {
        return std::string();
    }
    std::string rest = type.substr(kServicePrefix.size());
    return rest.substr(0, rest.find(':'));
}

std::unique_ptr<mediaserver::InvokerCore> makeInvoker(http::Client& client, const ssdp::ServiceDescription& entry)
{
    const std::string name = shortNameOf(entry.serviceType);
    using namespace mediaserver;
    const StubTable* table = name == "ContentDirectory"    ? &ContentDirectory4Invoker::table()
                           : name == "ConnectionManager" ? &ConnectionManager3Invoker::table()
                           : name == "AVTransport"       ? &AVTransport3Invoker::table()
                           : name == "RenderingControl"  ? &RenderingControl3Invoker::table()
                                                          : nullptr;
    if (table == nullptr) {
        throw ToolError{"no client stub for " + entry.serviceType};
    }
    return std::unique_ptr<InvokerCore>(new InvokerCore(client, entry.serviceType, entry.controlURL, *table));
}

// An answer of the SOAP client's own making for a body past its limit.
bool isPastLocalLimit(const soap::Fault& fault)
{
    return !fault.isFromPeer() && fault.getErrorCode() == soap::Fault::OUT_OF_MEMORY.code;
}

// Whether a folder has children after a window that started at `from`: the
// window was not empty, and the folder's count says so, or (for a server that
// does not count, TotalMatches 0) the window was full.
bool hasMoreChildren(uint32_t from, uint32_t returned, uint32_t wanted, uint32_t total)
{
    if (returned == 0 || returned > UINT32_MAX - from) {
        return false;
    }
    return total != 0 ? from + returned < total : returned >= wanted;
}

int browse(http::Client& client, int argc, char** argv)
{
    if (argc < 4 || argc > 6) {
        usage();
        return 2;
    }
    auto device = loadDevice(client, argv[2]);
    ssdp::ServiceDescription entry = findService(*device, "ContentDirectory");
    mediaserver::ContentDirectory4Invoker cds(client, entry.serviceType, entry.controlURL);
    uint32_t from = argc > 4 ? parseCount(argv[4]) : 0;
    uint32_t count = argc > 5 ? parseCount(argv[5]) : 100;
    uint32_t window = kBrowseWindow;
    uint32_t listed = 0;
    for (;;) {
        uint32_t wanted = count == 0 ? window : std::min(window, count - listed);
        std::string result;
        uint32_t returned = 0, total = 0, update = 0;
        try {
            cds.Browse(argv[3], "BrowseDirectChildren", "*", from, wanted, "", result, returned, total, update);
        } catch (const soap::Fault& fault) {
            if (isPastLocalLimit(fault) && wanted > 1) {
                window = wanted / 2;
                continue;
            }
            throw;
        }
        for (const DidlObject& object : readDidl(result)) {
            printf("%s\t%s\t%s\t%s\n", escapeField(object.id).c_str(), escapeField(object.upnpClass).c_str(),
                   escapeField(object.title).c_str(), escapeField(object.resource).c_str());
        }
        if (!hasMoreChildren(from, returned, wanted, total) || (count != 0 && returned >= count - listed)) {
            return 0;
        }
        from += returned;
        listed += returned;
    }
}

// Names the stub's tables do not know are the user's mistake, not the peer's.
void checkArguments(const mediaserver::InvokerCore& invoker, const std::string& action,
                    const std::map<std::string, std::string>& in)
{
    for (const soap::Function* function : invoker.getActions()) {
        if (function->getName() != action) {
            continue;
        }
        for (const auto& argument : in) {
            bool known = false;
            for (const auto& a : function->getArguments()) {
                known = known || (a.name == argument.first && a.direction == soap::Function::In);
            }
            if (!known) {
                throw ToolError{action + " has no in-argument " + argument.first};
            }
        }
        return;
    }
    throw ToolError{"the service has no action " + action};
}

int invoke(http::Client& client, int argc, char** argv)
{
    if (argc < 5) {
        usage();
        return 2;
    }
    std::map<std::string, std::string> in;
    std::string raw;
    bool wantRaw = false;
    for (int i = 5; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--raw" && i + 1 < argc) {
            raw = argv[++i];
            wantRaw = true;
            continue;
        }
        size_t eq = arg.find('=');
        if (eq == std::string::npos) {
            usage();
            return 2;
        }
        in[arg.substr(0, eq)] = arg.substr(eq + 1);
    }
    auto device = loadDevice(client, argv[2]);
    auto invoker = makeInvoker(client, findService(*device, argv[3]));
    checkArguments(*invoker, argv[4], in);
    auto out = invoker->invokeByName(argv[4], in);
    for (const auto& argument : out) {
        if (!wantRaw) {
            printf("%s=%s\n", argument.first.c_str(), escapeField(argument.second).c_str());
        } else if (argument.first == raw) {
            fwrite(argument.second.data(), 1, argument.second.size(), stdout);
            return 0;
        }
    }
    if (wantRaw) {
        throw ToolError{"the action has no out-argument " + raw};
    }
    return 0;
}

int scpd(http::Client& client, int argc, char** argv)
{
    if (argc != 4) {
        usage();
        return 2;
    }
    auto device = loadDevice(client, argv[2]);
    ssdp::ServiceDescription entry = findService(*device, argv[3]);
    std::string body, error;
    if (!fetchDocument(client, entry.SCPDURL, kDescriptionLimit, body, error)) {
        throw ToolError{"cannot fetch " + entry.SCPDURL.toString() + ": " + error};
    }
    soap::NullFunctionFactory factory;
    soap::ServiceParser parser(entry.serviceType, entry.serviceId, &factory);
    std::unique_ptr<soap::Service> service(
        parser.parse(ConstCharView(body.data(), static_cast<uint32_t>(body.size()))));
    fputs(service->getDescription().c_str(), stdout);
    return 0;
}

int run(http::Client& client, int argc, char** argv)
{
    std::string command = argv[1];
    if (command == "browse") {
        return browse(client, argc, argv);
    }
    if (command == "invoke") {
        return invoke(client, argc, argv);
    }
    if (command == "scpd") {
        return scpd(client, argc, argv);
    }
    usage();
    return 2;
}

}

int main(int argc, char** argv)
{
    if (qrn::tools::asksForHelp(argc, argv)) {
        usage(stdout);
        return 0;
    }
    if (argc < 3) {
        usage();
        return 2;
    }
    http::Client client;
    client.start();
    int status = 2;
    try {
        status = run(client, argc, argv);
    } catch (const soap::Fault& fault) {
        if (fault.isFromPeer()) {
            fprintf(stderr, "UPnP error %d: %s\n", fault.getErrorCode(), fault.what());
            status = 1;
        } else if (!fault.getCause().empty()) {
            fprintf(stderr, "upnpctl: %s\n", fault.getCause().c_str());
        } else {
            // Made on this side, such as an out-argument that does not read as
            // its type.
            fprintf(stderr, "upnpctl: unusable answer: %s (%d)\n", fault.what(), fault.getErrorCode());
        }
    } catch (const ToolError& error) {
        fprintf(stderr, "upnpctl: %s\n", error.message.c_str());
    } catch (const std::exception& e) {
        fprintf(stderr, "upnpctl: %s\n", e.what());
    }
    client.stop();
    return status;
}
