#include "tests/app/hmi/dsi/InstalledClient.h"

namespace qrn { namespace test {

TestClient& installedClient()
{
    static TestClient* client = [] {
        TestClient* made = new TestClient(nullptr);
        made->connect("MEDIA", nullptr, false);
        EXPECT_TRUE(communication::ICommunicationClient::setInstance(made));
        return made;
    }();
    return *client;
}

std::vector<Bytes> sentSince(uint32_t eventId, size_t from)
{
    std::vector<Bytes> all = installedClient().fake->sentWithId(eventId);
    return from < all.size() ? std::vector<Bytes>(all.begin() + static_cast<long>(from), all.end())
                             : std::vector<Bytes>();
}

}}
