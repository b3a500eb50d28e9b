#pragma once

#include <cstdint>
#include <string>

namespace recomp {

// The function's boolean local that is true when GQR `index` held `value` on entry: the
// guard of accesses specialised for a GQR value known only under a run-time check.
std::string GqrEntryGuardName(uint32_t index, uint32_t value);

}  // namespace recomp
