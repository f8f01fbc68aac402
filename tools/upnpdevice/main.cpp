// upnpdevice: runs a test UPnP device with the stack's device side (HTTP
// server, device handler with one small service, SSDP announcer per
// interface, GENA publisher of the service's LastChange), so that discovery,
// descriptions, control and events can be checked by hand or by a test with
// real peers (curl, GSSDP, wrk).
//
//   upnpdevice --address A.B.C.D [--address ...] [--port 49101]
//              [--ssdp-port 49102] [--name TEXT] [--node HEX]
//
// It prints "ready <description URL>" for every address once it serves, and
// runs until SIGTERM or SIGINT, when every announcer says byebye. SIGUSR1
// removes the announcer of the first address only (it says byebye there and
// the other addresses keep announcing), and prints "removed <address>".
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/errors/BaseException.h"
#include "lib/media/upnp/NetworkAddress.h"
#include "lib/media/upnp/http/Client.h"
#include "lib/media/upnp/http/Server.h"
#include "lib/media/upnp/soap/DeviceHandler.h"
#include "lib/media/upnp/soap/ServiceHandler.h"
#include "lib/media/upnp/ssdp/Device.h"
#include "lib/media/upnp/ssdp/Manager.h"
#include "tools/common/Help.h"
#include "tools/common/NumberOption.h"
#include "tools/upnpdevice/ProbeService.h"

using namespace qrn::media::upnp;
using qrn::tools::upnpdevice::ProbeService;

namespace {

const char* const kDeviceType = "urn:schemas-upnp-org:device:Basic:1";

struct Options {
    std::vector<std::string> addresses;
    uint32_t port = 49101;
    uint32_t ssdpPort = 49102;
    std::string name = "upnpdevice";
    uint64_t node = 0;
};

void usage(FILE* to)
{
    fprintf(to, "usage: upnpdevice --address A.B.C.D [--address A.B.C.D]... [--port N] [--ssdp-port N] "
                "[--name TEXT] [--node HEX]\n");
}

bool parseOptions(int argc, char** argv, Options& options)
{
    // Every option takes a value: each step reads a name and its value.
    for (int i = 1; i < argc; i += 2) {
        std::string name = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = value != nullptr;
        if (name == "--address") {
            ok = ok && NetworkAddress(std::string(value) + ":1900").isValid();
            if (ok) {
                options.addresses.push_back(value);
            }
        } else if (name == "--port") {
            ok = qrn::tools::parseNumberOption(value, 1, 65535, options.port);
        } else if (name == "--ssdp-port") {
            ok = qrn::tools::parseNumberOption(value, 1, 65535, options.ssdpPort);
        } else if (name == "--name") {
            ok = ok && *value != '\0';
            options.name = ok ? value : "";
        } else if (name == "--node") {
            char* end = nullptr;
            options.node = ok ? strtoull(value, &end, 16) : 0;
            ok = ok && *value != '\0' && *end == '\0' && options.node < (uint64_t(1) << 48);
        } else {
            ok = false;
        }
        if (!ok) {
            fprintf(stderr, "upnpdevice: bad option '%s'\n", name.c_str());
            return false;
        }
    }
    return !options.addresses.empty();
}

// Without --node: the first address and the port, so that one device on one
// address keeps its UDN from run to run.
uint64_t defaultNode(const Options& options)
{
    in_addr host{};
    NetworkAddress(options.addresses[0] + ":1").getInetAddress(host);
    return (uint64_t(options.port) << 32) | ntohl(host.s_addr);
}

void run(const Options& options, const sigset_t& signals)
{
    ProbeService service;
    http::Client client;
    soap::Notifier notifier(&client);
    service.publishWith(&notifier);
    Uuid udn(options.node != 0 ? options.node : defaultNode(options));
    auto* device = new soap::DeviceHandler(udn, kDeviceType, "/info");
    device->setProperty("friendlyName", options.name)->setProperty("modelName", "upnpdevice");
    device->setProperty("presentationURL", "/");
    auto* probe = new soap::ServiceHandler(&service, "/probe");
    probe->setNotifier(&notifier);
    device->addService(probe);

    http::Server server;
    server.addRequestHandler(device);
    ssdp::Manager manager;
    std::vector<uint32_t> announcers;
    for (const auto& address : options.addresses) {
        NetworkAddress http(address + ":" + std::to_string(options.port));
        server.addInterface(http);
        manager.addInterface(NetworkAddress(address + ":" + std::to_string(options.ssdpPort)),
                             NetworkAddress(address + ":1900"), NetworkAddress("239.255.255.250:1900"));
        announcers.push_back(manager.addNewListener(device->createSsdpDevice(http)));
    }
    server.start();
    client.start();
    manager.start();
    notifier.start();
    for (const auto& address : options.addresses) {
        printf("ready http://%s:%u/info\n", address.c_str(), options.port);
    }
    fflush(stdout);

    for (;;) {
        int number = 0;
        sigwait(&signals, &number);
        if (number != SIGUSR1) {
            break;
        }
        if (announcers[0] != 0) {
            manager.removeListener(announcers[0]);
            announcers[0] = 0;
            printf("removed %s\n", options.addresses[0].c_str());
            fflush(stdout);
        }
    }
    // The announcers say byebye before the manager ends.
    manager.stop();
    server.stop();
    client.stop();
    notifier.stop();
}

}

int main(int argc, char** argv)
{
    if (qrn::tools::asksForHelp(argc, argv)) {
        usage(stdout);
        return 0;
    }
    Options options;
    if (!parseOptions(argc, argv, options)) {
        usage(stderr);
        return 2;
    }
    // Every thread inherits the blocked signals; only sigwait takes them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        run(options, signals);
    } catch (const qrn::common::errors::BaseException& e) {
        fprintf(stderr, "upnpdevice: %s\n", e.what());
        return 1;
    }
    return 0;
}
