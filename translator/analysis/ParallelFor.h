#pragma once

#include <cstddef>
#include <functional>
#include <optional>

namespace recomp {

// The processor count (at least 1).
int ProcessorCount() noexcept;

// Runs body(i) for every i in [0, count) with at most `degree` workers (the processor count
// when absent). A degree below 2 or a range of one index runs inline, in order. Each
// iteration must write only its own slot. When exactly one iteration fails its error is
// raised as it was; when several fail, one error carries all their messages in index order.
void ParallelFor(size_t count, std::optional<int> degree, const std::function<void(size_t)>& body);

}  // namespace recomp
