// Reads a FLAC file ahead for the FLAC decode driver: a background data
// provider whose unit is one page of the file, read into a circular page
// reader over the player's read-ahead buffer. While the player opens the
// file it reads synchronously on the calling thread; during play it runs on
// the decoder's worker and the driver takes bytes from the pages on the
// decoder thread. Every operation below takes the provider's mutex.
#pragma once

#include <cstdint>

#include "lib/media/decoder/BackgroundDataProvider.h"
#include "lib/media/decoder/CircularPageReader.h"
#include "lib/media/decoder/RunnableReader.h"

namespace qrn { namespace media { namespace demux {
class Reader;
}}}

namespace qrn { namespace media { namespace decoder {

class Decoder;

namespace flac {

class BackgroundReader : public BackgroundDataProvider {
public:
    // Production state of a failed page read.
    static constexpr int32_t ps_ReadFailed = 3;

    // Binds the page reader to the whole file. A file whose size cannot be
    // learnt counts as empty and hasSize() says so.
    BackgroundReader(qrn::media::demux::Reader* file, const PageBufferDescription& buffer);
    ~BackgroundReader() override;

    uint64_t getReadPosition();
    uint32_t getBufferedBytes();
    uint32_t getCapacity() const { return m_Capacity; }
    // Buffered bytes in percent of the capacity.
    uint32_t getBufferFill();
    uint64_t getFileSize() const { return m_FileSize; }
    bool hasSize() const { return m_HasSize; }

    // Produces or waits until n bytes are buffered, everything has been
    // produced or nothing more can come; true when n bytes are there. False
    // at once for n at or above the capacity.
    bool waitBuffered(uint32_t n);
    // The bytes that lie contiguously at the read position; produces or
    // waits once when there are none. False without data.
    bool getBuffer(const uint8_t** data, uint32_t* length);
    // Consumes n bytes at the read position.
    void release(uint32_t n);
    // Moves the read position: within the buffered bytes by releasing the
    // bytes in front, otherwise by reading afresh from `offset`. False for
    // an offset outside the file.
    bool seekTo(int64_t offset);
    // The reader can go on producing now (no end state, not finished, room).
    bool canProduce();

    // The decoder's worker has the reader (posted and not yet handed back).
    bool isWithWorker() const { return m_WithWorker; }
    void post(Decoder* decoder);
    // Waits, serving the decoder thread's transmissions, until the worker
    // has handed the reader back.
    void collect(Decoder* decoder);

protected:
    bool isFinished() override;
    uint32_t getFillLevel() override;
    bool canProcess() override;
    int32_t process() override;

private:
    void reposition(uint64_t offset);
    void releaseLocked(uint32_t n);
    bool hasFreePage() const { return m_Pages.getNumData() < m_Pages.getPageCount(); }

    RunnableReader m_ReadJob;
    uint64_t m_FileSize;
    bool m_HasSize;
    CircularPageReader m_Pages;
    int64_t m_SeekTarget;
    // Kept here rather than derived from the pages: the page reader forgets
    // it once the end record has been consumed.
    uint64_t m_ReadPosition;
    uint32_t m_Capacity;
    bool m_WithWorker;
};

} // namespace flac
}}}
