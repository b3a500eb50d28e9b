#include "core/IndexedParallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <queue>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_for_each.h>
#include <tbb/task_arena.h>

#include "core/TranslatorError.h"

namespace recomp {
namespace {

// The kind the combined error keeps: the failures' common kind, else the family they all
// belong to (two input/output failures of different special cases are still input/output),
// else a broken invariant.
ErrorKind CommonKind(const std::vector<ErrorKind>& kinds) {
    for (ErrorKind candidate : kinds)
        if (std::all_of(kinds.begin(), kinds.end(), [&](ErrorKind kind) { return IsKindOf(kind, candidate); }))
            return candidate;
    for (ErrorKind family : {ErrorKind::InputOutput, ErrorKind::InvalidArgument, ErrorKind::BrokenInvariant})
        if (std::all_of(kinds.begin(), kinds.end(), [&](ErrorKind kind) { return IsKindOf(kind, family); }))
            return family;
    return ErrorKind::BrokenInvariant;
}

std::string MessageOf(const std::exception_ptr& error, std::vector<ErrorKind>& kinds, bool& allTranslatorErrors) {
    try {
        std::rethrow_exception(error);
    } catch (const TranslatorError& e) {
        kinds.push_back(e.Kind());
        return e.what();
    } catch (const std::exception& e) {
        allTranslatorErrors = false;
        return e.what();
    } catch (...) {
        allTranslatorErrors = false;
        return "unknown error";
    }
}

// Slot i holds the failure of iteration i, if any.
void RaiseFailures(const std::vector<std::exception_ptr>& slots) {
    std::vector<std::exception_ptr> failed;
    for (const std::exception_ptr& error : slots)
        if (error) failed.push_back(error);
    if (failed.empty()) return;
    if (failed.size() == 1) std::rethrow_exception(failed.front());
    std::vector<ErrorKind> kinds;
    bool allTranslatorErrors = true;
    std::string message = fmt::format("{} parallel iterations failed:", failed.size());
    for (const std::exception_ptr& error : failed) message += "\n" + MessageOf(error, kinds, allTranslatorErrors);
    throw TranslatorError(allTranslatorErrors ? CommonKind(kinds) : ErrorKind::BrokenInvariant, message);
}

// Runs iteration i, keeping what it throws in slot i for RaiseFailures.
auto Recording(std::vector<std::exception_ptr>& failures, const std::function<void(int32_t)>& body) {
    return [&failures, &body](int32_t i) {
        try {
            body(i);
        } catch (...) {
            failures[static_cast<size_t>(i)] = std::current_exception();
        }
    };
}

}  // namespace

int32_t ProcessorCount() noexcept {
    unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : static_cast<int32_t>(count);
}

LoopOptions LoopOptions::DegreeOrProcessorCount(std::optional<int32_t> degree) {
    return LoopOptions{degree.value_or(ProcessorCount())};
}

LoopOptions LoopOptions::SharedPool() { return LoopOptions{tbb::this_task_arena::max_concurrency()}; }

void IndexedParallel::For(int32_t count, const LoopOptions& options, const std::function<void(int32_t)>& body) {
    if (count < 1) return;
    std::vector<std::exception_ptr> failures(static_cast<size_t>(count));
    const auto run = Recording(failures, body);
    if (options.MaxDegreeOfParallelism < 2 || count == 1) {
        for (int32_t i = 0; i < count; ++i) run(i);
    } else {
        // One task per index: iterations are whole functions or files, of very uneven cost.
        tbb::task_arena arena(options.MaxDegreeOfParallelism);
        arena.execute([&] {
            tbb::parallel_for(
                tbb::blocked_range<int32_t>(0, count, 1),
                [&](const tbb::blocked_range<int32_t>& range) {
                    for (int32_t i = range.begin(); i != range.end(); ++i) run(i);
                },
                tbb::simple_partitioner());
        });
    }
    RaiseFailures(failures);
}

std::vector<int32_t> IndexedParallel::StartOrderForCosts(const std::vector<int64_t>& costs, int32_t degree) {
    const auto count = static_cast<int32_t>(costs.size());
    if (count == 0) return {};
    const int64_t others = std::max(degree, 1) - 1;
    int64_t total = 0;
    for (int64_t cost : costs) total += cost;
    const int64_t mean = total / count;
    // Built from the end, `after` being the work placed behind the next place. An iteration
    // no dearer than the mean takes its place: a late one costs the run no more than any.
    // A dearer one waits until the work behind covers its excess for every other worker; the
    // cheapest that waits is the first to fit. What still waits at the front starts first,
    // dearest first. Among equal costs the lower index starts first.
    int64_t after = 0;
    auto fits = [&](int64_t cost) { return (cost - mean) * others <= after; };
    std::set<std::pair<int64_t, int32_t>> waiting;  // (cost, -index)
    std::vector<int32_t> backwards;
    backwards.reserve(costs.size());
    for (int32_t i = count - 1; i >= 0; --i) {
        waiting.emplace(costs[static_cast<size_t>(i)], -i);
        while (!waiting.empty() && fits(waiting.begin()->first)) {
            backwards.push_back(-waiting.begin()->second);
            after += waiting.begin()->first;
            waiting.erase(waiting.begin());
        }
    }
    std::vector<int32_t> order;
    order.reserve(costs.size());
    for (auto dearest = waiting.rbegin(); dearest != waiting.rend(); ++dearest) order.push_back(-dearest->second);
    order.insert(order.end(), backwards.rbegin(), backwards.rend());
    return order;
}

void IndexedParallel::ForInStartOrder(const std::vector<int32_t>& order, const LoopOptions& options,
                                      const std::function<void(int32_t)>& body) {
    const size_t count = order.size();
    if (count == 0) return;
    std::vector<std::exception_ptr> failures(count);
    const auto run = Recording(failures, body);
    if (options.MaxDegreeOfParallelism < 2 || count == 1) {
        for (int32_t i : order) run(i);
    } else {
        // Each worker takes the next index of the order when it is free, so the start order
        // is the given one whatever the pool's stealing does.
        std::atomic<size_t> next{0};
        const auto workers =
            static_cast<int32_t>(std::min<size_t>(count, static_cast<size_t>(options.MaxDegreeOfParallelism)));
        tbb::task_arena arena(options.MaxDegreeOfParallelism);
        arena.execute([&] {
            tbb::parallel_for(
                tbb::blocked_range<int32_t>(0, workers, 1),
                [&](const tbb::blocked_range<int32_t>&) {
                    for (size_t k = next.fetch_add(1); k < count; k = next.fetch_add(1)) run(order[k]);
                },
                tbb::simple_partitioner());
        });
    }
    RaiseFailures(failures);
}

void IndexedParallel::ForInDependencyOrder(const std::vector<std::vector<int32_t>>& readers,
                                           const LoopOptions& options, const std::function<void(int32_t)>& body) {
    const size_t count = readers.size();
    std::vector<std::exception_ptr> failures(count);
    std::unique_ptr<std::atomic<int32_t>[]> pending(new std::atomic<int32_t>[count]);
    for (size_t i = 0; i < count; ++i) pending[i].store(0, std::memory_order_relaxed);
    for (const std::vector<int32_t>& reading : readers)
        for (int32_t reader : reading) pending[static_cast<size_t>(reader)].fetch_add(1, std::memory_order_relaxed);
    std::vector<int32_t> ready;
    for (size_t i = 0; i < count; ++i)
        if (pending[i].load(std::memory_order_relaxed) == 0) ready.push_back(static_cast<int32_t>(i));

    // Runs one index and hands back, through `release`, each reader it was the last to wait for.
    // A failed index still releases its readers: every index runs, as in For.
    auto run = [&](int32_t i, const auto& release) {
        try {
            body(i);
        } catch (...) {
            failures[static_cast<size_t>(i)] = std::current_exception();
        }
        for (int32_t reader : readers[static_cast<size_t>(i)])
            if (pending[static_cast<size_t>(reader)].fetch_sub(1, std::memory_order_acq_rel) == 1) release(reader);
    };
    if (options.MaxDegreeOfParallelism < 2 || count == 1) {
        std::priority_queue<int32_t, std::vector<int32_t>, std::greater<int32_t>> queue(ready.begin(), ready.end());
        while (!queue.empty()) {
            const int32_t i = queue.top();
            queue.pop();
            run(i, [&](int32_t reader) { queue.push(reader); });
        }
    } else {
        tbb::task_arena arena(options.MaxDegreeOfParallelism);
        arena.execute([&] {
            tbb::parallel_for_each(ready.begin(), ready.end(), [&](int32_t i, tbb::feeder<int32_t>& feeder) {
                run(i, [&](int32_t reader) { feeder.add(reader); });
            });
        });
    }
    RaiseFailures(failures);
}

}  // namespace recomp
