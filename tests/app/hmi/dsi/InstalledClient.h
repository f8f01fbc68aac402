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

TestClient& installedClient();
// Payloads the client sent with this event id, from index `from` on.
std::vector<Bytes> sentSince(uint32_t eventId, size_t from);

}}
