// The outbox of a socket to another process: frames arrive whole and in
// order however the writes split them, small frames travelling together
// and large ones alone, and a frame's callback runs once it was written.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/ipc/Outbox.h"
#include "common/ipc/Wire.h"

namespace qrn { namespace common { namespace ipc {

using detail::Frame;
using detail::Outbox;
using detail::Wire;

namespace {

// Frame i carries i bytes of (i % 251), so that a frame cut or shifted on
// its way shows.
Frame numbered(uint32_t i, size_t length)
{
    std::vector<uint8_t> payload(length, static_cast<uint8_t>(i % 251));
    return Wire::make(detail::f_Done, i, 0, payload.data(), static_cast<uint32_t>(payload.size()));
}

}

TEST(IpcOutbox, FramesArriveWholeAndInOrderWhateverTheirSizeAndTheWritesThatCarryThem)
{
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    // A small socket buffer: most writes take part of what is queued.
    int small = 4096;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::shared_ptr<Outbox> outbox = Outbox::create(fds[0], "a test peer");

    // Small frames, which join one another, with large ones among them and
    // one whose writing is waited for.
    const uint32_t kFrames = 3000;
    auto lengthOf = [](uint32_t i) -> size_t { return i % 500 == 0 ? Outbox::kJoinBytes + i : i % 40; };
    std::atomic<int> reported{0};
    std::atomic<bool> writtenWhole{false};
    for (uint32_t i = 1; i <= kFrames; ++i) {
        if (i == 1234) {
            outbox->queue(numbered(i, lengthOf(i)), [&](bool written) {
                writtenWhole = written;
                ++reported;
            });
        } else {
            outbox->queue(numbered(i, lengthOf(i)));
        }
        if (i % 700 == 0) {
            outbox->flush();
        }
    }
    outbox->flush();

    for (uint32_t i = 1; i <= kFrames; ++i) {
        Frame f;
        ASSERT_TRUE(Wire::read(fds[1], f, 5000)) << "frame " << i;
        ASSERT_EQ(i, f.header.id);
        ASSERT_EQ(lengthOf(i), f.payload.size()) << "frame " << i;
        for (uint8_t b : f.payload) {
            ASSERT_EQ(i % 251, b) << "frame " << i;
        }
    }
    for (int i = 0; i < 500 && reported == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(1, reported.load());
    EXPECT_TRUE(writtenWhole);
    outbox.reset();
    ::close(fds[1]);
}

// A peer that does not read is dropped once the memory queued for it passes
// the bound, also when small frames, each in a buffer of its own, take far
// more memory than their bytes; and not before, when they share buffers.
TEST(IpcOutbox, ThePeersBoundCountsTheMemoryQueuedNotTheBytes)
{
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    std::shared_ptr<Outbox> joined = Outbox::create(fds[0], "a test peer");
    // About 6 MB of small frames that join one another: under the bound.
    for (uint32_t i = 0; i < 100000; ++i) {
        joined->queue(numbered(i, 36));
    }
    EXPECT_FALSE(joined->isDropped());

    int others[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, others));
    std::shared_ptr<Outbox> apart = Outbox::create(others[0], "another test peer");
    // A frame waited for between every two small ones: each small one
    // starts a buffer of its own. 1 000 of them are far fewer bytes than the
    // bound, but more memory.
    for (uint32_t i = 0; i < 1000 && !apart->isDropped(); ++i) {
        apart->queue(numbered(i, 8), [](bool) {});
        apart->queue(numbered(i, 8));
    }
    EXPECT_TRUE(apart->isDropped());
    joined.reset();
    apart.reset();
    ::close(fds[1]);
    ::close(others[1]);
}

}}}
