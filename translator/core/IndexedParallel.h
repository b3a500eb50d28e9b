#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace recomp {

// The processor count (at least 1).
int32_t ProcessorCount() noexcept;

struct LoopOptions {
    int32_t MaxDegreeOfParallelism = 1;  // at least 1

    // The given degree, or the processor count when none is given.
    static LoopOptions DegreeOrProcessorCount(std::optional<int32_t> degree);
    // Every thread the shared pool offers where the loop starts: the processor count, or the
    // limit of the arena the caller runs in.
    static LoopOptions SharedPool();
};

// The translator's one worker pool. Each iteration writes only its own slot of arrays the
// caller sized beforehand, so results can be merged in index order afterwards, whatever the
// thread count.
//
// Every iteration runs, whatever the others do. When exactly one fails, its error is raised
// unchanged; when several fail, one error names every message in index order, of their
// common kind. Which iterations fail then depends on the input alone, so the error is the
// same at any degree and in any schedule.
class IndexedParallel {
public:
    // Runs body(i) for i in 0..count-1 with at most the options' degree running at once. A
    // degree below 2 or a count of 1 runs inline on the calling thread, in index order.
    static void For(int32_t count, const LoopOptions& options, const std::function<void(int32_t)>& body);

    // As For, over the indices of `order` (a permutation of 0..order.size()-1) started in that
    // order: a loop whose iterations' costs are known beforehand starts the dearest first,
    // so that no long one starts last and runs alone at the end. Inline, they run in that
    // order.
    static void ForInStartOrder(const std::vector<int32_t>& order, const LoopOptions& options,
                                const std::function<void(int32_t)>& body);

    // A start order for iterations of the given costs on `degree` workers: index order, except
    // that an iteration dearer than the mean moves forward until the work started after it
    // keeps the other workers busy for as long as it runs beyond an ordinary one, so that no
    // costly one runs alone at the end. Only the few costly ones near the end move, no
    // further than they must, which keeps what runs at once (and the memory it takes) as in
    // index order.
    static std::vector<int32_t> StartOrderForCosts(const std::vector<int64_t>& costs, int32_t degree);

    // Runs body(i) for every i below readers.size() once every index that i reads has
    // finished; readers[j] lists the indices that read j, and must form no cycle. Inline, the
    // ready indices run lowest first.
    static void ForInDependencyOrder(const std::vector<std::vector<int32_t>>& readers, const LoopOptions& options,
                                     const std::function<void(int32_t)>& body);
};

// Runs work(i) for every i below count on the pool and returns the results in index order.
template <typename T, typename Work>
std::vector<T> ComputeSlotsInParallel(size_t count, const LoopOptions& options, Work work) {
    std::vector<T> slots(count);
    IndexedParallel::For(static_cast<int32_t>(count), options,
                         [&](int32_t i) { slots[static_cast<size_t>(i)] = work(static_cast<size_t>(i)); });
    return slots;
}

}  // namespace recomp
