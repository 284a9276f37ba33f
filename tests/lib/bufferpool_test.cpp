// The shared pool of transfer buffers: what it keeps, how much, and for how
// long. Each test has a pool of its own.
#include "libvaelstor/bufferpool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using Vaelstor::BufferPool;
using namespace std::chrono_literals;

namespace {

// A string holding `capacity` bytes of reserved (untouched) memory.
std::string withCapacity(size_t capacity)
{
    std::string s;
    s.reserve(capacity);
    return s;
}

constexpr size_t MiB = size_t(1) << 20;

struct KeepCase
{
    const char *what;
    size_t capacity;
    bool kept;
};

class BufferPoolKeeps : public ::testing::TestWithParam<KeepCase>
{
};

} // namespace

TEST(BufferPool, idleDelayDefaultsToTenSeconds)
{
    BufferPool pool;
    EXPECT_EQ(pool.idleDelay(), std::chrono::milliseconds(10s));
    EXPECT_EQ(BufferPool::kDefaultIdleDelay, std::chrono::milliseconds(10s));
}

TEST_P(BufferPoolKeeps, onlyBlockSizedBuffers)
{
    BufferPool pool;
    std::string buffer = withCapacity(GetParam().capacity);
    const size_t capacity = buffer.capacity();
    pool.give(std::move(buffer));
    EXPECT_EQ(pool.keptBytes(), GetParam().kept ? capacity : 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BufferPoolKeeps,
                         ::testing::Values(KeepCase{"small", 256 * 1024, false},
                                           KeepCase{"lastBlockOfAFile", 3 * MiB, true},
                                           KeepCase{"block", BufferPool::kBlockBytes, true},
                                           KeepCase{"twoBlocks", 8 * MiB, false},
                                           KeepCase{"largeBody", 200 * MiB, false}),
                         [](const ::testing::TestParamInfo<KeepCase> &info) { return std::string(info.param.what); });

TEST(BufferPool, keepsAtMostAFewBlocksAndNoLargeBody)
{
    BufferPool pool;
    for (size_t i = 0; i < BufferPool::kMaxIdle + 4; ++i)
        pool.give(withCapacity(BufferPool::kBlockBytes));
    pool.give(withCapacity(16 * MiB));
    pool.give(withCapacity(512 * MiB));

    EXPECT_EQ(pool.keptCount(), BufferPool::kMaxIdle);
    EXPECT_EQ(pool.keptBytes(), BufferPool::kMaxIdle * BufferPool::kBlockBytes);
    // Every kept block serves a block, and nothing larger is on hand.
    EXPECT_GE(pool.takeKept(BufferPool::kBlockBytes).capacity(), BufferPool::kBlockBytes);
    EXPECT_EQ(pool.takeKept(16 * MiB).capacity(), std::string().capacity());
}

TEST(BufferPool, idleBlocksAreFreedOnceTheDelayHasPassed)
{
    BufferPool pool;
    pool.setIdleDelay(2s);
    const auto given = BufferPool::Clock::now();
    pool.give(withCapacity(BufferPool::kBlockBytes));
    pool.give(withCapacity(BufferPool::kBlockBytes));

    // Not yet due: kept, and the caller learns how long to wait.
    const auto left = pool.trimIdle(given + 1s);
    EXPECT_EQ(pool.keptCount(), 2u);
    EXPECT_GT(left, 0ms);
    EXPECT_LT(left, 2s);

    // Due: every idle block is freed and nothing is left to wait for.
    EXPECT_EQ(pool.trimIdle(BufferPool::Clock::now() + 2s), 0ms);
    EXPECT_EQ(pool.keptBytes(), 0u);

    // A take or give after the delay frees stale blocks by itself too.
    pool.setIdleDelay(0ms);
    pool.give(withCapacity(BufferPool::kBlockBytes));
    EXPECT_EQ(pool.takeKept(BufferPool::kBlockBytes).capacity(), std::string().capacity());
    EXPECT_EQ(pool.keptCount(), 0u);
}
