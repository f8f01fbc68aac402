/*
 * Builds the one connected client that the tests of a process share, lets its sends fail on
 * demand, and picks recorded payloads from a given index on.
 */
#include "tests/app/hmi/dsi/InstalledClient.h"

#include <stdexcept>

namespace qrn { namespace test {

bool FailingTestClient::send(const communication::event::QrnEventPtr& event)
{
    if (failSends) {
        throw std::runtime_error("transport down");
    }
    return TestClient::send(event);
}

FailingTestClient& installedClient()
{
    // The static initializer runs once, on first use, so connecting and installing are not
    // repeated.
    static FailingTestClient* client = [] {
        FailingTestClient* made = new FailingTestClient();
        made->connect("MEDIA", nullptr, false);
        EXPECT_TRUE(communication::ICommunicationClient::setInstance(made));
        return made;
    }();
    return *client;
}

std::vector<Bytes> sentSince(uint32_t eventId, size_t from)
{
    std::vector<Bytes> all = installedClient().fake->sentWithId(eventId);
    // An index at or past the end gives an empty list instead of an invalid range.
    return from < all.size() ? std::vector<Bytes>(all.begin() + static_cast<long>(from), all.end())
                             : std::vector<Bytes>();
}

}}
