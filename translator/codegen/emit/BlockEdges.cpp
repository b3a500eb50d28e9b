#include "codegen/emit/BlockEdges.h"

#include <fmt/format.h>

#include "codegen/context/EmissionContext.h"
#include "codegen/registers/RegisterNames.h"
#include "codegen/registers/RegisterResidency.h"
#include "core/Text.h"
#include "ir/IrInstructions.h"

namespace recomp {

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

void BlockEdges::RecordEdge(std::string_view target) {
    RegisterResidency* residency = EmissionContext::Residency();
    if (residency == nullptr || !residency->HasCurrentBlock()) return;
    residency->BeginEdge(target);
    residency->EndEdge();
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
