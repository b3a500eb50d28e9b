#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analysis/GuestAbiContract.h"
#include "analysis/GuestStateFreeCalls.h"
#include "ir/IrFunction.h"

namespace recomp {

using StateFreeSymbolMap = std::unordered_map<uint32_t, std::string>;

enum class StateFreeRegisterKind { Gpr, Fpr, Cr, Xer, Ctr, Lr, Fpscr, Gqr, Hid };

// One register of a state-free input or output list; CR is one value for all fields.
struct StateFreeRegister {
    StateFreeRegisterKind Kind = StateFreeRegisterKind::Gpr;
    int32_t Number = 0;
};

// The calling convention of state-free variants: a callee's register inputs travel as
// C++ arguments and its outputs come back as the result, in one fixed register order
// (GPRs, FPRs, CR, XER, CTR, LR, FPSCR, GQRs, HIDs), as the callee's narrowed contract
// names them. These are the texts a call site writes; the variants themselves are built
// elsewhere.
class StateFreeCalls {
public:
    static std::vector<StateFreeRegister> StateFreeInputs(const GuestAbiContract& contract);
    static std::vector<StateFreeRegister> StateFreeOutputs(const GuestAbiContract& contract);
    // "ctx->gpr[3]", "ctx->cr", "ctx->hid2", ...
    static std::string ContextText(const StateFreeRegister& reg);
    // How the outputs travel back: 0, 1 or 2 (none, one 64-bit value, two), or 3 for the
    // result structure, which also holds every FPR output: a register is ps0's 64 bits and
    // ps1's 32, more than one value carries.
    static size_t ResultShape(const std::vector<StateFreeRegister>& outputs);
    // Output k in the result named `result` of that shape: the result itself, result[k], or
    // the register's field (an FPR field as the whole register).
    static std::string OutputValue(std::string_view result, size_t k, size_t shape, const StateFreeRegister& reg);

    static bool IsStateFreeCallSafe(const GuestAbiContract& contract) noexcept;
    static bool StateFreeHasOutputs(const GuestAbiContract& contract) noexcept;
    static int32_t StateFreeInputCount(const GuestAbiContract& contract) noexcept;
    static int32_t StateFreeOutputCount(const GuestAbiContract& contract) noexcept;
    // At most 4 inputs and 2 outputs: what the host passes and returns in registers.
    static bool StateFreeFitsNativeRegisterBudget(const GuestAbiContract& contract) noexcept;

    static std::string StateFreeResultType(uint32_t target);
    static std::string StateFreeReturnType(uint32_t target, const GuestAbiContract& contract);
    // The guarded result structure of a callee with 3 or more outputs; nothing otherwise.
    static void AppendStateFreeResultDeclaration(std::string& out, uint32_t target, const GuestAbiContract& contract);
    // "uint32_t native_r3, PPC_FPR native_f1" with names, "uint32_t, PPC_FPR" without.
    static std::string StateFreeParameterList(const GuestAbiContract& contract, bool withNames);
    // The declarations a caller needs: each direct call target of `own` with a state-free
    // symbol and contract (its structure first), then each distinct variant symbol once in
    // ordinal order, and an empty line when any target has a state-free symbol.
    static void AppendStateFreeCalleeDeclarations(std::string& out, const GuestAbiContract& own,
                                                  const GuestAbiContractMap* contracts,
                                                  const StateFreeSymbolMap* symbols,
                                                  const std::vector<GuestStateFreeCallVariant>& variants);

    // The condition under which a caller may take the state-free entry of `target`: every
    // state-free function the call can reach must be available and fit the budget, since
    // variants call their callees' variants without a condition of their own.
    static std::string StateFreeAvailabilityCondition(uint32_t target, const GuestAbiContractMap* contracts,
                                                      const StateFreeSymbolMap* symbols);
    // The arguments read from the context; a known link value replaces LR.
    static std::string StateFreeCallArguments(const GuestAbiContract& contract, std::optional<uint32_t> linkValue);
    // The stores of every output of the result named `result` back into the context.
    static void AppendStateFreeResultStores(std::string& out, std::string_view pad, uint32_t target,
                                            const GuestAbiContract& contract, std::string_view result);
    // A call that leaves no link destination reads LR: the callee returns through it.
    static bool HasBlankDestinationCall(const IrFunction& function);
};

}  // namespace recomp
