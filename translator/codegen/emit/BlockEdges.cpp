#include "codegen/emit/BlockEdges.h"

#include <algorithm>

#include <fmt/format.h>

#include "codegen/context/EmissionContext.h"
#include "codegen/paired/PairedFlowStates.h"
#include "codegen/registers/RegisterNames.h"
#include "codegen/registers/RegisterResidency.h"
#include "core/Text.h"
#include "ir/IrInstructions.h"

namespace recomp {

namespace {

const IgnoreCaseSet& Entry(const BlockRegisterSets& sets, std::string_view label) {
    static const IgnoreCaseSet empty;
    auto found = sets.find(label);
    return found == sets.end() ? empty : found->second;
}

// Ends the residency's edge on every way out, also when a conversion fails.
class EdgeScope {
public:
    EdgeScope(RegisterResidency* residency, std::string_view target) : residency_(residency) {
        if (residency_ != nullptr && residency_->HasCurrentBlock()) residency_->BeginEdge(target);
    }
    ~EdgeScope() {
        if (residency_ != nullptr) residency_->EndEdge();
    }
    EdgeScope(const EdgeScope&) = delete;
    EdgeScope& operator=(const EdgeScope&) = delete;

private:
    RegisterResidency* residency_;
};

}  // namespace

NextBlockLabelMap BlockEdges::BuildNextBlockLabelMap(const IrFunction& function) {
    NextBlockLabelMap next;
    const std::vector<IrBasicBlock>& blocks = *function.Blocks();
    for (size_t i = 0; i < blocks.size(); ++i)
        next[blocks[i].Label()] = i + 1 < blocks.size() ? std::optional<std::string>(blocks[i + 1].Label()) : std::nullopt;
    return next;
}

void BlockEdges::EmitGotoUnlessFallthrough(std::string& out, std::string_view indent, std::string_view from,
                                           std::string_view target, const NextBlockLabelMap& next,
                                           const CxxLabelMap& labels, std::string_view functionName) {
    auto found = next.find(from);
    if (found != next.end() && found->second && EqualsIgnoreCase(*found->second, target)) return;
    const std::string& label = CxxIdentifiers::RequireLabel(target, labels, from, functionName);
    fmt::format_to(std::back_inserter(out), "{}goto {};\n", indent, label);
}

void BlockEdges::EmitNormalizePairedStateOnEdge(std::string& out, std::string_view indent, std::string_view from,
                                                std::string_view to, const BlockRegisterSets& pairedOut,
                                                const BlockRegisterSets& pairedIn, const BlockRegisterSets& liveIn,
                                                const BlockRegisterSets* mergedForms) {
    RegisterResidency* residency = EmissionContext::Residency();
    EdgeScope edge(residency, to);
    const IgnoreCaseSet& exitPaired = Entry(pairedOut, from);
    const IgnoreCaseSet& entryPaired = Entry(pairedIn, to);
    static const BlockRegisterSets noMergedForms;
    const IgnoreCaseSet& merged = Entry(mergedForms != nullptr ? *mergedForms : noMergedForms, to);
    auto live = liveIn.find(to);
    if (live == liveIn.end()) return;
    std::vector<std::pair<int32_t, std::string>> candidates;
    IgnoreCaseSet seen;
    for (const IgnoreCaseSet* set : {&exitPaired, &entryPaired})
        for (const std::string& name : *set)
            if (live->second.contains(name) && RegisterNames::IsFloatRegister(name) && seen.insert(name).second)
                candidates.emplace_back(RegisterNames::Classify(name).Number, name);
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return ToLowerAscii(a.second) < ToLowerAscii(b.second);
    });
    for (const auto& [n, name] : candidates) {
        const bool pairedAtExit = exitPaired.contains(name);
        const bool pairedAtEntry = entryPaired.contains(name);
        if (merged.contains(name)) {
            fmt::format_to(std::back_inserter(out), "{}{} = {}u;\n", indent, PairedFlowStates::MergedFormLocal(n),
                           pairedAtExit ? 1 : 0);
            continue;
        }
        if (pairedAtExit == pairedAtEntry) continue;
        const std::string value = residency != nullptr ? residency->FprScalar(n, true) : RegisterNames::CtxFprScalarName(n);
        fmt::format_to(std::back_inserter(out), "{}{} = {}({});\n", indent, value,
                       pairedAtEntry ? "PPC_PsFromScalarInline" : "PPC_PsToScalarInline", value);
    }
}

std::optional<uint32_t> BlockEdges::TryGetLocalFallthroughLr(const std::vector<IrInstructionPtr>& instructions,
                                                             int32_t index) {
    if (index <= 0 || static_cast<size_t>(index) >= instructions.size()) return std::nullopt;
    if (!instructions[index]->Is<IrCall>() && !instructions[index]->Is<IrIndirectCall>()) return std::nullopt;
    const IrAssign* assign = instructions[index - 1]->As<IrAssign>();
    if (assign == nullptr || assign->Value().Kind() != IrValue::kConstKind || !assign->Value().Constant())
        return std::nullopt;
    if (!EqualsIgnoreCase(RegisterNames::RegisterBaseSpan(assign->Destination()), "lr")) return std::nullopt;
    return static_cast<uint32_t>(static_cast<uint64_t>(*assign->Value().Constant()) & 0xFFFFFFFFu);
}

}  // namespace recomp
