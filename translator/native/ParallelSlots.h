#pragma once

#include <cstddef>
#include <exception>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace recomp {

// Runs `work(i)` for every i below `count` on the worker pool, each result in its own slot,
// and returns the slots in index order. When iterations fail, the failure of the lowest
// index is raised, so the error a caller sees does not depend on scheduling.
template <typename T, typename Work>
std::vector<T> ComputeSlotsInParallel(size_t count, Work work) {
    std::vector<T> slots(count);
    std::vector<std::exception_ptr> failures(count);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 1), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t i = range.begin(); i != range.end(); ++i) {
            try {
                slots[i] = work(i);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
    });
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
    return slots;
}

}  // namespace recomp
