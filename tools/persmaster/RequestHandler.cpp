/*
 * Turns the bytes of one request into the bytes of its reply and a line of description. handle
 * checks the head, reads operation, namespace and key from it, and passes a load or store to the
 * RecordStore or the whole request to configure. Results of the store go through statusOf before
 * they are put in a reply. Replies begin with four words: operation, namespace, key and status; an
 * accepted configure instead has two zeros and its item count after the operation.
 */
#include "tools/persmaster/RequestHandler.h"

#include <cstdio>

#include "persistence/client/PersWire.h"

namespace qrn { namespace tools { namespace persmaster {

using halden2::persistence::client::PersWire;

namespace {
std::string describe(const char* what, uint32_t nameSpace, uint32_t key, int32_t status, size_t bytes)
{
    char line[128];
    std::snprintf(line, sizeof line, "%s ns=0x%08x key=%u -> status %d (%zu bytes)", what, nameSpace, key, status,
                  bytes);
    return line;
}
}

int32_t RequestHandler::statusOf(RecordStore::Result result)
{
    switch (result) {
    case RecordStore::r_Done:
        return STATUS_DONE;
    case RecordStore::r_NotFound:
        return STATUS_NOT_FOUND;
    default:
        return STATUS_STORAGE_FAILED;
    }
}

// Echoes namespace and key so the reply names the record it is about. A request shorter than its
// head has no such words to read, so zeros stand in for them.
std::vector<uint8_t> RequestHandler::statusReply(uint8_t operation, const uint8_t* request, uint32_t length,
                                                 int32_t status)
{
    std::vector<uint8_t> reply;
    PersWire::putWord(reply, operation);
    PersWire::putWord(reply, length >= PersWire::HEAD_SIZE ? PersWire::getWord(request, 4) : 0);
    PersWire::putWord(reply, length >= PersWire::HEAD_SIZE ? PersWire::getWord(request, 8) : 0);
    PersWire::putWord(reply, static_cast<uint32_t>(status));
    return reply;
}

std::vector<uint8_t> RequestHandler::handle(const uint8_t* request, uint32_t length, bool truncated,
                                            std::string& description)
{
    if (length < PersWire::HEAD_SIZE || truncated) {
        description = "malformed request of " + std::to_string(length) + " bytes";
        // An empty request has no first byte to echo, so 0xFF takes its place.
        return statusReply(length ? request[0] : 0xFF, request, length, STATUS_MALFORMED);
    }
    uint8_t operation = request[0];
    uint32_t nameSpace = PersWire::getWord(request, 4);
    uint32_t key = PersWire::getWord(request, 8);
    switch (operation) {
    case PersWire::op_Configure:
        return configure(request, length, description);
    case PersWire::op_Load: {
        std::vector<uint8_t> data;
        int32_t status = statusOf(m_Store.load(nameSpace, key, data));
        std::vector<uint8_t> reply = statusReply(operation, request, length, status);
        reply.insert(reply.end(), data.begin(), data.end());
        description = describe("load", nameSpace, key, status, data.size());
        return reply;
    }
    case PersWire::op_Store: {
        // Cannot wrap, because handle has already refused a length below HEAD_SIZE. A request that
        // is just a head stores a record of size 0.
        uint32_t size = length - PersWire::HEAD_SIZE;
        int32_t status = statusOf(m_Store.store(nameSpace, key, request + PersWire::HEAD_SIZE, size));
        description = describe("store", nameSpace, key, status, size);
        return statusReply(operation, request, length, status);
    }
    default:
        description = "unknown operation " + std::to_string(operation);
        return statusReply(operation, request, length, STATUS_MALFORMED);
    }
}

std::vector<uint8_t> RequestHandler::configure(const uint8_t* request, uint32_t length, std::string& description)
{
    uint32_t count = length >= PersWire::REPLY_HEAD_SIZE ? PersWire::getWord(request, PersWire::HEAD_SIZE) : 0;
    // The length test comes first so that the subtractions after it cannot wrap. The count is
    // compared with a quotient because multiplying a huge count by the item size could overflow 32
    // bits. A count of 3 needs exactly three items: one byte less fails the quotient, one byte
    // more the remainder.
    if (length < PersWire::REPLY_HEAD_SIZE ||
        (length - PersWire::REPLY_HEAD_SIZE) / PersWire::CONFIG_ITEM_SIZE != count ||
        (length - PersWire::REPLY_HEAD_SIZE) % PersWire::CONFIG_ITEM_SIZE != 0) {
        description = "malformed configure of " + std::to_string(length) + " bytes";
        return statusReply(PersWire::op_Configure, request, length, STATUS_MALFORMED);
    }
    std::vector<uint8_t> reply;
    PersWire::putWord(reply, PersWire::op_Configure);
    PersWire::putWord(reply, 0);
    PersWire::putWord(reply, 0);
    PersWire::putWord(reply, count);
    description = "configure " + std::to_string(count) + " items:";
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = PersWire::REPLY_HEAD_SIZE + i * PersWire::CONFIG_ITEM_SIZE;
        uint32_t nameSpace = PersWire::getWord(request, at);
        uint32_t key = PersWire::getWord(request, at + 4);
        // Items are declared one by one, each with its own status in the reply, so a failed one
        // does not stop those after it.
        int32_t status = statusOf(m_Store.declare(nameSpace, key, PersWire::getWord(request, at + 8),
                                                  PersWire::getWord(request, at + 12),
                                                  PersWire::getWord(request, at + 16)));
        PersWire::putWord(reply, nameSpace);
        PersWire::putWord(reply, key);
        PersWire::putWord(reply, static_cast<uint32_t>(status));
        char item[64];
        std::snprintf(item, sizeof item, " 0x%08x/%u=%d", nameSpace, key, status);
        description += item;
    }
    return reply;
}

}}}
