/*
 * Runs an indexed loop body either inline on the calling thread or across a bounded TBB arena, and
 * turns failures into one exception for the caller. The parallel path collects exceptions under a
 * lock, then rethrows or merges them after the loop has ended. MessageOf supplies each inner text
 * for the merged error.
 */
#include "driver/IndexedParallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "core/TranslatorError.h"

namespace recomp {
namespace {

std::string MessageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

void IndexedParallel::For(int32_t count, const LoopOptions& options, const std::function<void(int32_t)>& body) {
    if (count < 1) return;
    // Inline, an exception leaves straight from the body, so the indices after it do not run and
    // nothing is merged.
    if (options.MaxDegreeOfParallelism < 2 || count == 1) {
        for (int32_t i = 0; i < count; ++i) body(i);
        return;
    }

    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<std::pair<int32_t, std::exception_ptr>> failures;
    tbb::task_arena arena(options.MaxDegreeOfParallelism);
    arena.execute([&] {
        tbb::parallel_for(
            tbb::blocked_range<int32_t>(0, count, 1),
            [&](const tbb::blocked_range<int32_t>& range) {
                for (int32_t i = range.begin(); i != range.end(); ++i) {
                    // The flag is checked between iterations only: one already running finishes,
                    // and may fail too, which is how several failures can accumulate.
                    if (stop.load(std::memory_order_relaxed)) return;
                    try {
                        body(i);
                    } catch (...) {
                        stop.store(true, std::memory_order_relaxed);
                        std::lock_guard<std::mutex> guard(lock);
                        failures.emplace_back(i, std::current_exception());
                    }
                }
            },
            tbb::simple_partitioner());
    });

    if (failures.empty()) return;
    if (failures.size() == 1) std::rethrow_exception(failures.front().second);
    // Name the failures in index order so the message does not depend on scheduling.
    std::sort(failures.begin(), failures.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // If indices 7 and 3 fail, the text begins with "2 iterations failed:" and lists [3] before
    // [7].
    std::string message = fmt::format("{} iterations failed:", failures.size());
    for (const auto& [index, error] : failures) message += fmt::format(" [{}] {}", index, MessageOf(error));
    Fail(ErrorKind::BrokenInvariant, message);
}

}  // namespace recomp
