#include "codegen/gqr/GqrEntryGuards.h"

#include <fmt/format.h>

namespace recomp {

std::string GqrEntryGuardName(uint32_t index, uint32_t value) {
    return fmt::format("gqr_entry_{}_{:08X}", index, value);
}

}  // namespace recomp
