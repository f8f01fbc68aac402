// The FLAC player's read-ahead, synchronous and on a real "Media_Worker":
// a seek into the buffered bytes only releases the bytes in front (nothing
// is read twice), a seek elsewhere reads afresh from the target, and a
// failed read ends production with a gap that a later seek can mend. Every
// posted reader is stopped and handed back. Runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "common/dispatch/TransmissionController.h"
#include "lib/media/decoder/Worker.h"
#include "lib/media/decoder/flac/BackgroundReader.h"
#include "lib/media/demux/Reader.h"

using namespace qrn::media::decoder;
using qrn::media::decoder::flac::BackgroundReader;

namespace {

const uint32_t PAGE = 1024;
const uint32_t PAGES = 9; // a ring of 8 pages and the linear area
const uint32_t FILE_SIZE = 64 * 1024;

// Random bytes in memory; records where each read starts and brings
// nothing from `endAt` on (a medium that went away).
class RecordingReader : public qrn::media::demux::Reader {
public:
    RecordingReader() : m_Data(FILE_SIZE)
    {
        std::mt19937 rng(7);
        for (auto& b : m_Data)
            b = static_cast<uint8_t>(rng());
    }
    uint32_t read(int64_t position, void* buffer, uint32_t length) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Starts.push_back(position);
        const int64_t end = std::min<int64_t>(FILE_SIZE, m_EndAt);
        if (position >= end)
            return 0;
        const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(length, end - position));
        std::memcpy(buffer, m_Data.data() + position, n);
        return n;
    }
    int64_t getSize() override { return FILE_SIZE; }
    bool describe(qrn::media::demux::LocatorBuilder&) override { return false; }

    std::vector<int64_t> starts()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Starts;
    }
    void endAt(int64_t end)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_EndAt = end;
    }
    const uint8_t* at(uint64_t offset) const { return m_Data.data() + offset; }

private:
    std::vector<uint8_t> m_Data;
    std::mutex m_Lock;
    std::vector<int64_t> m_Starts;
    int64_t m_EndAt = INT64_MAX;
};

struct Buffer {
    Buffer() : memory(PAGE * PAGES), records(PAGES)
    {
        description = PageBufferDescription{PAGE, PAGES, memory.data(), records.data()};
    }
    std::vector<uint8_t> memory;
    std::vector<PageInfo> records;
    PageBufferDescription description;
};

template <typename Condition>
bool waitFor(Condition condition)
{
    for (int i = 0; i < 5000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void handBack(Worker& worker, BackgroundReader& reader)
{
    reader.requestStop();
    while (worker.workerCheck() != &reader)
        qrn::common::dispatch::TransmissionController::waitForTransmission(1000);
    EXPECT_FALSE(reader.isRunning());
}

// The bytes at the read position are the file's bytes there.
void expectDataAt(BackgroundReader& reader, RecordingReader& file, uint64_t offset)
{
    ASSERT_EQ(offset, reader.getReadPosition());
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(reader.getBuffer(&data, &length)) << offset;
    ASSERT_GT(length, 0u);
    EXPECT_EQ(0, std::memcmp(data, file.at(offset), std::min<uint32_t>(length, 200))) << offset;
}

} // namespace

TEST(BackgroundReader, SeekWithinTheBufferReleasesAndElsewhereReadsAfresh)
{
    for (const bool synchronous : {true, false}) {
        SCOPED_TRACE(synchronous ? "synchronous" : "on the worker");
        RecordingReader file;
        Buffer buffer;
        BackgroundReader reader(&file, buffer.description);
        ASSERT_EQ(8u * PAGE, reader.getCapacity());
        Worker worker("Media_Worker");
        auto settle = [&] {
            // Synchronously the consumer reads; the worker fills the ring.
            if (synchronous)
                EXPECT_TRUE(reader.waitBuffered(7 * PAGE));
            else
                EXPECT_TRUE(waitFor([&] { return reader.isRunningPaused(); }));
        };
        if (!synchronous) {
            reader.setSynchronousMode(false);
            reader.postWorker(&worker);
        }
        settle();
        EXPECT_FALSE(reader.waitBuffered(reader.getCapacity()));

        // Forward into the buffered bytes: released, nothing read again.
        EXPECT_TRUE(reader.seekTo(3000));
        expectDataAt(reader, file, 3000);
        settle();
        const std::vector<int64_t> starts = file.starts();
        EXPECT_EQ(starts.size(), std::set<int64_t>(starts.begin(), starts.end()).size());

        // Beyond the buffer, and back to where it has been: read afresh
        // from the target on.
        for (const uint64_t target : {40000ull, 100ull}) {
            const size_t before = file.starts().size();
            EXPECT_TRUE(reader.seekTo(static_cast<int64_t>(target)));
            expectDataAt(reader, file, target);
            const std::vector<int64_t> after = file.starts();
            ASSERT_GT(after.size(), before);
            EXPECT_EQ(static_cast<int64_t>(target), after[before]);
            settle();
        }

        // The end of the file is a valid target; past it is not.
        EXPECT_FALSE(reader.seekTo(-1));
        EXPECT_FALSE(reader.seekTo(FILE_SIZE + 1));
        EXPECT_TRUE(reader.seekTo(FILE_SIZE));
        EXPECT_EQ(uint64_t(FILE_SIZE), reader.getReadPosition());
        if (!synchronous)
            handBack(worker, reader);
    }
}

TEST(BackgroundReader, FailedReadLeavesAGapThatASeekMends)
{
    RecordingReader file;
    file.endAt(5000);
    Buffer buffer;
    BackgroundReader reader(&file, buffer.description);
    Worker worker("Media_Worker");
    reader.setSynchronousMode(false);
    reader.postWorker(&worker);

    // The page from 4096 comes short: production ends after it.
    EXPECT_FALSE(reader.waitBuffered(6000));
    EXPECT_TRUE(waitFor([&] { return !reader.isRunning(); }));
    while (worker.workerCheck() != &reader)
        qrn::common::dispatch::TransmissionController::waitForTransmission(1000);
    EXPECT_EQ(BackgroundReader::ps_ReadFailed, reader.getLastProcessState());
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(reader.getBuffer(&data, &length));
    EXPECT_EQ(4096u, length);
    reader.release(length);
    EXPECT_FALSE(reader.getBuffer(&data, &length));
    EXPECT_EQ(4096u, reader.getReadPosition());

    // The medium is back: a seek to the gap reads it afresh.
    file.endAt(INT64_MAX);
    EXPECT_TRUE(reader.seekTo(4096));
    EXPECT_TRUE(reader.canProduce());
    reader.postWorker(&worker);
    EXPECT_TRUE(reader.waitBuffered(4000));
    expectDataAt(reader, file, 4096);
    handBack(worker, reader);
}
