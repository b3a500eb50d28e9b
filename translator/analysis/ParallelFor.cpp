/*
 * Spreads an index range over a bounded set of worker threads and gathers the failures.
 * ParallelFor either loops in the calling thread or runs the range in a task arena, where each
 * exception is parked in the slot of its index. Once all iterations are done, a lone failure is
 * rethrown and several are merged by MessageOf and CommonKind into one TranslatorError.
 */
#include "analysis/ParallelFor.h"

#include <algorithm>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "core/TranslatorError.h"

namespace recomp {
namespace {

// The kind the combined error keeps: the failures' common kind, else the family they all
// belong to (two input/output failures of different special cases are still input/output),
// else a broken invariant.
ErrorKind CommonKind(const std::vector<ErrorKind>& kinds) {
    // Picks the first kind that all the failures belong to, so a general kind wins when the others
    // are special cases of it.
    for (ErrorKind candidate : kinds)
        if (std::all_of(kinds.begin(), kinds.end(), [&](ErrorKind kind) { return IsKindOf(kind, candidate); }))
            return candidate;
    for (ErrorKind family : {ErrorKind::InputOutput, ErrorKind::InvalidArgument, ErrorKind::BrokenInvariant})
        if (std::all_of(kinds.begin(), kinds.end(), [&](ErrorKind kind) { return IsKindOf(kind, family); }))
            return family;
    return ErrorKind::BrokenInvariant;
}

// Rethrows the stored error to learn its type. Only a TranslatorError adds to `kinds`; anything
// else clears the flag, and the caller then ignores `kinds`.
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

}  // namespace

int ProcessorCount() noexcept {
    // The standard library returns 0 when the count cannot be determined.
    unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : static_cast<int>(count);
}

void ParallelFor(size_t count, std::optional<int> degree, const std::function<void(size_t)>& body) {
    int workers = degree.value_or(ProcessorCount());
    if (workers < 2 || count <= 1) {
        // An exception leaves at once here and the later indices do not run, whereas the parallel
        // path still runs the remaining ones.
        for (size_t i = 0; i < count; ++i) body(i);
        return;
    }
    // One slot per index lets workers record errors without a lock and keeps them in index order.
    std::vector<std::exception_ptr> errors(count);
    tbb::task_arena arena(workers);
    arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, count), [&](const tbb::blocked_range<size_t>& range) {
            for (size_t i = range.begin(); i != range.end(); ++i) {
                // Nothing may escape the loop body, because an exception leaving it would make TBB
                // cancel the iterations not yet started.
                try {
                    body(i);
                } catch (...) {
                    errors[i] = std::current_exception();
                }
            }
        });
    });

    std::vector<std::exception_ptr> failed;
    for (auto& error : errors)
        if (error) failed.push_back(error);
    if (failed.empty()) return;
    if (failed.size() == 1) std::rethrow_exception(failed.front());
    std::vector<ErrorKind> kinds;
    bool allTranslatorErrors = true;
    std::string message = fmt::format("{} parallel iterations failed:", failed.size());
    // This loop must come before the throw, as it fills `kinds` and settles the flag that picks
    // the error kind.
    for (const std::exception_ptr& error : failed) message += "\n" + MessageOf(error, kinds, allTranslatorErrors);
    throw TranslatorError(allTranslatorErrors ? CommonKind(kinds) : ErrorKind::BrokenInvariant, message);
}

}  // namespace recomp
