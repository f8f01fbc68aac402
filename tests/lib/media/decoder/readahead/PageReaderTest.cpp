// The read-ahead ring: page-aligned reads, the end record, consuming across
// pages, a ring filled from a real file by read jobs on "Media_Worker", and
// the circular reader's contiguous runs and incomplete-data decisions.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/dispatch/TransmissionController.h"
#include "lib/media/decoder/CircularPageReader.h"
#include "lib/media/decoder/PageReader.h"
#include "lib/media/decoder/RunnableReader.h"
#include "lib/media/decoder/Worker.h"
#include "lib/media/demux/FileHandleReader.h"
#include "lib/media/demux/IOError.h"
#include "lib/media/demux/LocatorBuilder.h"
#include "tests/support/TempDirs.h"

using namespace qrn::media::decoder;
using qrn::media::demux::Reader;

namespace {

std::vector<uint8_t> pattern(size_t size)
{
    std::vector<uint8_t> v(size);
    std::mt19937 rng(3);
    for (auto& b : v) {
        b = static_cast<uint8_t>(rng());
    }
    return v;
}

// In memory; can be told to end early or to fail.
class MemoryReader : public Reader {
public:
    explicit MemoryReader(std::vector<uint8_t> data) : m_Data(std::move(data)) {}
    uint32_t read(int64_t position, void* buffer, uint32_t length) override
    {
        if (fail) {
            throw qrn::media::demux::IOError("gone");
        }
        int64_t end = std::min<int64_t>(static_cast<int64_t>(m_Data.size()), endAt);
        if (position >= end) {
            return 0;
        }
        uint32_t n = static_cast<uint32_t>(std::min<int64_t>(length, end - position));
        std::memcpy(buffer, m_Data.data() + position, n);
        return n;
    }
    int64_t getSize() override { return static_cast<int64_t>(m_Data.size()); }
    bool describe(qrn::media::demux::LocatorBuilder&) override { return false; }
    const std::vector<uint8_t>& data() const { return m_Data; }
    bool fail = false;
    int64_t endAt = INT64_MAX;

private:
    std::vector<uint8_t> m_Data;
};

// A buffer of pages with their records.
struct Pages {
    Pages(uint32_t size, uint32_t count) : memory(size * count), records(count)
    {
        description = PageBufferDescription{size, count, memory.data(), records.data()};
    }
    std::vector<uint8_t> memory;
    std::vector<PageInfo> records;
    PageBufferDescription description;
};

// Runs the posted read job on the calling thread, as the worker would.
void completeRead(PageReader& reader, RunnableReader& job)
{
    ASSERT_TRUE(reader.takeReadRequest());
    job.run();
    reader.onReadComplete();
}

// Posts the read job to the worker and serves transmissions until it is
// handed back, as a player does on the decoder thread.
void completeReadOnWorker(PageReader& reader, RunnableReader& job, Worker& worker)
{
    ASSERT_TRUE(reader.takeReadRequest());
    worker.workerPost(&job);
    while (worker.workerCheck() != &job) {
        qrn::common::dispatch::TransmissionController::waitForTransmission(1000);
    }
    reader.onReadComplete();
}

}

TEST(PageReader, ReadsEndOnPageBoundariesAndTheStreamEndsWithARecord)
{
    MemoryReader source(pattern(20000));
    Pages pages(4096, 8);
    RunnableReader job;
    PageReader reader(&job, &source, pages.description);
    reader.setStream(100, 10000);
    std::vector<uint32_t> lengths;
    for (int i = 0; i < 3; ++i) {
        lengths.push_back(job.getSize());
        completeRead(reader, job);
    }
    EXPECT_EQ((std::vector<uint32_t>{3996, 4096, 1908}), lengths);
    EXPECT_FALSE(reader.takeReadRequest());
    ASSERT_EQ(4u, reader.getNumData());
    EXPECT_EQ(PageInfo::psEnd, reader.getDataPageInfo(3).m_PageState);
    EXPECT_EQ(10100, reader.getDataPageInfo(3).m_FilePosition);
    EXPECT_EQ(100u, reader.getDataPageInfo(0).m_DataOffset);
    EXPECT_EQ(4096, reader.getDataPageInfo(1).m_FilePosition);
    EXPECT_EQ(10000u, reader.getTotalPageSize(3));
    EXPECT_EQ(10000u, reader.getContiguousDataSize());
    EXPECT_EQ(100, reader.getReadPosition());
    EXPECT_FALSE(reader.isStreamSet());
    EXPECT_EQ(0, std::memcmp(reader.getDataPage(1), source.data().data() + 4096, 4096));

    // Consuming more than the first page releases it and goes on.
    uint32_t left = 0;
    EXPECT_EQ(1u, reader.consume(4000, &left));
    EXPECT_EQ(4092u, left);
    EXPECT_EQ(4100, reader.getReadPosition());
    EXPECT_EQ(3u, reader.getNumData());
}

TEST(PageReader, ShortAndFailedReadsMakeIncompletePages)
{
    MemoryReader source(pattern(20000));
    source.endAt = 5000;
    Pages pages(4096, 4);
    RunnableReader job;
    PageReader reader(&job, &source, pages.description);
    reader.setStream(0, 20000);
    completeRead(reader, job);
    completeRead(reader, job);
    EXPECT_EQ(904u, reader.getDataPageInfo(1).m_Length);
    EXPECT_EQ(PageInfo::psData, reader.getDataPageInfo(0).m_PageState);
    EXPECT_EQ(PageInfo::psIncomplete, reader.getDataPageInfo(1).m_PageState);
    EXPECT_EQ(4096u, reader.getContiguousDataSize());

    source.fail = true;
    ASSERT_TRUE(reader.takeReadRequest());
    job.run();
    EXPECT_FALSE(job.succeeded());
    reader.onReadComplete();
    EXPECT_EQ(PageInfo::psIncomplete, reader.getDataPageInfo(2).m_PageState);
    EXPECT_EQ(0u, reader.getDataPageInfo(2).m_Length);

    // A stream ended early writes its end record after the outstanding read,
    // once a page is free for it.
    reader.endStream();
    completeRead(reader, job);
    EXPECT_FALSE(reader.takeReadRequest());
    reader.releaseDataPage();
    EXPECT_EQ(PageInfo::psEnd, reader.getDataPageInfo(3).m_PageState);
    EXPECT_FALSE(reader.takeReadRequest());
}

TEST(PageReader, FillsItsRingFromARealFileOnTheWorker)
{
    qrn::test::TempDir dir;
    std::string path = dir.path() + "/pages.bin";
    std::vector<uint8_t> data = pattern(100000);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    {
        qrn::media::demux::FileHandleReader file(fd);
        Worker worker("Media_Worker");
        Pages pages(8192, 6);
        RunnableReader job;
        PageReader reader(&job, &file, pages.description);
        reader.setStream(1000, 99000);
        std::vector<uint8_t> consumed;
        while (true) {
            while (reader.getNumData() < reader.getPageCount() && reader.isRunning()) {
                completeReadOnWorker(reader, job, worker);
            }
            ASSERT_GT(reader.getNumData(), 0u);
            const PageInfo& first = reader.getDataPageInfo(0);
            if (first.m_PageState == PageInfo::psEnd) {
                break;
            }
            ASSERT_EQ(PageInfo::psData, first.m_PageState);
            const uint8_t* bytes = reader.getDataPage(0) + first.m_DataOffset;
            consumed.insert(consumed.end(), bytes, bytes + first.m_Length);
            reader.consume(first.m_Length);
        }
        EXPECT_EQ(std::vector<uint8_t>(data.begin() + 1000, data.end()), consumed);
    }
    ::close(fd);
    ::unlink(path.c_str());
}

namespace {

// A circular reader over 5 pages of 16 bytes (a ring of 4).
class CircularFixture : public ::testing::Test {
protected:
    CircularFixture() : m_Source(pattern(1000)), m_Pages(16, 5), m_Reader(&m_Source, &m_Job, m_Pages.description) {}

    void fill(uint32_t reads)
    {
        for (uint32_t i = 0; i < reads; ++i) {
            completeRead(m_Reader, m_Job);
        }
    }

    MemoryReader m_Source;
    Pages m_Pages;
    RunnableReader m_Job;
    CircularPageReader m_Reader;
};

}

TEST_F(CircularFixture, RunsThatWrapAreJoinedInTheLinearArea)
{
    m_Reader.setStream(0, 1000);
    fill(4);
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    // Ring full: 4 pages in order, no wrap yet.
    EXPECT_EQ(4u, m_Reader.getContiguousData(&data, &length));
    EXPECT_EQ(64u, length);
    EXPECT_EQ(0, std::memcmp(data, m_Source.data().data(), 64));

    // Three pages used: the last ring page and the refilled first one.
    EXPECT_EQ(48u, m_Reader.releaseDataPages(3));
    fill(1);
    EXPECT_EQ(2u, m_Reader.getContiguousData(&data, &length));
    EXPECT_EQ(32u, length);
    EXPECT_EQ(m_Pages.memory.data(), data);
    EXPECT_EQ(0, std::memcmp(data, m_Source.data().data() + 48, 32));
}

TEST_F(CircularFixture, AWrapWaitsForTheFirstPageAndShortPagesStandAlone)
{
    m_Reader.setStream(0, 1000);
    fill(4);
    m_Reader.releaseDataPages(3);
    // The first ring page is still being read: only the last page.
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(1u, m_Reader.getContiguousData(&data, &length));
    EXPECT_EQ(16u, length);
    EXPECT_EQ(m_Pages.memory.data() + 16 * 4, data);

}

TEST_F(CircularFixture, AShortLastPageStandsAlone)
{
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    m_Reader.setStream(0, 24);
    fill(2);
    EXPECT_EQ(2u, m_Reader.getContiguousData(&data, &length));
    EXPECT_EQ(24u, length);
    m_Reader.consume(16);
    EXPECT_EQ(1u, m_Reader.getContiguousData(&data, &length));
    EXPECT_EQ(8u, length);
    EXPECT_EQ(0, std::memcmp(data, m_Source.data().data() + 16, 8));
    m_Reader.releaseDataPages(2);
    EXPECT_EQ(0u, m_Reader.getContiguousData(&data, &length));
    EXPECT_EQ(nullptr, data);
}

TEST_F(CircularFixture, IncompleteDataDecisions)
{
    m_Reader.setStream(0, 40);
    fill(2);
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    // Not full and nothing after the run: wait.
    uint32_t pages = m_Reader.getContiguousData(&data, &length);
    EXPECT_EQ(2u, pages);
    EXPECT_EQ(0, m_Reader.handleIncompleteData(pages, 0));
    EXPECT_EQ(2u, m_Reader.getNumData());

    // The last read brings the stream's final 8 bytes and the end record
    // follows: the run covers 40 bytes, and needing more ends the data.
    fill(1);
    ASSERT_EQ(4u, m_Reader.getNumData());
    pages = m_Reader.getContiguousData(&data, &length);
    EXPECT_EQ(3u, pages);
    EXPECT_EQ(40u, length);
    EXPECT_EQ(-1, m_Reader.handleIncompleteData(pages, 10));
    EXPECT_EQ(0u, m_Reader.getNumData());
}

TEST_F(CircularFixture, IncompleteAndFollowingPagesAreDropped)
{
    m_Source.endAt = 20;
    m_Reader.setStream(0, 1000);
    fill(2);
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    // The second read brought 4 of 16 bytes: the run stops before it.
    uint32_t pages = m_Reader.getContiguousData(&data, &length);
    EXPECT_EQ(1u, pages);
    EXPECT_EQ(16u, length);
    EXPECT_EQ(PageInfo::psIncomplete, m_Reader.getDataPageInfo(1).m_PageState);
    // 6 bytes used; the run's other 10 and the incomplete page's 4 go.
    EXPECT_EQ(14, m_Reader.handleIncompleteData(pages, 6));
    EXPECT_EQ(0u, m_Reader.getNumData());

    // A run given short of a following data page: only the given pages go.
    m_Source.endAt = INT64_MAX;
    fill(1);
    fill(1);
    fill(1);
    ASSERT_EQ(3u, m_Reader.getNumData());
    EXPECT_EQ(16, m_Reader.handleIncompleteData(1, 0));
    EXPECT_EQ(2u, m_Reader.getNumData());
}
