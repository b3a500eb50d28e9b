#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "analysis/GuestAbiContract.h"
#include "analysis/IgnoreCase.h"
#include "ir/IrInstructions.h"
#include "ir/IrNode.h"
#include "ir/IrValue.h"

namespace recomp {

// Block label -> register base names live at the block's entry; labels and names compared
// without regard to case.
struct RegisterLiveness {
    IgnoreCaseMap<IgnoreCaseSet> In;
    bool operator==(const RegisterLiveness&) const = default;
};

// The registers a return stores back from the leaf register cache: they count as read by
// every return, so a register written on only some paths stays live up to the entry.
struct ReturnFlushRegisters {
    std::set<int32_t> Gprs;
    std::set<int32_t> Fprs;
};

// A guest call's effect on the registers, as bit masks.
struct GuestCallRegisterEffects {
    uint32_t Reads = 0;
    uint32_t Writes = 0;
    bool operator==(const GuestCallRegisterEffects&) const = default;
};

// The register base names each instruction reads and writes in the emitted code, for the
// generator's own liveness: memory-range pointers, the hidden effects of runtime helpers,
// guest callees by contract (all registers without one), the save/restore thunk runs and
// the registers a return stores back. Version suffixes are removed.
class RegisterLivenessUses {
public:
    static std::vector<std::string> InstructionRegisterUsesForLiveness(const IrInstruction& instruction,
                                                                       const ReturnFlushRegisters& cache,
                                                                       const GuestAbiContractMap* contracts);
    static std::vector<std::string> InstructionRegisterDefsForLiveness(const IrInstruction& instruction,
                                                                       const GuestAbiContractMap* contracts);

    static void RegisterUsesFromValues(const std::vector<const IrValue*>& values, std::vector<std::string>& names);
    static std::vector<std::string> InlineGuestThunkRegisterUses(const IrCall& call);
    static std::vector<std::string> InlineGuestThunkRegisterDefs(const IrCall& call);
    static std::vector<std::string> ReturnFlushUses(const ReturnFlushRegisters& cache);

    // Nothing for an inline save/restore thunk target; the contract's read-before-write and
    // possible-write masks when one is known and does not need the complete context; all
    // 32 registers otherwise.
    static GuestCallRegisterEffects GuestCallGprEffects(const IrCall& call, const GuestAbiContractMap* contracts);
    static GuestCallRegisterEffects GuestCallFprEffects(const IrCall& call, const GuestAbiContractMap* contracts);
};

}  // namespace recomp
