#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "analysis/GqrConstantPropagation.h"
#include "analysis/GuestAbiContract.h"
#include "codegen/expr/FloatValueExpressions.h"
#include "ir/IrNode.h"

namespace recomp {
class IGuestFunctionAbiProvider;
}

namespace recomp::test {

// One case of the compiled statement program: its instructions are emitted into a
// function of their own, run on a fresh guest state after `Setup`, and `Check` decides.
struct RunCase {
    std::string Name;
    std::string Setup;   // statements run on the fresh state before the case (ctx, guest memory)
    std::string Locals;  // declarations at the top of the case's body
    std::vector<IrInstructionPtr> Instructions;
    std::string Check;  // a boolean expression over ctx, guest memory and the locals
    bool Resident = false;
    bool EnablesClear = false;  // written as code that runs only where FPSCR enables no exception
    std::function<void(std::string&)> More;  // statements written by other emitters
    std::vector<std::string> Needs;           // runtime functions the forms call beyond the always-present ones
    // GQRs kept in locals (prologue and reloads written as the body emitter writes them).
    std::set<int32_t> HoistedGqrs;
    const GqrWriteMasks* GqrMasks = nullptr;
    const IGuestFunctionAbiProvider* AbiProvider = nullptr;
    const GuestAbiContractMap* Contracts = nullptr;
};

inline RunCase Case(std::string name, std::string setup, std::string locals, std::vector<IrInstructionPtr> instructions,
                    std::string check) {
    RunCase c;
    c.Name = std::move(name);
    c.Setup = std::move(setup);
    c.Locals = std::move(locals);
    c.Instructions = std::move(instructions);
    c.Check = std::move(check);
    return c;
}

// The groups of call and helper cases (CallExecutionCases.cpp).
std::vector<RunCase> CallCases();
std::vector<RunCase> InlineHelperCases();
std::vector<RunCase> QuantizedAccessCases();

}  // namespace recomp::test
