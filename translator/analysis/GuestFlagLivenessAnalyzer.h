#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "analysis/GuestAbiContract.h"
#include "analysis/IgnoreCase.h"
#include "analysis/IrCfg.h"
#include "ir/IrFunction.h"
#include "ir/IrNode.h"

namespace recomp {

// Condition-register fields (bit n = crn) and the XER carry.
struct GuestFlagState {
    uint8_t CrFields = 0;
    bool Carry = false;

    bool operator==(const GuestFlagState&) const = default;

    static constexpr GuestFlagState Union(GuestFlagState a, GuestFlagState b) noexcept {
        return {static_cast<uint8_t>(a.CrFields | b.CrFields), a.Carry || b.Carry};
    }
    static constexpr GuestFlagState All() noexcept { return {0xFF, true}; }
};

std::string ToString(const GuestFlagState& state);

struct GuestFlagLivenessContext {
    // Fails with an invalid-argument error when the map is null; it may be empty.
    explicit GuestFlagLivenessContext(std::shared_ptr<const GuestAbiContractMap> calleeContracts);

    std::shared_ptr<const GuestAbiContractMap> CalleeContracts;
};

struct GuestFlagLivenessResult {
    // One entry per block of the function; labels compared ignoring case.
    IgnoreCaseMap<GuestFlagState> LiveIn;
    IgnoreCaseMap<GuestFlagState> LiveOut;
};

// Which CR fields and whether the carry are live at each block's entry and exit, so the
// generator can leave out flag computations nobody looks at. Backward over the graph.
class GuestFlagLivenessAnalyzer {
public:
    static GuestFlagLivenessResult Analyze(const IrFunction& function, const IrCfg& cfg,
                                           const GuestFlagLivenessContext& context, GuestFlagState liveAtExit);

    static GuestFlagState Kills(const IrInstruction& instruction);
    static GuestFlagState Reads(const IrInstruction& instruction, const GuestFlagLivenessContext& context);
    // The CR fields a branch condition text reads: a register name or a GetCRBit condition.
    static uint8_t BranchConditionFields(const std::string& conditionRegister);
};

}  // namespace recomp
