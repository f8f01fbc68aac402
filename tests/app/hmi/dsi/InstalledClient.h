// The process-wide communication client of the interface-layer tests: the
// real client over a fake transport (what it sends is recorded, what it
// receives is injected), installed once as ICommunicationClient's instance
// and connected, so proxies subscribe and listeners send through it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/communication/ClientFixture.h"

namespace qrn { namespace test {

// The test client whose sends can be made to fail, as a broken transport.
class FailingTestClient : public TestClient {
public:
    FailingTestClient() : TestClient(nullptr) {}
    bool send(const communication::event::QrnEventPtr& event) override;
    std::atomic<bool> failSends{false};
};

FailingTestClient& installedClient();
// Payloads the client sent with this event id, from index `from` on.
std::vector<Bytes> sentSince(uint32_t eventId, size_t from);

}}
