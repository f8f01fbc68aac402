// The read-ahead ring of the players that decode from one contiguous run of
// bytes (the frame-based players, FLAC and the simple player): a PageReader
// over all pages of the player's buffer but the first, which serves as a
// linear area directly in front of the ring. When a run of data wraps from
// the ring's last page to its first, the tail of the last page is copied
// into the linear area so that the decoder sees one block. It also decides
// what happens when the decoder needs more than the run holds.
#pragma once

#include <cstdint>

#include "lib/media/decoder/PageReader.h"

namespace qrn { namespace media { namespace decoder {

class CircularPageReader : public PageReader {
public:
    // The ring gets pageCount - 1 pages starting one page into the buffer.
    CircularPageReader(qrn::media::demux::Reader* source, RunnableReader* job, const PageBufferDescription& buffer);

    // The longest run of data from the first data page on that lies
    // contiguously in memory; returns the data pages it covers (0: none).
    uint32_t getContiguousData(const uint8_t** data, uint32_t* length);
    // The run held too few bytes for the decoder: -1 at the end of the
    // data, else the bytes dropped (0 when it only waits for more).
    int32_t handleIncompleteData(uint32_t pagesGiven, uint32_t bytesUsed);
    // True when the run of `pages` data pages (as getContiguousData gave it)
    // is the last data of the stream: the page after it marks the end.
    bool endsStream(uint32_t pages) const
    {
        return pages < getNumData() && getDataPageInfo(pages).m_PageState == PageInfo::psEnd;
    }
    // Releases the first n data pages; returns the bytes they still held.
    uint32_t releaseDataPages(uint32_t n);

private:
    static PageBufferDescription ring(const PageBufferDescription& buffer);

    uint8_t* m_LinearArea;
};

}}}
