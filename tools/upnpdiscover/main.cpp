// upnpdiscover: finds the UPnP devices on the network of one interface with
// the stack's SSDP manager, control point and description downloader, and
// prints every change of the device table while it runs, then the table.
//
//   upnpdiscover --address 10.1.2.3 [--prefix 24] [--port 49102]
//                [--seconds 10] [--search upnp:rootdevice]...
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/errors/BaseException.h"
#include "lib/media/upnp/NetworkAddress.h"
#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/http/Client.h"
#include "lib/media/upnp/ssdp/ControlPoint.h"
#include "lib/media/upnp/ssdp/Downloader.h"
#include "lib/media/upnp/ssdp/Manager.h"
#include "tools/common/Help.h"
#include "tools/common/NumberOption.h"
#include "tools/upnpdiscover/TablePrinter.h"

using namespace qrn::media::upnp;

namespace {

// Only address has no usable default, so parseOptions() fails without it.
struct Options {
    std::string address;
    uint32_t prefix = 24;
    uint32_t port = 49102;
    uint32_t seconds = 10;
    std::vector<std::string> targets;
};

// Raised by the control point on every change of its table.
class ChangeFlag : public ssdp::ControlPoint::CPListener {
public:
    explicit ChangeFlag(std::atomic<bool>& flag) : m_Flag(flag) {}
    void notify(ssdp::ControlPoint&) override { m_Flag = true; }
private:
    // Atomic so that notify() may run on another thread than the loop that reads the flag. The
    // flag itself is a local of discover().
    std::atomic<bool>& m_Flag;
};

void usage(FILE* to)
{
    fprintf(to, "usage: upnpdiscover --address A.B.C.D [--prefix N] [--port N] [--seconds N] "
                    "[--search TARGET]...\n");
}

bool parseOptions(int argc, char** argv, Options& options)
{
    // Every option takes a value: each step reads a name and its value.
    for (int i = 1; i < argc; i += 2) {
        std::string name = argv[i];
        // A name at the very end has no value and gets nullptr. The branches that use the value
        // directly test ok first; the number options pass it on to parseNumberOption().
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = value != nullptr;
        if (name == "--address") {
            // The port is added only for the check. The bare address is kept, because discover()
            // joins it with two different ports.
            ok = ok && NetworkAddress(std::string(value) + ":1900").isValid();
            options.address = ok ? value : "";
        } else if (name == "--prefix") {
            ok = qrn::tools::parseNumberOption(value, 0, 32, options.prefix);
        } else if (name == "--port") {
            ok = qrn::tools::parseNumberOption(value, 1, 65535, options.port);
        } else if (name == "--seconds") {
            ok = qrn::tools::parseNumberOption(value, 1, 86400, options.seconds);
        } else if (name == "--search") {
            if (ok) {
                options.targets.push_back(value);
            }
        } else {
            ok = false;
        }
        if (!ok) {
            fprintf(stderr, "upnpdiscover: bad option '%s'\n", name.c_str());
            return false;
        }
    }
    // Filled in after the loop, so that a given --search replaces the default instead of adding to
    // it.
    if (options.targets.empty()) {
        options.targets.push_back("upnp:rootdevice");
    }
    // A missing --address fails without a message of its own; main() then prints the usage.
    return !options.address.empty();
}

// Runs for options.seconds on the calling thread, which alone searches, prints and removes
// records. The listeners only start downloads or raise the flag, and the loop polls that flag.
void discover(const Options& options)
{
    NetworkAddress local(options.address + ":" + std::to_string(options.port));
    NetworkAddress interfaceAddress(options.address + ":1900");

    http::Client client;
    client.start();
    {
        // This block ends the manager's life before client.stop(), so the client given to the
        // downloader is running for as long as the manager exists.
        ssdp::Manager manager;
        uint32_t interfaceId = manager.addInterface(local, interfaceAddress, NetworkAddress("239.255.255.250:1900"));
        auto* controlPoint = new ssdp::ControlPoint;
        controlPoint->setMaxDevices(25);
        controlPoint->setInterfaceNetwork(interfaceId, interfaceAddress, options.prefix);
        std::atomic<bool> changed(false);
        // Both listeners are attached before manager.start(), so they are in place for the first
        // device found.
        controlPoint->addListener(new ssdp::Downloader(&client, controlPoint));
        controlPoint->addListener(new ChangeFlag(changed));
        manager.addNewListener(controlPoint);
        manager.start();

        qrn::tools::upnpdiscover::TablePrinter printer(*controlPoint);
        auto start = std::chrono::steady_clock::now();
        auto end = start + std::chrono::seconds(options.seconds);
        // Due at once, so the first pass already searches. With the default 10 seconds, searches
        // go out at about 0, 3, 6 and 9 seconds.
        auto nextSearch = start;
        auto nextRemoval = start + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < end) {
            auto now = std::chrono::steady_clock::now();
            if (now >= nextSearch) {
                for (const auto& target : options.targets) {
                    controlPoint->search(target);
                }
                nextSearch = now + std::chrono::seconds(3);
            }
            // exchange() reads and clears the flag in one step, before printing. A change that
            // arrives while the lines are printed raises it again and is handled on the next pass;
            // clearing it afterwards could lose that change.
            if (changed.exchange(false)) {
                printer.printChanges();
            }
            if (now >= nextRemoval) {
                // Gone records have been printed; let them go.
                printer.printChanges();
                // In the opposite order a record could vanish without its "gone" line. The
                // "removed" line for it comes from a later printChanges().
                controlPoint->removeLostDevices();
                nextRemoval = now + std::chrono::seconds(1);
            }
            // Bounds both the idle delay before a change is noticed and how far the loop sleeps
            // past its end.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Catches changes since the last pass, so that they appear before the final table. Both
        // calls walk the control point's records and therefore come before the manager is stopped.
        printer.printChanges();
        printer.printTable("final");
        manager.stop();
    }
    client.stop();
}

}

// Exit status is 0 after help or a full run, 2 for bad options and 1 when the stack throws. Help
// goes to standard output, but the usage after an error goes to standard error, apart from the
// device lines.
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
    try {
        discover(options);
    } catch (const qrn::common::errors::BaseException& e) {
        fprintf(stderr, "upnpdiscover: %s\n", e.what());
        return 1;
    }
    return 0;
}
