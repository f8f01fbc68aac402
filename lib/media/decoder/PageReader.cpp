/*
 * Keeps the pages as a ring in which a run of data pages is followed by a run of blank ones, the
 * two counts adding up to the page count. A prepared read fills the first blank page, which counts
 * as blank until its completion moves it over to the data. Consuming empties data pages from the
 * front and turns them blank again. Setting a stream, completing a read and releasing a page each
 * try to prepare the next read, so reading goes on by itself until the stream is used up.
 */
#include "lib/media/decoder/PageReader.h"

#include <algorithm>

#include "common/errors/Assert.h"

namespace qrn { namespace media { namespace decoder {

PageReader::PageReader(RunnableReader* job, qrn::media::demux::Reader* source, const PageBufferDescription& buffer)
    : m_PageSize(buffer.m_PageSize),
      m_PageCount(buffer.m_PageCount),
      m_Pages(buffer.m_Pages),
      m_PageInfo(buffer.m_PageInfo),
      m_Job(job),
      m_Source(source)
{
    QRN_ASSERT_FATAL(m_PageCount > 0 && m_PageSize > 0);
    reset();
}

// No read job may be out here: with m_Running cleared, its completion would fail the assertion in
// onReadComplete.
void PageReader::reset()
{
    for (uint32_t i = 0; i < m_PageCount; ++i) {
        m_PageInfo[i] = PageInfo{PageInfo::psBlank, 0, 0, 0};
    }
    m_StreamPosition = 0;
    m_StreamRemaining = 0;
    m_NumBlank = m_PageCount;
    m_ThisSet = false;
    m_ReadPosted = false;
    m_Running = false;
    m_FirstBlank = 0;
    m_FirstData = 0;
    m_NumData = 0;
}

void PageReader::setStream(int64_t position, int64_t length)
{
    // The flag falls when the end record is written, so a new stream can be set while data of the
    // old one is still in the ring.
    QRN_ASSERT_FATAL(!m_ThisSet);
    m_StreamPosition = position;
    m_StreamRemaining = length;
    m_ThisSet = true;
    postReadIfPossible();
}

void PageReader::endStream()
{
    if (m_ThisSet) {
        // With a read out or no blank page the end record can't be written yet; onReadComplete or
        // releaseDataPage then does it.
        m_StreamRemaining = 0;
        postReadIfPossible();
    }
}

void PageReader::postReadIfPossible()
{
    if (!m_Running && m_ThisSet && m_NumBlank > 0) {
        postReadRequest();
    }
}

void PageReader::postReadRequest()
{
    QRN_ASSERT_FATAL(m_NumBlank > 0);
    QRN_ASSERT_FATAL(m_ThisSet);
    QRN_ASSERT_FATAL(!m_Running);
    uint32_t offset = static_cast<uint32_t>(m_StreamPosition % m_PageSize);
    // Cuts the read at the next page boundary of the file. With pages of 4096 bytes, position 5000
    // and 10000 bytes left, the offset is 904 and n is 3192, so the next read starts at 8192.
    int64_t n = std::min<int64_t>(m_PageSize - offset, std::max<int64_t>(m_StreamRemaining, 0));
    PageInfo& page = m_PageInfo[m_FirstBlank];
    if (n > 0) {
        page = PageInfo{PageInfo::psRequested, static_cast<uint32_t>(n), offset, m_StreamPosition - offset};
        m_Job->set(m_Source, m_StreamPosition, static_cast<uint32_t>(n), pageMemory(m_FirstBlank) + offset);
        m_Running = true;
        m_ReadPosted = true;
        m_StreamPosition += n;
        m_StreamRemaining -= n;
        return;
    }
    // The stream is exhausted: an end record joins the data.
    m_ThisSet = false;
    // The end record takes up a ring page of its own, so it has to wait for a blank one like a
    // read does.
    page = PageInfo{PageInfo::psEnd, 0, 0, m_StreamPosition};
    joinData(m_FirstBlank);
}

void PageReader::joinData(uint32_t index)
{
    QRN_ASSERT_FATAL(index == m_FirstBlank);
    --m_NumBlank;
    ++m_NumData;
    m_FirstBlank = (m_FirstBlank + 1) % m_PageCount;
}

bool PageReader::takeReadRequest()
{
    bool posted = m_ReadPosted;
    m_ReadPosted = false;
    return posted;
}

void PageReader::onReadComplete()
{
    QRN_ASSERT_FATAL(m_NumBlank > 0);
    QRN_ASSERT_FATAL(m_Running);
    QRN_ASSERT_FATAL(m_PageInfo[m_FirstBlank].m_PageState == PageInfo::psRequested);
    m_Running = false;
    PageInfo& page = m_PageInfo[m_FirstBlank];
    if (m_Job->succeeded() && m_Job->getBytesDone() == page.m_Length) {
        page.m_PageState = PageInfo::psData;
    } else {
        // A failed or short read joins the data as well, with the bytes that did arrive, so that
        // it is met in stream order.
        page.m_PageState = PageInfo::psIncomplete;
        page.m_Length = m_Job->getBytesDone();
    }
    joinData(m_FirstBlank);
    postReadIfPossible();
}

void PageReader::releaseDataPage()
{
    QRN_ASSERT_FATAL(m_NumData > 0);
    m_PageInfo[m_FirstData] = PageInfo{PageInfo::psBlank, 0, 0, 0};
    m_FirstData = (m_FirstData + 1) % m_PageCount;
    --m_NumData;
    ++m_NumBlank;
    postReadIfPossible();
}

uint32_t PageReader::consume(uint32_t n, uint32_t* bytesLeftInLastPage)
{
    uint32_t released = 0;
    uint32_t left = 0;
    // With 100 and 200 bytes in the first two pages, n = 150 releases one page and leaves 150
    // bytes in the second. Pages of length 0, such as the end record, are released on the way
    // while n is not used up; n = 0 touches nothing.
    while (n > 0 && m_NumData > 0) {
        PageInfo& page = m_PageInfo[m_FirstData];
        uint32_t take = std::min(n, page.m_Length);
        page.m_Length -= take;
        page.m_DataOffset += take;
        n -= take;
        left = page.m_Length;
        if (page.m_Length != 0) {
            break;
        }
        releaseDataPage();
        ++released;
    }
    if (bytesLeftInLastPage != nullptr) {
        *bytesLeftInLastPage = left;
    }
    return released;
}

uint8_t* PageReader::getDataPage(uint32_t n) const
{
    QRN_ASSERT_FATAL(n < m_NumData);
    return pageMemory(pageIndex(n));
}

const PageInfo& PageReader::getDataPageInfo(uint32_t n) const
{
    QRN_ASSERT_FATAL(n < m_NumData);
    return m_PageInfo[pageIndex(n)];
}

bool PageReader::isPhysicallyFirstPage(uint32_t n) const
{
    // Page 0 starts the memory block, so the data page before it in the ring does not adjoin it in
    // memory.
    return pageIndex(n) == 0;
}

uint32_t PageReader::getTotalPageSize(uint32_t n) const
{
    QRN_ASSERT_FATAL(n <= m_NumData);
    uint32_t total = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t page = pageIndex(i);
        // Here the caller vouches that all n pages are complete, whereas getContiguousDataSize
        // stops at the first that is not.
        QRN_ASSERT_FATAL(m_PageInfo[page].m_PageState == PageInfo::psData);
        total += m_PageInfo[page].m_Length;
    }
    return total;
}

uint32_t PageReader::getContiguousDataSize() const
{
    uint32_t total = 0;
    for (uint32_t i = 0; i < m_NumData; ++i) {
        const PageInfo& page = m_PageInfo[pageIndex(i)];
        if (page.m_PageState != PageInfo::psData) {
            break;
        }
        total += page.m_Length;
    }
    return total;
}

int64_t PageReader::getReadPosition() const
{
    if (m_NumData > 0) {
        const PageInfo& page = m_PageInfo[m_FirstData];
        return page.m_FilePosition + page.m_DataOffset;
    }
    return m_ThisSet ? m_StreamPosition : 0;
}

}}}
