#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/FunctionAbiClassifier.h"
#include "analysis/IgnoreCase.h"
#include "analysis/IrCfg.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "native/IGuestFunctionAbiProvider.h"

namespace recomp {

// The three analyses that give one guest function its inferred calling-convention facts.
// They read linear IR as lifted or canonical SSA alike: every name is reduced to its
// hardware register by removing the SSA version suffix first. Callee facts come from
// `callees`, which may in turn analyse the callee (the inferred provider passes itself).
class GuestFunctionAbiInference {
public:
    // "f1" .. "f13": the float argument registers, argument index i being "f" + (i + 1).
    static constexpr size_t kFloatArgumentCount = 13;
    static const std::array<std::string, kFloatArgumentCount>& FloatArgumentRegisters();

    // Every general-purpose and floating-point register whose entry value some path reads
    // before writing it (the stack pointer included): backward liveness at the entry.
    // A label twice is an invalid-argument error; an entry label naming no block gives none.
    static IgnoreCaseSet InferArgumentRegisters(const IrFunction& function, const IrCfg& graph,
                                                const IGuestFunctionAbiProvider& callees);
    // The float arguments whose entry values may reach an operation that consumes a scalar
    // double: forward may-alias of f1 .. f13 through copies and calls.
    static IgnoreCaseSet InferScalarFloatArguments(const IrFunction& function, const IrCfg& graph,
                                                   const IGuestFunctionAbiProvider& callees);
    // The registers an instruction reads and writes for the liveness, in table order.
    static std::vector<std::string> InstructionRegisterUsesForArgumentInference(
        const IrInstruction& instruction, const IGuestFunctionAbiProvider& callees);
    static std::vector<std::string> InstructionRegisterDefsForArgumentInference(const IrInstruction& instruction);
    // The call's arguments without the register arguments a known callee does not take.
    static std::vector<IrValue> CallArgumentsForArgumentInference(const IrCall& call,
                                                                  const IGuestFunctionAbiProvider& callees);

    // Save/restore thunk calls, from the process-wide thunk table.
    static bool IsInlineSaveThunk(const IrCall& call);
    static std::vector<std::string> InlineThunkDefs(const IrCall& call);

    // Register predicates, applied to names already stripped of their SSA suffix.
    static bool IsGprOrFprRegister(std::string_view name) noexcept;
    static bool IsFloatRegister(std::string_view name) noexcept;
    static bool IsGuestRegisterName(std::string_view name) noexcept;
    static bool IsGuestCallTarget(std::string_view target) noexcept;
    static bool IsScalarHelperConsumer(std::string_view helper) noexcept;
};

}  // namespace recomp
