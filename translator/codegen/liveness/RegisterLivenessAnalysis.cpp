#include "codegen/liveness/RegisterLivenessAnalysis.h"

#include <string>
#include <vector>

#include "ir/IrInstructions.h"
#include "codegen/registers/RegisterNames.h"

namespace recomp {

namespace {

bool SameSet(const IgnoreCaseSet& a, const IgnoreCaseSet& b) {
    if (a.size() != b.size()) return false;
    for (const std::string& name : a)
        if (!b.contains(name)) return false;
    return true;
}

}  // namespace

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
    for (const std::string& name : RegisterLivenessUses::InstructionRegisterDefsForLiveness(instruction, contracts))
        live.erase(name);
    for (std::string& name : RegisterLivenessUses::InstructionRegisterUsesForLiveness(instruction, cache, contracts))
        live.insert(std::move(name));
}

RegisterLiveness RegisterLivenessAnalysis::ComputeRegisterLiveness(const IrFunction& function, const IrCfg& cfg,
                                                                   const ReturnFlushRegisters& cache,
                                                                   const GuestAbiContractMap* contracts) {
    const auto& blocks = *function.Blocks();
    std::vector<IgnoreCaseSet> in(blocks.size());
    // The graph numbers the function's blocks in order, so its indices index `in`.
    for (bool changed = !blocks.empty(); changed;) {
        changed = false;
        for (size_t b = blocks.size(); b-- > 0;) {
            IgnoreCaseSet live;
            for (IrCfg::BlockIndex s : cfg.SuccessorIndices(static_cast<IrCfg::BlockIndex>(b)))
                live.insert(in[s].begin(), in[s].end());
            const auto& instructions = *blocks[b].Instructions();
            for (size_t i = instructions.size(); i-- > 0;) ApplyLivenessTransfer(*instructions[i], live, cache, contracts);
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

}  // namespace recomp
