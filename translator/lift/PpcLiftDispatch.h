#pragma once

#include <span>
#include <string_view>

#include "lift/PpcLiftFamily.h"

namespace recomp {

// The lifter's dispatch: every family's rows in one constant-time table keyed by the
// exact spelling, built once on first use. A spelling claimed by two families is a
// programming error and fails the build of the table.
class PpcLiftDispatch {
public:
    // The families in the order their TryLift hooks are offered an instruction.
    static std::span<const PpcLiftFamily* const> Families();
    // The arm of a spelling, or null.
    static PpcLiftArm Find(std::string_view spelling);
    static size_t SpellingCount();
};

}  // namespace recomp
