#pragma once

#include <cstdint>

#include "analysis/IgnoreCase.h"
#include "analysis/IrCfg.h"
#include "ir/IrFunction.h"

namespace recomp {

// The FPRs whose value on entry a function reads as pairs (paired-single helpers and
// quantized stores) before any call: the function's own flow states take its FPRs as
// scalars on entry, so a caller that holds one of these as a pair says so in the context
// (CpuContext::paired_fprs) and these reads take the value in the form it came in. Reads
// after a call are left out, since the callee may have written the register. The value's
// other reads (a scalar instruction, a copy, a phi, a call it is passed to) keep reading it
// as a scalar, as they did before: those reads alone change.
struct PairedEntryArguments {
    uint32_t Mask = 0;           // bit n = fn
    IgnoreCaseSet EntryValues;   // the SSA names of those entry values

    bool operator==(const PairedEntryArguments&) const = default;

    // `ssaFunction` in SSA form: an entry value is a name that is read and never written.
    static PairedEntryArguments Find(const IrFunction& ssaFunction, const IrCfg& cfg);

    // A guest call, or one that may be: anything but a runtime helper may write any FPR.
    static bool MayCallGuest(const IrInstruction& instruction);
};

}  // namespace recomp
