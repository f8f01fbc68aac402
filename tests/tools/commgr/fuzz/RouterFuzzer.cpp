// Feeds arbitrary payloads from three clients to the manager stand-in's
// router: subscriptions with any id counts, names, watchdog reports and
// routed events must be taken or refused cleanly, without crashes and
// without allocations beyond what the input announces and carries.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/logging/LoggingManager.h"
#include "tools/commgr/Router.h"

namespace {

using namespace qrn::tools::commgr;

class CountingLink : public ClientLink {
public:
    Delivery deliver(const uint8_t*, uint32_t length) override
    {
        delivered += length;
        return delivered < 1000000 ? Delivery::Queued : Delivery::Full;
    }
    void close() override {}
    std::string describe() const override { return "fuzz"; }
    size_t delivered = 0;
};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = [] {
        qrn::common::logging::LoggingManager::getInstance().setLogBackEnds({});
        return true;
    }();
    (void)quiet;
    Router router;
    std::vector<std::shared_ptr<CountingLink>> links;
    for (int i = 0; i < 3; ++i) {
        links.push_back(std::make_shared<CountingLink>());
        router.attach(links.back());
    }
    // Each payload: one byte for the sending client, one for its length.
    size_t at = 0;
    while (at + 2 <= size) {
        CountingLink& from = *links[data[at] % links.size()];
        size_t length = data[at + 1];
        at += 2;
        if (length > size - at) {
            length = size - at;
        }
        router.handle(from, data + at, static_cast<uint32_t>(length));
        at += length;
    }
    router.pingAll();
    router.closeAll();
    router.reap();
    return 0;
}
