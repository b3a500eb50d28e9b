#pragma once

#include <cstdint>
#include <string>

#include "analysis/RepresentationEnvironment.h"
#include "ir/IrFunction.h"

namespace recomp {

// A leaf that saves a non-volatile FPR (f14..f31) to its frame on entry and reloads it
// before its one return only hands the caller the register's entry value back. When
// nothing else touches the slot, the entry value is kept in a local instead: the save is
// deleted and the reload becomes an assignment from the local. A paired-single save and
// reload of the slot above goes too, with address computations used only by them.
class LeafStackFprSaveRestore {
public:
    // The same function when nothing is elided. Each elided register's local is given the
    // representation "double" in `representations`.
    static IrFunction ElideLeafStackFprSaveRestore(const IrFunction& function, RepresentationEnvironment& representations);

    // "leaf_stack_saved_f" + n + "_entry".
    static std::string LeafStackSavedFprName(int32_t n);
};

}  // namespace recomp
