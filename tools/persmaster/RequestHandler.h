// Answers one request of the persistence master's protocol from the record
// store: configure declares records (each gets status 0, or STORAGE_FAILED),
// load returns a record's bytes, store keeps them. Every request gets a reply
// in the protocol's layout; what it was is described in one line for the
// verbose output.
//
// The stand-in's own statuses (the real master's are its own business):
//   0  done
//   5  load of a record never stored (final: asking again will not help)
//   13 malformed request (shorter than its head or its count says, unknown
//      operation, or longer than the stand-in takes)
//   20 the SQLite file could not be read or written (may pass)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/persmaster/RecordStore.h"

namespace qrn { namespace tools { namespace persmaster {

class RequestHandler {
public:
    static constexpr int32_t STATUS_DONE = 0;
    static constexpr int32_t STATUS_NOT_FOUND = 5;
    static constexpr int32_t STATUS_MALFORMED = 13;
    static constexpr int32_t STATUS_STORAGE_FAILED = 20;

    explicit RequestHandler(RecordStore& store) : m_Store(store) {}

    // `truncated`: the request was longer than the receive room.
    std::vector<uint8_t> handle(const uint8_t* request, uint32_t length, bool truncated, std::string& description);

private:
    std::vector<uint8_t> configure(const uint8_t* request, uint32_t length, std::string& description);
    static std::vector<uint8_t> statusReply(uint8_t operation, const uint8_t* request, uint32_t length,
                                            int32_t status);
    static int32_t statusOf(RecordStore::Result result);

    RecordStore& m_Store;
};

}}}
