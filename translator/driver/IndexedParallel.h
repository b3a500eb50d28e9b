#pragma once

#include <cstdint>
#include <functional>

namespace recomp {

struct LoopOptions {
    int32_t MaxDegreeOfParallelism = 1;  // at least 1
};

// Runs a body over 0..count-1 with a bounded degree of parallelism. Each iteration writes
// only its own slot of arrays the caller sized beforehand, so results can be merged in
// index order afterwards, whatever the thread count.
class IndexedParallel {
public:
    // One failing iteration surfaces unchanged; several surface as one error naming every
    // inner message. After a failure no further iterations start.
    static void For(int32_t count, const LoopOptions& options, const std::function<void(int32_t)>& body);
};

}  // namespace recomp
