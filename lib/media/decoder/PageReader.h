// A player's read-ahead ring: fixed-size pages that it fills one read job at
// a time on the decoder's worker, from which the player consumes bytes in
// order. Reads end on page-size boundaries of the file, so after the first
// read every page starts at a multiple of the page size; the end of the
// stream is marked by an end record after the last data page. Everything
// here runs on the decoder thread; only the read job runs on the worker,
// which the player posts when takeReadRequest says so and hands back
// through onReadComplete.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/media/decoder/RunnableReader.h"
#include "lib/media/demux/Reader.h"

namespace qrn { namespace media { namespace decoder {

// One page's record, 24 bytes.
struct PageInfo {
    enum State {
        psBlank = 0,
        psRequested = 1,  // a read job is on its way
        psData = 2,
        psIncomplete = 3, // the read failed or brought fewer bytes than asked
        psEnd = 4         // the stream has ended; no data
    };
    int32_t m_PageState;
    uint32_t m_Length;      // bytes still to be consumed
    uint32_t m_DataOffset;  // where in the page they start
    int64_t m_FilePosition; // file position of the page's first byte
};

// The memory a player hands in: `pageCount` pages of `pageSize` bytes back
// to back, and one record per page.
struct PageBufferDescription {
    uint32_t m_PageSize;
    uint32_t m_PageCount;
    uint8_t* m_Pages;
    PageInfo* m_PageInfo;
};

class PageReader {
public:
    PageReader(RunnableReader* job, qrn::media::demux::Reader* source, const PageBufferDescription& buffer);

    void reset();
    // Starts reading `length` bytes from `position`; no stream may be set.
    void setStream(int64_t position, int64_t length);
    // Ends the stream early: the end record follows the outstanding read.
    void endStream();
    // True once per prepared read: the caller then posts the read job.
    bool takeReadRequest();
    // The worker has handed the read job back.
    void onReadComplete();
    void releaseDataPage();
    // Consumes n bytes in order; returns the pages released and sets the
    // bytes left in the last page touched.
    uint32_t consume(uint32_t n, uint32_t* bytesLeftInLastPage = nullptr);

    uint8_t* getDataPage(uint32_t n) const;
    const PageInfo& getDataPageInfo(uint32_t n) const;
    bool isPhysicallyFirstPage(uint32_t n) const;
    uint32_t getTotalPageSize(uint32_t n) const;
    uint32_t getContiguousDataSize() const;
    int64_t getReadPosition() const;

    uint32_t getNumData() const { return m_NumData; }
    uint32_t getPageCount() const { return m_PageCount; }
    uint32_t getPageSize() const { return m_PageSize; }
    bool isRunning() const { return m_Running; }
    bool isStreamSet() const { return m_ThisSet; }

protected:
    uint32_t pageIndex(uint32_t dataPage) const { return (m_FirstData + dataPage) % m_PageCount; }
    uint8_t* pageMemory(uint32_t index) const { return m_Pages + static_cast<size_t>(index) * m_PageSize; }

private:
    void postReadIfPossible();
    void postReadRequest();
    void joinData(uint32_t index);

    uint32_t m_PageSize;
    uint32_t m_PageCount;
    uint8_t* m_Pages;
    PageInfo* m_PageInfo;
    RunnableReader* m_Job;
    qrn::media::demux::Reader* m_Source;
    int64_t m_StreamPosition;
    int64_t m_StreamRemaining;
    bool m_ThisSet;
    uint32_t m_FirstBlank;
    uint32_t m_FirstData;
    uint32_t m_NumData;
    uint32_t m_NumBlank;
    bool m_ReadPosted;
    bool m_Running;
};

}}}
