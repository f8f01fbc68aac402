/*
 * Fills a request completely by asking again behind the bytes already received, and takes a count
 * of zero as a premature end.
 */
#include "lib/media/demux/Reader.h"

#include "lib/media/demux/FormatError.h"

namespace qrn { namespace media { namespace demux {

void Reader::readT(Reader& reader, uint64_t position, void* buffer, uint32_t length)
{
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < length) {
        uint32_t got = reader.read(static_cast<int64_t>(position + done), out + done, length - done);
        if (got == 0)
            throw FormatError("Reader::readT: read request couldn't be completed");
        // Capped at what was asked for, so that done cannot pass length.
        done += got < length - done ? got : length - done;
    }
}

}}}
