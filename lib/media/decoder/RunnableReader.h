// One read job of a player's read-ahead: reads a byte range of the job's
// reader into memory on the decoder's worker ("Media_Worker"). The decoder
// thread sets it, posts it, and after the worker hands it back reads the
// outcome; in between only the worker touches it.
#pragma once

#include <cstdint>

#include "common/system/Runnable.h"
#include "lib/media/demux/Reader.h"

namespace qrn { namespace media { namespace decoder {

class RunnableReader : public qrn::common::system::Runnable {
public:
    RunnableReader() = default;

    // Prepares a read of `size` bytes at `position` into `destination`; one
    // read at a time (the previous one must have run).
    void set(qrn::media::demux::Reader* reader, int64_t position, uint32_t size, uint8_t* destination);
    // Reads until the size is reached or the reader reports its end. A
    // reader exception is swallowed and leaves success false.
    void run() override;

    bool isSet() const { return m_Reader != nullptr; }
    bool succeeded() const { return m_Success; }
    uint32_t getBytesDone() const { return m_BytesDone; }
    uint32_t getSize() const { return m_Size; }

private:
    qrn::media::demux::Reader* m_Reader = nullptr;
    int64_t m_Position = 0;
    uint32_t m_Size = 0;
    uint8_t* m_Destination = nullptr;
    uint32_t m_BytesDone = 0;
    bool m_Success = false;
};

}}}
