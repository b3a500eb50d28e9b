/*
 * Checks that taking a batch from the front of a queue respects the limit and the optional skip
 * predicate.
 */
#include <deque>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "driver/QueueBatch.h"

namespace recomp {
namespace {

TEST(QueueBatch, DequeueHonoursMaxAndSkips) {
    std::deque<uint32_t> queue = {1, 2, 3, 4, 5};
    EXPECT_TRUE(QueueBatch::Dequeue(queue, 0).empty());
    EXPECT_EQ(queue.size(), 5u);
    std::function<bool(const uint32_t&)> skipFirstTwo = [](const uint32_t& v) { return v <= 2; };
    // Skipped items leave the queue but do not count towards the limit: 1 and 2 are dropped, then
    // 3, 4 and 5 fill it.
    EXPECT_EQ(QueueBatch::Dequeue(queue, 3, skipFirstTwo), (std::vector<uint32_t>{3, 4, 5}));
    EXPECT_TRUE(queue.empty());

    std::deque<std::pair<uint32_t, int32_t>> work = {{0x80003100, 0}, {0x80003200, 1}, {0x80003300, 1}};
    auto batch = QueueBatch::Dequeue(work, 2);
    EXPECT_EQ(batch.size(), 2u);
    EXPECT_EQ(work.size(), 1u);
}

}  // namespace
}  // namespace recomp
