/*
 * Presents the pages of a ring to a decoder as one block of memory. getContiguousData measures the
 * run from the first data page and bridges a wrap by copying; the caller decodes from that run.
 * When the run is too short, handleIncompleteData takes the page count it returned, looks at the
 * page behind the run and decides between waiting, dropping and ending.
 */
#include "lib/media/decoder/CircularPageReader.h"

#include <cstring>

#include "common/errors/Assert.h"

namespace qrn { namespace media { namespace decoder {

PageBufferDescription CircularPageReader::ring(const PageBufferDescription& buffer)
{
    // One page goes to the linear area, so two are needed to leave the ring one.
    QRN_ASSERT_FATAL(buffer.m_PageCount >= 2);
    return PageBufferDescription{buffer.m_PageSize, buffer.m_PageCount - 1, buffer.m_Pages + buffer.m_PageSize,
                                 buffer.m_PageInfo};
}

CircularPageReader::CircularPageReader(qrn::media::demux::Reader* source, RunnableReader* job,
                                       const PageBufferDescription& buffer)
    : PageReader(job, source, ring(buffer)), m_LinearArea(buffer.m_Pages)
{
}

uint32_t CircularPageReader::getContiguousData(const uint8_t** data, uint32_t* length)
{
    *data = nullptr;
    *length = 0;
    if (getNumData() == 0 || getDataPageInfo(0).m_PageState != PageInfo::psData) {
        return 0;
    }
    const PageInfo& first = getDataPageInfo(0);
    const uint8_t* start = getDataPage(0) + first.m_DataOffset;
    *length = first.m_Length;
    // Only data that reaches the end of its page can continue in the next one.
    if (first.m_DataOffset + first.m_Length != getPageSize()) {
        // A short page ends the run.
        *data = start;
        return 1;
    }
    // Just the step from data page 0 to 1 is bridged. A wrap further back ends the run in the loop
    // below.
    bool wraps = getNumData() > 1 && isPhysicallyFirstPage(1) && getDataPageInfo(1).m_PageState == PageInfo::psData;
    if (wraps) {
        // The tail of the ring's last page goes right in front of its first.
        uint8_t* copy = m_LinearArea + first.m_DataOffset;
        // The offset within the page is kept so that the copy ends where the ring begins: with
        // 4096-byte pages and offset 4000, 96 bytes fill 4000 to 4095 of the linear area.
        std::memmove(copy, start, first.m_Length);
        start = copy;
    }
    *data = start;
    uint32_t pages = 1;
    for (; pages < getNumData(); ++pages) {
        const PageInfo& page = getDataPageInfo(pages);
        if (page.m_PageState != PageInfo::psData || (!wraps && isPhysicallyFirstPage(pages))) {
            break;
        }
        *length += page.m_Length;
    }
    return pages;
}

int32_t CircularPageReader::handleIncompleteData(uint32_t pagesGiven, uint32_t bytesUsed)
{
    uint32_t released = consume(bytesUsed);
    // Pages that consume() released shift the indices: of 3 given and 1 released, index 2 is now
    // the page behind the run.
    pagesGiven = released < pagesGiven ? pagesGiven - released : 0;
    if (pagesGiven < getNumData()) {
        switch (getDataPageInfo(pagesGiven).m_PageState) {
        case PageInfo::psData:
            return static_cast<int32_t>(releaseDataPages(pagesGiven));
        case PageInfo::psIncomplete:
            return static_cast<int32_t>(releaseDataPages(pagesGiven + 1));
        case PageInfo::psEnd:
            releaseDataPages(pagesGiven + 1);
            return -1;
        default:
            QRN_ASSERT_FATAL(0);
            return -1;
        }
    }
    // Nothing follows the run yet. While the ring has room, more can arrive; a full ring would
    // wait forever, so its pages are dropped.
    if (getNumData() < getPageCount()) {
        return 0;
    }
    return static_cast<int32_t>(releaseDataPages(pagesGiven));
}

uint32_t CircularPageReader::releaseDataPages(uint32_t n)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // The length is read first, since the release makes the next page number 0.
        sum += getDataPageInfo(0).m_Length;
        releaseDataPage();
    }
    return sum;
}

}}}
