#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/KnownUIntConstants.h"
#include "codegen/memory_ranges/BlockGraph.h"
#include "codegen/memory_ranges/GuestMemoryAccess.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"

namespace recomp {

// Replaces groups of guest loads or stores through one base by one range resolution (a
// single bounds check and address translation in the runtime) and accesses at fixed
// offsets into that range. Ranges live across blocks when their base is fixed for the
// whole function, else inside one straight-line segment of a block; adjacent resolved
// 16- and 32-bit accesses are then fused into pairs. Stateless and safe on any thread.
class GuestMemoryRangeLowering {
public:
    // The largest range one resolution covers, in bytes.
    static constexpr int64_t kMaxRangeLength = 4096;
    // Accesses whose base has a known value in [begin, end) hit the hardware registers.
    static constexpr uint32_t kHardwareWindowBegin = 0xCC000000u;
    static constexpr uint32_t kHardwareWindowEnd = 0xCE000000u;

    // The pass entry: function-wide ranges, then block ranges, then pairing. The input is
    // returned as it is when nothing was lowered or paired.
    static IrFunction Lower(const IrFunction& function, int32_t minimumGroupSize, bool skipTracesInPairing,
                            bool excludeQuantizedFromBlockRanges);

    // Ranges whose base is fixed for the whole function: live on entry, or defined once
    // before every member. Quantized accesses never take part. `rangeCounter` numbers the
    // ranges and is shared with the block ranges.
    static IrFunction LowerFunctionLiveInRanges(const IrFunction& function, int32_t& rangeCounter,
                                                int32_t minimumGroupSize, bool skipTracesInPairing,
                                                const KnownUIntConstants& known);

    // The block cut into segments at ownership boundaries, each segment lowered.
    static IrInstructionList LowerBlock(const IrInstructionList& instructions, int32_t& rangeCounter,
                                        int32_t minimumGroupSize, bool excludeQuantized,
                                        const KnownUIntConstants& known);
    // Whether the segment has a range to place; only then are `before` (what precedes the
    // segment and is not in `output` yet) and the lowered segment appended to `output`.
    static bool LowerSegment(std::span<const IrInstructionPtr> segment, std::span<const IrInstructionPtr> before,
                             std::vector<IrInstructionPtr>& output, int32_t& rangeCounter, int32_t minimumGroupSize,
                             bool excludeQuantized, const KnownUIntConstants& known);

    // --- Accesses and base tracking ---

    static bool TryParsePsq(const IrCall& call, PsqAccess& access);
    static bool IsProvenHardwareRegisterAccess(const IrInstruction& instruction, const KnownUIntConstants& known);
    // r0..r31 / f0..f31 in either case, with an optional all-digit SSA suffix after "_".
    static bool IsArchitecturalRegister(std::string_view name) noexcept;
    // An architectural name without its SSA suffix; any other name unchanged.
    static std::string NormalizeRegisterIdentity(std::string_view name);
    // The same, as a view of `name`.
    static std::string_view RegisterIdentity(std::string_view name) noexcept;

    // The accesses of the list in instruction order, each traced back through copies and
    // additions of constants to a canonical base. With normalisation (block segments)
    // every SSA version of a hardware register shares its identity, and a redefinition
    // starts a new one ("r3#1"); such identities only group, they are never emitted.
    static std::vector<Access> BuildAccesses(std::span<const IrInstructionPtr> instructions,
                                             bool normalizeArchitecturalRegisters, const KnownUIntConstants& known);

    using BaseLookup = std::function<std::pair<std::string, int32_t>(std::string_view)>;
    // A register plus a signed 32-bit constant, either order, the sum staying in range.
    static std::optional<std::pair<std::string, int32_t>> TryAffineAdd(const IrBinary& binary,
                                                                       const BaseLookup& lookup);

    // --- What ends a range ---

    static bool IsMemoryEpochBoundary(const IrInstruction& instruction);
    static bool IsOwnershipBoundary(const IrInstruction& instruction);
    static bool Defines(const IrInstruction& instruction, std::string_view name, bool normalize);
    static bool HasOverlappingOppositeAccess(const Access& access, const std::vector<Access>& accesses);

    // --- Resolved forms and pairing ---

    static IrInstructionPtr ToResolved(const IrInstructionPtr& instruction, const Access& access, const Plan& plan);
    // Adjacent resolved accesses of one range, equal sizes of 2 or 4 bytes, offsets one
    // size apart, fused into pairs; traces (when skipped) and movable address calculations
    // between them are moved above the pair. The same list when nothing was paired.
    static IrInstructionList CombineAdjacentLoads(const IrInstructionList& instructions, bool skipTraces);
    static bool IsMovableAddressCalculation(const IrInstruction& instruction, const std::optional<std::string>& name);

    // --- Function-wide placement ---

    struct FunctionAccess {
        int32_t BlockIndex = 0;
        ::recomp::Access Access;
    };
    struct InstructionSite {
        int32_t BlockIndex = 0;
        int32_t InstructionIndex = 0;
        bool operator==(const InstructionSite&) const = default;
    };

    // Every memory-epoch boundary and every definition of any version of the base.
    static std::vector<InstructionSite> CollectInvalidators(const IrFunction& function, std::string_view base);
    static bool DominatesAccess(const BlockGraph& graph, const FunctionAccess& seed, const FunctionAccess& member);
    static bool HasInvalidatingBoundaryOnPath(const BlockGraph& graph, const std::vector<InstructionSite>& invalidators,
                                              const FunctionAccess& seed, const FunctionAccess& member);

    // "guest_range_" + the counter, which is then advanced.
    static std::string NextRangeName(int32_t& rangeCounter);
};

}  // namespace recomp
