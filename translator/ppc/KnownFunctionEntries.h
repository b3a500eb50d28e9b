#pragma once

#include <cstdint>
#include <unordered_set>

namespace recomp {

// Guest addresses the caller already knows to be function entries; read-only while a
// disassembly runs.
using KnownFunctionEntries = std::unordered_set<uint32_t>;

}  // namespace recomp
