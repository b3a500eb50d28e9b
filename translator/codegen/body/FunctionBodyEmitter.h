#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/IgnoreCase.h"
#include "analysis/IrCfg.h"
#include "analysis/GqrConstantPropagation.h"
#include "codegen/emit/BlockEdges.h"
#include "codegen/emit/InstructionEmitter.h"
#include "codegen/expr/CxxIdentifiers.h"
#include "codegen/gqr/GqrEntryGuards.h"
#include "codegen/liveness/RegisterLivenessUses.h"
#include "codegen/memory/GpuFifoBurstPlan.h"
#include "codegen/memory_ranges/LoopInvariantLoads.h"
#include "codegen/memory_ranges/LoopPointerSpans.h"
#include "codegen/passes/FlagElision.h"
#include "codegen/registers/RegisterResidency.h"
#include "ir/IrFunction.h"

namespace recomp {

class RegisterResidency;


// Everything one function's body passes are emitted from, prepared once per function and
// shared read-only by every pass.
struct FunctionBodyInputs {
    const IrFunction* Function = nullptr;
    const IrCfg* Cfg = nullptr;
    // Block label -> what a block ending in a jump table computes on its way out for a
    // target the table does not know, before the flush (the deferred carry updates).
    const IgnoreCaseMap<std::vector<IrInstructionPtr>>* TableFallbackInstructions = nullptr;
    const CxxLabelMap* Labels = nullptr;
    std::string FunctionSymbol;  // named in error texts
    std::vector<std::string> NonRegisterLocals;   // code-unit order
    std::vector<std::string> RangePointers;       // the range destinations, code-unit order
    std::vector<GqrEntryGuard> GqrGuards;
    const GpuFifoBurstPlan* FifoPlan = nullptr;  // none: no bursts
    std::set<int32_t> HoistedGqrIndices;
    const GqrWriteMasks* GqrCalleeWriteMasks = nullptr;
    const SuppressedInstructionMasks* Suppressed = nullptr;
    const NextBlockLabelMap* NextBlocks = nullptr;
    FunctionEmissionFacts Facts;
    std::set<uint32_t>* DirectCallTargets = nullptr;
    std::set<uint32_t>* LocalLabelAddresses = nullptr;

    // Its fused branches test their compare directly; none: no fusion.
    const FlagElisionPlan* FlagPlan = nullptr;

    // A block that is a whole counted loop over pointers runs its passes but the last with
    // the accesses unchecked while one check proves them RAM (CountedLoopSpans).
    bool CountedLoopRanges = false;
    // A loop that writes no memory reads each load of a known address once per entry
    // while it is RAM (LoopInvariantLoads).
    bool LoopInvariantLoads = false;
    // A counted loop of several blocks takes the accesses through its moving pointers
    // unchecked while one check on entry proves all passes' bytes RAM (LoopPointerSpans).
    bool LoopPointerSpans = false;

    // The names a residency local must not take: the non-register locals, the range
    // pointers and the GQR entry guards.
    std::vector<std::string> ExistingLocalNames() const;

    // The plans of the loop passes the flags above ask for, found from Cfg (or a graph of
    // Function's own) when first asked and kept for every later pass over the same body.
    struct FunctionLoopPlans {
        LoopInvariantLoadPlan Loads;
        LoopPointerSpanPlan Spans;
    };
    const FunctionLoopPlans& LoopPlans() const;

private:
    mutable std::shared_ptr<const FunctionLoopPlans> loopPlans_;
};

// Writes the braced body of one translated function: its local declarations, the entry
// loads of the resident registers, and every block as a labelled C++ block whose
// instructions the instruction emitter writes and whose end is written here.
class FunctionBodyEmitter {
public:
    // `residency`: a recorder in the recording pass, the solved snapshot in a real pass, or
    // none (every register access goes to the context). `bodyOffset`: the characters that
    // will precede the body in the file, so generated local names stay unique. With
    // `discard` the body is built (every recording happens) and "" returned.
    static std::string EmitFunctionBody(const FunctionBodyInputs& inputs, RegisterResidency* residency,
                                        int32_t bodyOffset, bool discard);

    // The two body passes without a state-free variant: recording, the residency names
    // checked against the function's other locals, then the real pass with the solved
    // residency (or none when it localises nothing). `useResidency` false runs the real
    // pass without one.
    // The recording pass and its solved residency, checked against the function's other
    // locals; none when it localises nothing.
    static std::optional<RegisterResidency> SolveResidency(const FunctionBodyInputs& inputs, uint32_t entryPoint,
                                                           int32_t bodyOffset);
    static std::string EmitWithResidency(const FunctionBodyInputs& inputs, uint32_t entryPoint, int32_t bodyOffset,
                                         bool useResidency = true);

    static CxxLabelMap BuildLabelMap(const IrFunction& function);
    // The destinations of the range resolutions, first one of each name, code-unit order.
    static std::vector<std::string> CollectRangePointers(const IrFunction& function);
};

}  // namespace recomp
