#pragma once

#include "analysis/IgnoreCase.h"
#include "ir/IrFunction.h"
#include "ir/IrNode.h"
#include "ir/IrValue.h"

namespace recomp {

// Removes the assignments and arithmetic into compiler temporaries that nothing reads, so
// they never become dead C++ locals. Guest registers are never touched: only names
// without a register class take part.
class DeadPureLocalTemps {
public:
    // The same function object when nothing was removed; unchanged blocks stay the same
    // objects otherwise.
    static IrFunction ElideDeadPureLocalTemps(const IrFunction& function);
    // The instruction's backward transfer: its definition leaves the set, then its reads join.
    static void UpdateLivePureLocalTemps(const IrInstruction& instruction, IgnoreCaseSet& live);
    static void AddIfPureLocal(const IrValue& value, IgnoreCaseSet& live);
    static bool IsPureLocal(std::string_view name) noexcept;
};

}  // namespace recomp
