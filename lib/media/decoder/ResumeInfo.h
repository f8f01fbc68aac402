// The opaque resume record of a play: eight 32-bit words that the player that
// wrote it fills (word 0 is that player's magic) and that clients keep and
// hand back with a "Replay" job. The engine and the clients never look inside.
#pragma once

#include <cstdint>

#include "common/ipc/RpcBuffer.h"

namespace qrn { namespace media { namespace decoder {

class ResumeInfo {
public:
    static constexpr uint32_t WORDS = 8;
    static constexpr uint32_t WIRE_SIZE = 32;

    ResumeInfo() { clear(); }

    void clear();
    bool isCleared() const;

    int32_t getWord(uint32_t index) const { return m_Words[index]; }
    void setWord(uint32_t index, int32_t value) { m_Words[index] = value; }
    int32_t getMagic() const { return m_Words[0]; }
    void setMagic(int32_t magic) { m_Words[0] = magic; }

    // 64-bit values over two words, low word first; index 0 is words 2 and 3,
    // index i words 2 + i and 3 + i.
    uint64_t get64(uint32_t index) const;
    void set64(uint32_t index, uint64_t value);

    // The 32 bytes as one blob (words little-endian).
    void serialize(qrn::common::ipc::RpcBuffer& buffer) const;
    // Reads the blob from `length` bytes; any length other than 32 gives a
    // cleared record (and skips those bytes). Returns whether the record was
    // read.
    bool deserialize(qrn::common::ipc::RpcBuffer& buffer, uint32_t length);
    // Reads a reply of dc_GetResumeInfo: true when it carried a record.
    bool readReply(qrn::common::ipc::RpcBuffer& reply);

    bool operator==(const ResumeInfo& other) const;
    bool operator!=(const ResumeInfo& other) const { return !(*this == other); }

private:
    int32_t m_Words[WORDS];
};

}}}
