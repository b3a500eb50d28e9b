#include "analysis/ParallelFor.h"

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

std::string MessageOf(const std::exception_ptr& error, ErrorKind& kind, bool& sameKind, bool first) {
    try {
        std::rethrow_exception(error);
    } catch (const TranslatorError& e) {
        if (first) kind = e.Kind();
        sameKind = sameKind && e.Kind() == kind;
        return e.what();
    } catch (const std::exception& e) {
        sameKind = false;
        return e.what();
    } catch (...) {
        sameKind = false;
        return "unknown error";
    }
}

}  // namespace

int ProcessorCount() noexcept {
    unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : static_cast<int>(count);
}

void ParallelFor(size_t count, std::optional<int> degree, const std::function<void(size_t)>& body) {
    int workers = degree.value_or(ProcessorCount());
    if (workers < 2 || count <= 1) {
        for (size_t i = 0; i < count; ++i) body(i);
        return;
    }
    std::vector<std::exception_ptr> errors(count);
    tbb::task_arena arena(workers);
    arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, count), [&](const tbb::blocked_range<size_t>& range) {
            for (size_t i = range.begin(); i != range.end(); ++i) {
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
    ErrorKind kind = ErrorKind::BrokenInvariant;
    bool sameKind = true;
    std::string message = fmt::format("{} parallel iterations failed:", failed.size());
    for (size_t i = 0; i < failed.size(); ++i) message += "\n" + MessageOf(failed[i], kind, sameKind, i == 0);
    throw TranslatorError(sameKind ? kind : ErrorKind::BrokenInvariant, message);
}

}  // namespace recomp
