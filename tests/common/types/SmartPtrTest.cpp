#include "common/types/SmartPtr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qrn { namespace common { namespace types {
namespace {

struct Counted {
    explicit Counted(std::atomic<int>* d) : destroyed(d) {}
    virtual ~Counted() { ++*destroyed; }
    std::atomic<int>* destroyed;
};

struct Derived : Counted {
    using Counted::Counted;
};

TEST(SmartPtrTest, CopiesShareAndTheLastReleaseDestroysOnce)
{
    std::atomic<int> destroyed{0};
    {
        SmartPtr<Counted> a(new Counted(&destroyed));
        EXPECT_EQ(a.getRefCount(), 1);
        SmartPtr<Counted> b = a;
        EXPECT_EQ(a.getRefCount(), 2);
        EXPECT_TRUE(a == b);
        SmartPtr<Counted> moved(std::move(b));
        EXPECT_TRUE(b.isNull());
        EXPECT_EQ(a.getRefCount(), 2);
        a.reset();
        EXPECT_EQ(destroyed.load(), 0);
        EXPECT_EQ(moved.getRefCount(), 1);
    }
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(SmartPtrTest, NullAndConvertedPointers)
{
    SmartPtr<int> none;
    EXPECT_TRUE(none.isNull());
    EXPECT_FALSE(none);
    EXPECT_EQ(none.getRefCount(), 0);
    SmartPtr<int> alsoNone(nullptr);
    EXPECT_TRUE(none == alsoNone);

    std::atomic<int> destroyed{0};
    {
        SmartPtr<Derived> d(new Derived(&destroyed));
        SmartPtr<Counted> base(d);
        EXPECT_EQ(d.getRefCount(), 2);
        EXPECT_EQ(base.get(), d.get());
        d.reset();
    }
    EXPECT_EQ(destroyed.load(), 1);

    SmartPtr<std::vector<int>> made = makeSmart<std::vector<int>>(3, 7);
    EXPECT_EQ(made->size(), 3u);
    EXPECT_EQ((*made)[2], 7);
}

// Copies made and dropped on many threads at once keep an exact count.
TEST(SmartPtrTest, CountIsAtomicAcrossThreads)
{
    std::atomic<int> destroyed{0};
    SmartPtr<Counted> shared(new Counted(&destroyed));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([shared] {
            std::vector<SmartPtr<Counted>> held;
            for (int i = 0; i < 20000; ++i) {
                held.push_back(shared);
                if (held.size() > 16) {
                    held.clear();
                }
                SmartPtr<Counted> assigned;
                assigned = shared;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(shared.getRefCount(), 1);
    EXPECT_EQ(destroyed.load(), 0);

    // The last holder may be on any thread; the pointee dies exactly once.
    std::vector<std::thread> releasers;
    std::vector<SmartPtr<Counted>> copies(8, shared);
    shared.reset();
    for (auto& c : copies) {
        releasers.emplace_back([&c] { c.reset(); });
    }
    for (auto& t : releasers) {
        t.join();
    }
    EXPECT_EQ(destroyed.load(), 1);
}

}
}}}
