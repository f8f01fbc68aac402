// Byte layouts of the persistence master's protocol, shared by the client and
// the master stand-in. Every message starts with a 12-byte head: operation in
// byte 0, then namespace and key as 32-bit little-endian integers. Requests:
// configure (head of zeros, count, 20 bytes per item), load (head alone),
// store (head, then the record's bytes). Replies: configure (head, count, 12
// bytes per result), load (head, status, record bytes), store (head, status).
//
// The reply readers check every length against the bytes received and the
// room the caller made, so a short or overlong reply is refused, never read
// past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "persistence/client/PersConfigItem.h"

namespace qrn { namespace halden2 { namespace persistence { namespace client {

class PersWire {
public:
    enum Operation { op_Configure = 0, op_Load = 1, op_Store = 2 };

    static constexpr uint32_t HEAD_SIZE = 12;
    // Head plus count or status: the shortest reply that means anything.
    static constexpr uint32_t REPLY_HEAD_SIZE = 16;
    static constexpr uint32_t CONFIG_ITEM_SIZE = 20;
    static constexpr uint32_t CONFIG_RESULT_SIZE = 12;
    // A load never reserves room for more record bytes than this.
    static constexpr uint32_t MAX_LOAD_DATA = 32768;

    static std::vector<uint8_t> configureRequest(const std::vector<PersConfigItem>& items);
    static uint32_t configureReplyRoom(size_t itemCount);
    static std::vector<uint8_t> loadRequest(uint32_t nameSpace, uint32_t key);
    static uint32_t loadReplyRoom(uint32_t capacity);
    static std::vector<uint8_t> storeRequest(uint32_t nameSpace, uint32_t key, const uint8_t* data, uint32_t size);
    static uint32_t storeReplyRoom() { return REPLY_HEAD_SIZE; }

    // Byte 0 of a reply, or -1 for an empty one.
    static int replyType(const uint8_t* reply, uint32_t length);
    // The status at offset 12 of a load or store reply; false when shorter
    // than 16 bytes.
    static bool readStatus(const uint8_t* reply, uint32_t length, int32_t& status);
    // The result items of a configure reply; false when the reply is shorter
    // than its count says, or the count is negative or above `room` items.
    static bool readConfigureResults(const uint8_t* reply, uint32_t length, size_t room,
                                     std::vector<PersConfigResult>& results);

    // Little-endian 32-bit integer at `at` (the caller checked the length).
    static uint32_t getWord(const uint8_t* data, uint32_t at);
    static void putWord(std::vector<uint8_t>& out, uint32_t value);
};

}}}}
