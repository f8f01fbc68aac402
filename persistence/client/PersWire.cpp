/*
 * Builds request bytes from little-endian 32-bit words and reads replies back, keeping no state.
 * Each request opens with operation, namespace and key, followed by the configure items or the
 * record bytes, if any. The readers get the received length and refuse a reply that it does not
 * cover.
 */
#include "persistence/client/PersWire.h"

namespace qrn { namespace halden2 { namespace persistence { namespace client {

// Does no range check: the caller makes sure that at + 3 lies inside the data.
uint32_t PersWire::getWord(const uint8_t* data, uint32_t at)
{
    return static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
           static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
}

// Lowest byte first: 0x01020304 is appended as 04 03 02 01.
void PersWire::putWord(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

namespace {
std::vector<uint8_t> head(PersWire::Operation operation, uint32_t nameSpace, uint32_t key, size_t reserve)
{
    std::vector<uint8_t> out;
    out.reserve(reserve);
    PersWire::putWord(out, static_cast<uint32_t>(operation));
    PersWire::putWord(out, nameSpace);
    PersWire::putWord(out, key);
    return out;
}
}

std::vector<uint8_t> PersWire::configureRequest(const std::vector<PersConfigItem>& items)
{
    std::vector<uint8_t> out = head(op_Configure, 0, 0, HEAD_SIZE + 4 + CONFIG_ITEM_SIZE * items.size());
    putWord(out, static_cast<uint32_t>(items.size()));
    for (const PersConfigItem& item : items) {
        putWord(out, item.m_Namespace);
        putWord(out, item.m_Key);
        // The 16-bit attributes are widened to full words, so an item takes five words, 20 bytes.
        putWord(out, item.m_Attribute1);
        putWord(out, item.m_Attribute2);
        putWord(out, item.m_Attribute3);
    }
    return out;
}

uint32_t PersWire::configureReplyRoom(size_t itemCount)
{
    return static_cast<uint32_t>(REPLY_HEAD_SIZE + CONFIG_RESULT_SIZE * itemCount);
}

std::vector<uint8_t> PersWire::loadRequest(uint32_t nameSpace, uint32_t key)
{
    return head(op_Load, nameSpace, key, HEAD_SIZE);
}

uint32_t PersWire::loadReplyRoom(uint32_t capacity)
{
    // A buffer of 100 bytes gets room for 100 record bytes after the head, as long as
    // MAX_LOAD_DATA is not smaller.
    return REPLY_HEAD_SIZE + (capacity < MAX_LOAD_DATA ? capacity : MAX_LOAD_DATA);
}

std::vector<uint8_t> PersWire::storeRequest(uint32_t nameSpace, uint32_t key, const uint8_t* data, uint32_t size)
{
    std::vector<uint8_t> out = head(op_Store, nameSpace, key, HEAD_SIZE + size);
    if (size) {
        out.insert(out.end(), data, data + size);
    }
    return out;
}

int PersWire::replyType(const uint8_t* reply, uint32_t length)
{
    // An empty reply gives -1, which readReply handles as an unknown type.
    return length ? reply[0] : -1;
}

bool PersWire::readStatus(const uint8_t* reply, uint32_t length, int32_t& status)
{
    if (length < REPLY_HEAD_SIZE) {
        return false;
    }
    status = static_cast<int32_t>(getWord(reply, HEAD_SIZE));
    return true;
}

bool PersWire::readConfigureResults(const uint8_t* reply, uint32_t length, size_t room,
                                    std::vector<PersConfigResult>& results)
{
    results.clear();
    if (length < REPLY_HEAD_SIZE) {
        return false;
    }
    int32_t count = static_cast<int32_t>(getWord(reply, HEAD_SIZE));
    // The count comes from the reply, so it is checked before any result is read. 0xFFFFFFFF reads
    // as -1 and is refused, as is 3 when 2 items were asked for. The 64-bit product keeps a large
    // count from wrapping to a small size that would pass.
    if (count < 0 || static_cast<size_t>(count) > room ||
        REPLY_HEAD_SIZE + static_cast<uint64_t>(count) * CONFIG_RESULT_SIZE > length) {
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        uint32_t at = REPLY_HEAD_SIZE + static_cast<uint32_t>(i) * CONFIG_RESULT_SIZE;
        PersConfigResult result;
        result.m_Namespace = getWord(reply, at);
        result.m_Key = getWord(reply, at + 4);
        result.m_Status = static_cast<int32_t>(getWord(reply, at + 8));
        results.push_back(result);
    }
    return true;
}

}}}}
