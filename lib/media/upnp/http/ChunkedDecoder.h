// Push decoder of one chunked HTTP body: strips the chunk framing, hands the
// data of each chunk to a DataConsumer, skips chunk extensions and trailer
// lines, and stops right after the final empty line. A chunk-size line that
// is not a hexadecimal number (blanks around it and an extension after ';'
// allowed) or that has more than MAX_SIZE_DIGITS digits, leading zeros
// included, ends the body as failed, so a broken peer cannot steer the
// framing. The HTTP client and the server's
// request parser create one per chunked body.
#pragma once

#include <cstdint>

#include "lib/media/upnp/DataConsumer.h"

namespace qrn { namespace media { namespace upnp { namespace http {

class ChunkedDecoder {
public:
    // Enough for any 64-bit size.
    static constexpr uint32_t MAX_SIZE_DIGITS = 16;

    explicit ChunkedDecoder(DataConsumer& consumer);

    // True once the body has ended or failed; then it consumes nothing more.
    bool consume(ConstCharView& data);
    bool isFinished() const { return m_State == Finished; }
    bool hasFailed() const { return m_State == Failed; }

private:
    enum State {
        ChunkSize = 0, Extension = 1, Data = 2, DataEnd = 3, TrailerStart = 4, TrailerLine = 5, Finished = 6,
        Failed = 7,
    };
    void consumeByte(char c);
    void consumeSizeByte(char c);
    void endSizeLine();

    DataConsumer& m_Consumer;
    State m_State;
    uint64_t m_Remaining;
    // Size-line syntax: digits seen, digits ended by a blank or CR.
    uint32_t m_SizeDigits;
    bool m_SizeEnded;
};

}}}}
