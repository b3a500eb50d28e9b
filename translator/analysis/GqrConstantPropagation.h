#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "analysis/IgnoreCase.h"
#include "ir/IrFunction.h"

namespace recomp {

// What is known at one point of a function: variable name -> 32-bit value, names compared
// without regard to case. A variable is an SSA name (the value it holds) or one of the
// register keys "gqr0" .. "gqr7" (the register's current value); an absent name is unknown.
using GqrState = IgnoreCaseMap<uint32_t>;
using GqrStatePtr = std::shared_ptr<const GqrState>;

// Register key -> value on entry to a function.
using GqrEntryConstants = GqrState;
using GqrEntryConstantsPtr = std::shared_ptr<const GqrEntryConstants>;

// Callee guest address -> bit n set when calling it may change gqr n.
using GqrWriteMasks = std::map<uint32_t, uint8_t>;
using GqrWriteMasksPtr = std::shared_ptr<const GqrWriteMasks>;

// The state at the entry of every block, by label without regard to case (empty for a
// block no path reaches). Compared by identity of the map.
struct GqrConstantFlow {
    std::shared_ptr<const IgnoreCaseMap<GqrStatePtr>> In;

    bool operator==(const GqrConstantFlow&) const = default;
};

std::string ToString(const GqrConstantFlow& flow);

// Forward propagation of 32-bit constants into the quantization registers of one SSA
// function, and the rewrite of the quantized paired-single accesses whose register value
// is then known. Stateless; safe on any number of threads.
class GqrConstantPropagation {
public:
    // Absent entry constants: nothing known on entry. Absent write masks: every callee may
    // write every register.
    static GqrConstantFlow Analyze(const IrFunction& function, const GqrEntryConstants* entryConstants = nullptr,
                                   const GqrWriteMasks* calleeWriteMasks = nullptr);

    // A new function with the same name, entry and block labels in which every quantized
    // access whose register is known carries the value: resolved accesses get KnownGqr
    // (with GuardKnownGqr = guarded), and unless keepHelperCalls is set the helper calls
    // "PPC_PsqL" / "PPC_PsqSt" become "<helper>Known_XXXXXXXX" or, guarded,
    // "<helper>KnownGuarded_XXXXXXXX". Guarded values hold only for the direct calls the
    // whole-program analysis saw, so the generated code checks them on entry. Unchanged
    // instructions are the input's own objects; a function with no access to specialize is
    // returned as it is.
    static IrFunction Specialize(const IrFunction& function, const GqrEntryConstants* entryConstants,
                                 const GqrWriteMasks* calleeWriteMasks, bool guarded, bool keepHelperCalls);
};

}  // namespace recomp
