#include "analysis/PairedEntryArguments.h"

#include <vector>

#include "analysis/PpcFloatCallSemantics.h"
#include "core/Text.h"
#include "ir/IrInstructions.h"
#include "ir/IrRegisterDataFlow.h"
#include "ir/IrResolvedInstructions.h"
#include "ir/RegisterNameUtils.h"

namespace recomp {

namespace {

// The FPR number of a (possibly versioned) name, or -1.
int32_t FprNumber(std::string_view name) {
    std::string_view base = RegisterNameUtils::StripNumericSuffix(name);
    if (base.size() < 2 || base.size() > 3 || base[0] != 'f') return -1;
    int32_t n = 0;
    for (char c : base.substr(1)) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n < 32 && (base.size() == 2 || base[1] != '0') ? n : -1;
}

// A guest call (or one that may be): anything but a runtime helper may write any FPR.
bool MayCallGuest(const IrInstruction& instruction) {
    if (instruction.Is<IrIndirectCall>()) return true;
    const auto* call = instruction.As<IrCall>();
    return call != nullptr && !StartsWithIgnoreCase(call->Target(), "PPC_");
}

bool ReadsAsPairs(const IrInstruction& instruction) {
    if (instruction.KindId() == IrKind::ResolvedPsqStore) return true;
    const auto* call = instruction.As<IrCall>();
    // The conversion to a scalar reads its operand as a scalar where that is its form.
    return call != nullptr && PpcFloatCallSemantics::IsPairedConsumerTarget(call->Target()) &&
           !EqualsIgnoreCase(call->Target(), "PPC_PsToScalar");
}

}  // namespace

PairedEntryArguments PairedEntryArguments::Find(const IrFunction& ssaFunction, const IrCfg& cfg) {
    const std::vector<IrBasicBlock>& blocks = *ssaFunction.Blocks();
    IgnoreCaseSet written;
    bool anyFprRead = false;
    for (const IrBasicBlock& block : blocks)
        for (const IrInstructionPtr& instruction : *block.Instructions()) {
            IrRegisterDataFlow::ForEachDefinition(*instruction, [&](std::string_view name) {
                if (FprNumber(name) >= 0) written.emplace(name);
            });
            IrRegisterDataFlow::ForEachUse(*instruction, [&](std::string_view name) {
                anyFprRead = anyFprRead || FprNumber(name) >= 0;
            });
        }
    PairedEntryArguments found;
    if (!anyFprRead) return found;

    // Whether some path from the entry reaches the block's start through a call.
    IgnoreCaseMap<size_t> numbers;
    for (size_t i = 0; i < blocks.size(); ++i) numbers.emplace(blocks[i].Label(), i);
    std::vector<bool> hasCall(blocks.size()), afterCall(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i)
        for (const IrInstructionPtr& instruction : *blocks[i].Instructions())
            hasCall[i] = hasCall[i] || MayCallGuest(*instruction);
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (afterCall[i]) continue;
            for (const std::string& predecessor : cfg.Predecessors(blocks[i].Label())) {
                auto p = numbers.find(predecessor);
                if (p != numbers.end() && (afterCall[p->second] || hasCall[p->second])) {
                    afterCall[i] = true;
                    changed = true;
                    break;
                }
            }
        }
    }

    // Entry values read as pairs before any call.
    for (size_t i = 0; i < blocks.size(); ++i) {
        bool called = afterCall[i];
        for (const IrInstructionPtr& instruction : *blocks[i].Instructions()) {
            if (!called && ReadsAsPairs(*instruction))
                IrRegisterDataFlow::ForEachUse(*instruction, [&](std::string_view name) {
                    if (FprNumber(name) < 0 || written.contains(name)) return;
                    found.Mask |= 1u << FprNumber(name);
                    found.EntryValues.emplace(name);
                });
            called = called || MayCallGuest(*instruction);
        }
    }
    return found;
}

}  // namespace recomp
