#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/IgnoreCase.h"
#include "analysis/IrCfg.h"
#include "analysis/RepresentationEnvironment.h"
#include "analysis/StackAddressFacts.h"
#include "ir/IrFunction.h"
#include "ir/IrNode.h"

namespace recomp {

// PowerPC has no move from an FPR to a GPR: a double becomes an integer through fctiw(z),
// an 8-byte store of the FPR to a stack slot and a 4-byte load of the slot's low word
// (slot + 4, big-endian). This pass takes the low word straight from the FPR and drops the
// store when nothing else can observe the slot.
class FctiwStackRoundTrip {
public:
    struct StackAccessInfo {
        int32_t Offset = 0;
        int32_t SizeBytes = 0;
        bool IsStore = false;
    };
    using ConvertedFprState = IgnoreCaseMap<bool>;

    // The same function when nothing was rewritten; every new temporary is recorded as
    // uint32 in the representations.
    static IrFunction ElideFctiwStackLowWordLoads(const IrFunction& function, RepresentationEnvironment& representations);
    // The first later access overlapping the stored 8 bytes must be the unclaimed 4-byte
    // low-word load. A guest call or any other memory barrier ends the search: the callee
    // may read or rewrite the slot.
    static bool TryFindFctiwLowWordLoad(const std::vector<IrInstructionPtr>& instructions, size_t storeIndex,
                                        const StackAddressFacts& facts, int32_t storeOffset,
                                        const std::set<size_t>& claimed, int32_t& loadIndex);
    // No path from (label, start) reads the slot before overwriting it or leaving the
    // function, and none meets a memory barrier first.
    static bool CanRemoveFctiwStackStore(const IrFunction& function, const IrCfg& cfg, const std::string& label,
                                         int32_t start, const StackAddressFacts& facts, int32_t storeOffset);
    static bool TryGetStackAccessInfo(const IrInstruction& instruction, const StackAddressFacts& facts,
                                      StackAccessInfo& info);
    static void UpdateConvertedFprState(const IrInstruction& instruction, ConvertedFprState& state);
    static bool IsFctiwOp(std::string_view op) noexcept;
    static bool IsGuestMemoryBarrier(const IrInstruction& instruction) noexcept;
};

}  // namespace recomp
