#pragma once

#include <deque>
#include <functional>
#include <vector>

namespace recomp {

// Takes up to `max` items off the head of a FIFO queue; items the skip test rejects are
// consumed without counting, so a batch may take more than `max` items off the queue.
class QueueBatch {
public:
    template <typename T>
    static std::vector<T> Dequeue(std::deque<T>& queue, int max, const std::function<bool(const T&)>& skip = {}) {
        std::vector<T> batch;
        if (max < 1) return batch;
        batch.reserve(std::min<size_t>(static_cast<size_t>(max), queue.size()));
        while (!queue.empty() && batch.size() < static_cast<size_t>(max)) {
            T item = std::move(queue.front());
            queue.pop_front();
            if (skip && skip(item)) continue;
            batch.push_back(std::move(item));
        }
        return batch;
    }
};

}  // namespace recomp
