/*
 * Checks how indexed loops spread over threads and how batches are taken from a queue. The loop
 * tests cover the inline path, which keeps index order and runs on the caller's thread, and the
 * threaded path, where only the results, the peak concurrency and the reported failures are fixed.
 * The threaded tests share state through atomics or through separate vector slots, and read plain
 * results only after the loop has returned.
 */
#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include <gtest/gtest.h>

#include "core/TranslatorError.h"
#include "driver/IndexedParallel.h"
#include "driver/QueueBatch.h"

namespace recomp {
namespace {

TEST(IndexedParallel, InlineRunsInOrderAndStopsAtTheFirstFailure) {
    std::vector<int32_t> order;
    // Index 2 throws after it has been recorded, so the list ends with 2, and indices 3 and 4 must
    // not start.
    EXPECT_THROW(IndexedParallel::For(5, {1},
                                      [&](int32_t i) {
                                          order.push_back(i);
                                          if (i == 2) Fail(ErrorKind::InvalidData, "bad 2");
                                      }),
                 TranslatorError);
    EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2}));

    // One index runs inline on the calling thread even with a high degree.
    std::thread::id caller = std::this_thread::get_id();
    std::thread::id seen;
    IndexedParallel::For(1, {8}, [&](int32_t) { seen = std::this_thread::get_id(); });
    EXPECT_EQ(seen, caller);

    // A count of zero or below means no iterations and no error.
    int runs = 0;
    IndexedParallel::For(0, {8}, [&](int32_t) { ++runs; });
    IndexedParallel::For(-3, {8}, [&](int32_t) { ++runs; });
    EXPECT_EQ(runs, 0);
}

TEST(IndexedParallel, ParallelFillsEverySlotWithinTheDegree) {
    // Sized up front so that each iteration writes its own element without a lock. The filler -1
    // can't be mistaken for a result, since the results i * 2 are not negative.
    std::vector<int32_t> slots(1000, -1);
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    IndexedParallel::For(static_cast<int32_t>(slots.size()), {4}, [&](int32_t i) {
        int now = ++running;
        int old = peak.load();
        // Raises the peak to now unless another thread has already recorded more. A failed
        // exchange reloads old, so the loop compares again with the latest peak and stops once
        // that is at least now.
        while (now > old && !peak.compare_exchange_weak(old, now)) {
        }
        slots[static_cast<size_t>(i)] = i * 2;
        --running;
    });
    for (size_t i = 0; i < slots.size(); ++i) ASSERT_EQ(slots[i], static_cast<int32_t>(i * 2));
    EXPECT_LE(peak.load(), 4);
}

TEST(IndexedParallel, FailuresSurfaceAloneOrCombined) {
    try {
        IndexedParallel::For(64, {4}, [](int32_t i) {
            if (i == 7) Fail(ErrorKind::InvalidData, "only seven");
        });
        FAIL();
    } catch (const TranslatorError& error) {
        // A single failure keeps its own kind and exact text, with nothing wrapped around it.
        EXPECT_EQ(error.Kind(), ErrorKind::InvalidData);
        EXPECT_STREQ(error.what(), "only seven");
    }
    // Two iterations that can only fail together: each waits until the other has started.
    std::atomic<int> started{0};
    try {
        IndexedParallel::For(2, {4}, [&](int32_t i) {
            ++started;
            // Bounded, so a pool that never runs both at once fails the test instead of hanging.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (started.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            Fail(ErrorKind::InvalidData, i == 0 ? "first broke" : "second broke");
        });
        FAIL();
    } catch (const TranslatorError& error) {
        std::string message = error.what();
        // Looks for both texts without fixing their order or what stands between them.
        EXPECT_NE(message.find("first broke"), std::string::npos) << message;
        EXPECT_NE(message.find("second broke"), std::string::npos) << message;
    }
}

TEST(QueueBatch, DequeueHonoursMaxAndSkips) {
    std::deque<uint32_t> queue = {1, 2, 3, 4, 5};
    // A maximum of 0 takes nothing and leaves the queue as it was.
    EXPECT_TRUE(QueueBatch::Dequeue(queue, 0).empty());
    EXPECT_EQ(queue.size(), 5u);
    std::function<bool(const uint32_t&)> skipFirstTwo = [](const uint32_t& v) { return v <= 2; };
    // Skipped items leave the queue but don't count towards the maximum: 1 and 2 are dropped, 3, 4
    // and 5 fill the batch of three, and nothing remains.
    EXPECT_EQ(QueueBatch::Dequeue(queue, 3, skipFirstTwo), (std::vector<uint32_t>{3, 4, 5}));
    EXPECT_TRUE(queue.empty());

    std::deque<std::pair<uint32_t, int32_t>> work = {{0x80003100, 0}, {0x80003200, 1}, {0x80003300, 1}};
    auto batch = QueueBatch::Dequeue(work, 2);
    EXPECT_EQ(batch.size(), 2u);
    EXPECT_EQ(work.size(), 1u);
}

}  // namespace
}  // namespace recomp
