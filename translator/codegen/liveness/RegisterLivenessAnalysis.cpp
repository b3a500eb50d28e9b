/*
 * Solves register liveness backwards over the control-flow graph, giving for each block label the
 * register bases live at its entry. Names are first turned into dense ids and each instruction
 * into a list of definitions and uses, so the fixed point runs on bit sets and names come back
 * when the result is built. If one base appears in two letter cases, the work is handed to a
 * solver on name sets instead. Both paths apply the same rule: definitions leave the live set,
 * then uses enter it, with phis handled apart.
 */
#include "codegen/liveness/RegisterLivenessAnalysis.h"

#include <string>
#include <vector>

#include "analysis/BackwardBitSetFlow.h"
#include "analysis/NameTable.h"
#include "codegen/registers/RegisterNames.h"
#include "ir/IrInstructions.h"

namespace recomp {

namespace {

// Equal sizes plus one-way containment prove equality, as set elements are unique. Case is
// ignored, so a change of spelling alone cannot keep the fixed point running.
bool SameSet(const IgnoreCaseSet& a, const IgnoreCaseSet& b) {
    if (a.size() != b.size()) return false;
    for (const std::string& name : a)
        if (!b.contains(name)) return false;
    return true;
}

}  // namespace

// Turns `live` from the state after the instruction into the state before it, so a block has to be
// fed last instruction first.
void RegisterLivenessAnalysis::ApplyLivenessTransfer(const IrInstruction& instruction, IgnoreCaseSet& live,
                                                     const ReturnFlushRegisters& cache,
                                                     const GuestAbiContractMap* contracts) {
    if (const auto* phi = instruction.As<IrPhi>()) {
        // A phi whose result is dead makes nothing live.
        if (live.erase(std::string(RegisterNames::RegisterBaseSpan(phi->Destination()))) == 0) return;
        if (phi->Sources() != nullptr)
            for (const auto& source : *phi->Sources()) live.emplace(RegisterNames::RegisterBaseSpan(source.second));
        return;
    }
    // Definitions are erased before uses are added: an instruction that both reads and writes r3
    // must leave r3 live above it, and the reverse order would lose it.
    for (const std::string& name : RegisterLivenessUses::InstructionRegisterDefsForLiveness(instruction, contracts))
        live.erase(name);
    for (std::string& name : RegisterLivenessUses::InstructionRegisterUsesForLiveness(instruction, cache, contracts))
        live.insert(std::move(name));
}

namespace {

// The reference form of the fixed point, on sets of names; kept for functions that spell
// one register base in two letter cases, where the result's spelling follows the order in
// which the names were first met.
RegisterLiveness ComputeOnNameSets(const IrFunction& function, const IrCfg& cfg, const ReturnFlushRegisters& cache,
                                   const GuestAbiContractMap* contracts) {
    const auto& blocks = *function.Blocks();
    std::vector<IgnoreCaseSet> in(blocks.size());
    // The graph numbers the function's blocks in order, so its indices index `in`.
    for (bool changed = !blocks.empty(); changed;) {
        changed = false;
        for (size_t b = blocks.size(); b-- > 0;) {
            // The set at the block's end is rebuilt as the union over its successors. A block
            // without successors starts empty, so what is live there comes from its own
            // instructions, such as a return.
            IgnoreCaseSet live;
            for (IrCfg::BlockIndex s : cfg.SuccessorIndices(static_cast<IrCfg::BlockIndex>(b)))
                live.insert(in[s].begin(), in[s].end());
            const auto& instructions = *blocks[b].Instructions();
            for (size_t i = instructions.size(); i-- > 0;)
                RegisterLivenessAnalysis::ApplyLivenessTransfer(*instructions[i], live, cache, contracts);
            // The sets start empty and the transfer is monotone, so they can only grow within a
            // finite set of names and the loop ends.
            if (!SameSet(live, in[b])) {
                in[b] = std::move(live);
                changed = true;
            }
        }
    }
    RegisterLiveness result;
    for (size_t b = 0; b < blocks.size(); ++b) result.In[blocks[b].Label()] = std::move(in[b]);
    return result;
}

// One instruction's transfer in name ids: `Defs` then `Uses` into the shared id list. A phi
// makes its sources live only when its own result is live.
struct LivenessStep {
    bool Phi = false;
    uint32_t First = 0;
    uint32_t DefCount = 0;
    uint32_t UseCount = 0;
};

}  // namespace

RegisterLiveness RegisterLivenessAnalysis::ComputeRegisterLiveness(const IrFunction& function, const IrCfg& cfg,
                                                                   const ReturnFlushRegisters& cache,
                                                                   const GuestAbiContractMap* contracts) {
    const auto& blocks = *function.Blocks();
    // Each instruction's uses and definitions are worked out once, as ids, instead of on
    // every round of the fixed point.
    NameTable<true> names;
    bool oneSpellingEach = true;
    // Gives a name its id, adding it when new, and notes when a known name comes back in another
    // letter case. Both spellings then share one id, and the bit sets could not tell which of them
    // to report.
    auto id = [&](std::string_view name) {
        uint32_t found = names.Find(name);
        if (found == NameTable<true>::kNone) return names.Intern(name);
        oneSpellingEach = oneSpellingEach && names.Name(found) == name;
        return found;
    };
    std::vector<LivenessStep> steps;
    std::vector<uint32_t> ids;
    // Block b owns the steps from firstStep[b] up to, but not including, firstStep[b + 1]. The
    // extra element closes the last block's range.
    std::vector<size_t> firstStep(blocks.size() + 1, 0);
    for (size_t b = 0; b < blocks.size(); ++b) {
        firstStep[b] = steps.size();
        for (const IrInstructionPtr& instruction : *blocks[b].Instructions()) {
            LivenessStep step;
            // A step's ids lie side by side from First, definitions before uses. For r5 = r3 + r4
            // with First at 10, r5 is at 10, r3 and r4 at 11 and 12, DefCount is 1 and UseCount 2.
            step.First = static_cast<uint32_t>(ids.size());
            if (const auto* phi = instruction->As<IrPhi>()) {
                step.Phi = true;
                ids.push_back(id(RegisterNames::RegisterBaseSpan(phi->Destination())));
                step.DefCount = 1;
                if (phi->Sources() != nullptr)
                    for (const auto& source : *phi->Sources())
                        ids.push_back(id(RegisterNames::RegisterBaseSpan(source.second)));
            } else {
                for (const std::string& name : RegisterLivenessUses::InstructionRegisterDefsForLiveness(*instruction, contracts))
                    ids.push_back(id(name));
                step.DefCount = static_cast<uint32_t>(ids.size()) - step.First;
                for (const std::string& name :
                     RegisterLivenessUses::InstructionRegisterUsesForLiveness(*instruction, cache, contracts))
                    ids.push_back(id(name));
            }
            step.UseCount = static_cast<uint32_t>(ids.size()) - step.First - step.DefCount;
            steps.push_back(step);
        }
    }
    firstStep[blocks.size()] = steps.size();
    if (!oneSpellingEach) return ComputeOnNameSets(function, cfg, cache, contracts);

    auto transfer = [&](const LivenessStep& step, DenseBitSet& live) {
        const uint32_t* defs = ids.data() + step.First;
        // defs[0] is the phi's result, the one definition a phi step has.
        if (step.Phi && !live.Test(defs[0])) return;
        for (uint32_t k = 0; k < step.DefCount; ++k) live.Clear(defs[k]);
        for (uint32_t k = 0; k < step.UseCount; ++k) live.Set(defs[step.DefCount + k]);
    };
    const std::vector<DenseBitSet> in =
        SolveBackwardBitSetFlow(cfg, names.Count(), [&](IrCfg::BlockIndex block, DenseBitSet& live) {
            for (size_t i = firstStep[block + 1]; i-- > firstStep[block];) transfer(steps[i], live);
        });
    RegisterLiveness result;
    for (size_t b = 0; b < blocks.size(); ++b) {
        // Indexing creates the entry even when nothing is live, so the result has a set for each
        // block label.
        IgnoreCaseSet& set = result.In[blocks[b].Label()];
        in[b].ForEach([&](uint32_t name) { set.emplace(names.Name(name)); });
    }
    return result;
}

}  // namespace recomp
