/*
 * Builds bit masks of the non-volatile FPRs that IR code writes, working up from an operand name
 * to an instruction and then to a whole function. A call adds registers beyond its operands when
 * its target is an FPR-restore thunk. A separate walk recognises registers whose entry value a
 * leaf holds in a local and puts back before its one return. The two results are not combined
 * here: the function mask still contains the preserved registers.
 */
#include "codegen/leaf/NonvolatileFprWriteMasks.h"

#include <fmt/format.h>

#include <map>
#include <vector>

#include "analysis/IgnoreCase.h"
#include "codegen/leaf/LeafRegisterCacheEligibility.h"
#include "codegen/registers/RegisterNames.h"
#include "codegen/stack_slots/StackSlotFacts.h"
#include "codegen/thunks/InlineGuestThunks.h"
#include "ir/GuestTargetParser.h"
#include "ir/IrRegisterDataFlow.h"

namespace recomp {

namespace {

// Blanks around the number and a leading sign are accepted, as the register parsers do.
bool ParseDecimal(std::string_view text, int32_t& value) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Nine digits at most keep the accumulation inside int32_t, since 999999999 is below
    // 2147483647. A sign with nothing after it is also rejected here.
    if (text.empty() || text.size() > 9) return false;
    int32_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        result = result * 10 + (c - '0');
    }
    value = negative ? -result : result;
    return true;
}

// Has to match the name documented for LeafStackFprSaveRestore::LeafStackSavedFprName, because
// LeafStackPreservedFprMask finds saves and restores by it.
std::string SavedName(int32_t n) { return fmt::format("leaf_stack_saved_f{}_entry", n); }

}  // namespace

int32_t NonvolatileFprWriteMasks::ParseFloatRegisterIndex(std::string_view name) {
    const std::string_view base = RegisterNames::RegisterBaseSpan(name);
    int32_t value = 0;
    // The number is not range-checked: one above 31 is returned as it is, and callers apply their
    // own bounds.
    if (base.size() > 1 && base.front() == 'f' && ParseDecimal(base.substr(1), value)) return value;
    return kNotAnFpr;
}

uint32_t NonvolatileFprWriteMasks::NonvolatileFprMask(std::string_view name) {
    if (name.empty() || RegisterNames::Classify(name).Class != RegisterClass::Fpr) return 0;
    const int32_t n = ParseFloatRegisterIndex(name);
    // The range test guards the shift, so neither kNotAnFpr nor another out-of-range number
    // becomes a shift count. f14 gives 0x00004000.
    return n >= 14 && n <= 31 ? 1u << n : 0u;
}

uint32_t NonvolatileFprWriteMasks::InlineRestoreNonvolatileFprMask(const IrCall& call) {
    uint32_t address = 0;
    InlineGuestThunkSpec spec;
    if (!GuestTargetParser::TryParseAddress(call.Target(), address) ||
        !InlineGuestThunks::TryGetInlineGuestThunkSpec(address, spec) || spec.Kind != InlineGuestThunkKind::RestoreFpr)
        return 0;
    // The run is cut to start at f14 so that volatile registers stay out of the mask. Entry at 29
    // gives 0xE0000000 for f29..f31; entry at 10 is raised to 14 and gives 0xFFFFC000.
    const int32_t first = std::max(spec.FirstRegister, 14);
    return first > 31 ? 0u : static_cast<uint32_t>(0xFFFFFFFFull << first);
}

uint32_t NonvolatileFprWriteMasks::InstructionNonvolatileFprWriteMask(const IrInstruction& instruction) {
    // A load from a resolved range writes its destination as the load it replaced did.
    uint32_t mask = 0;
    IrRegisterDataFlow::ForEachDefinitionOperand(instruction, [&mask](IrOperand operand) {
        if (operand.Form != IrOperandForm::Implied) mask |= NonvolatileFprMask(operand.Name);
    });
    if (const auto* call = instruction.As<IrCall>()) mask |= InlineRestoreNonvolatileFprMask(*call);
    return mask;
}

uint32_t NonvolatileFprWriteMasks::FunctionNonvolatileFprWriteMask(const IrFunction& function) {
    uint32_t mask = 0;
    for (const IrBasicBlock& block : *function.Blocks())
        for (const IrInstructionPtr& instruction : *block.Instructions()) mask |= InstructionNonvolatileFprWriteMask(*instruction);
    return mask;
}

uint32_t NonvolatileFprWriteMasks::LeafStackPreservedFprMask(const IrFunction& function) {
    if (!LeafRegisterCacheEligibility::FunctionEligibleForLeafRegisterCache(function)) return 0;
    std::vector<int32_t> returns;
    std::map<int32_t, int32_t> save;
    std::map<int32_t, int32_t> restore;
    // Counts instructions across all blocks in stored order, so the comparisons at the end are
    // between positions in that listing.
    int32_t number = 0;
    for (const IrBasicBlock& block : *function.Blocks()) {
        const bool entry = IgnoreCaseEqual{}(block.Label(), function.EntryLabel());
        for (const IrInstructionPtr& instruction : *block.Instructions()) {
            const int32_t at = number++;
            if (instruction->Is<IrReturn>()) {
                returns.push_back(at);
                continue;
            }
            const auto* assign = instruction->As<IrAssign>();
            if (assign == nullptr || assign->Value().Kind() != IrValue::kRegisterKind) continue;
            const std::string_view source = StackSlotFacts::RegisterOf(assign->Value());
            int32_t n = 0;
            if (entry && StackSlotFacts::TryParseNonvolatileFpr(std::string(source), n) &&
                IgnoreCaseEqual{}(assign->Destination(), SavedName(n)))
                save[n] = at;
            if (StackSlotFacts::TryParseNonvolatileFpr(assign->Destination(), n) && assign->Value().HasName() &&
                IgnoreCaseEqual{}(source, SavedName(n)))
                restore[n] = at;
        }
    }
    // One restore position is kept per register, which cannot answer for several returns; with no
    // return there is nothing to compare it against.
    if (returns.size() != 1) return 0;
    uint32_t mask = 0;
    for (const auto& [n, at] : save) {
        const auto restored = restore.find(n);
        // A save at 0, a restore at 7 and the return at 8 set the bit; a restore without a save,
        // or one placed after the return, leaves it clear.
        if (restored != restore.end() && at < restored->second && restored->second < returns.front()) mask |= 1u << n;
    }
    return mask;
}

}  // namespace recomp
