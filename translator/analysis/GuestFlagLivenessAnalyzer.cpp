/*
 * Computes for each basic block which condition register fields, and whether the XER carry, are
 * live at its entry and exit. Kills and Reads describe single instructions; Analyze folds them
 * into one gen and one kill set per block and then iterates backwards over the graph until the
 * sets stop growing. What a direct guest call reads comes from the callee contracts in the
 * context. Where the reads cannot be determined, the answer widens to all fields or all flags,
 * because a flag wrongly reported dead is the harmful error in a liveness result.
 */
#include "analysis/GuestFlagLivenessAnalyzer.h"

#include <optional>
#include <string_view>
#include <vector>

#include "analysis/GuestHelperEffectCatalog.h"
#include "analysis/GuestRegisterAccess.h"
#include "core/RecordText.h"
#include "core/TranslatorError.h"
#include "ir/GuestTargetParser.h"
#include "ir/IrInstructions.h"
#include "ir/IrRegisterDataFlow.h"
#include "ir/RegisterNameUtils.h"

namespace recomp {
namespace {

// XER is tracked as a single flag in the mask, so a read of the register counts as a read of the
// carry.
GuestFlagState FlagsOf(std::string_view name) {
    GuestStateMask mask = GuestRegisterAccess::OfHardwareName(name);
    return {mask.Cr, mask.Xer};
}

// The flags of every register the instruction reads.
GuestFlagState FlagsOfUses(const IrInstruction& instruction) {
    GuestFlagState state;
    IrRegisterDataFlow::ForEachUse(instruction,
                                   [&](std::string_view name) { state = GuestFlagState::Union(state, FlagsOf(name)); });
    return state;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void SkipBlanks(std::string_view text, size_t& at) {
    while (at < text.size() && IsBlank(text[at])) ++at;
}

// Moves the cursor only on a match. The cursor thus never passes the end of the text, which substr
// would answer with an exception.
bool Expect(std::string_view text, size_t& at, std::string_view word) {
    if (text.substr(at, word.size()) != word) return false;
    at += word.size();
    return true;
}

// Decimal digits at `at`; the value is kept modulo 8, all a field number needs.
std::optional<uint32_t> Digits(std::string_view text, size_t& at) {
    // Reducing at each step gives the same result as reducing at the end and cannot overflow:
    // "123" goes 1, 12 & 7 = 4, 43 & 7 = 3, and 123 mod 8 is 3. No digits gives no value, which
    // keeps it distinct from field 0.
    size_t start = at;
    uint32_t low = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') low = (low * 10 + static_cast<uint32_t>(text[at++] - '0')) & 7u;
    if (at == start) return std::nullopt;
    return low;
}

// The field of a plain "GetCRBit(ctx, <field>, <bit>)" call starting at `at`, which points
// just past "GetCRBit".
std::optional<uint32_t> PlainGetCrBitField(std::string_view text, size_t at) {
    // `at` is a copy, so the caller's scan position does not move. The form must match up to the
    // closing parenthesis: "(ctx, 2 + i, 1)" fails at the plus sign, where a comma is expected.
    SkipBlanks(text, at);
    if (!Expect(text, at, "(")) return std::nullopt;
    SkipBlanks(text, at);
    if (!Expect(text, at, "ctx")) return std::nullopt;
    SkipBlanks(text, at);
    if (!Expect(text, at, ",")) return std::nullopt;
    SkipBlanks(text, at);
    std::optional<uint32_t> field = Digits(text, at);
    if (!field) return std::nullopt;
    SkipBlanks(text, at);
    if (!Expect(text, at, ",")) return std::nullopt;
    SkipBlanks(text, at);
    // The bit must be a literal too, but its value is dropped, since liveness is tracked by whole
    // field.
    if (!Digits(text, at)) return std::nullopt;
    SkipBlanks(text, at);
    if (!Expect(text, at, ")")) return std::nullopt;
    return field;
}

// Calls to these targets are not counted as carry reads on the strength of the catalogue's XER
// effect; Reads applies the exception.
constexpr std::string_view kCarryUpdates[] = {"PPC_UpdateCarryAdd", "PPC_UpdateCarrySub", "PPC_UpdateCarryShiftRight"};

}  // namespace

std::string ToString(const GuestFlagState& state) {
    return RecordText("GuestFlagState")
        .Field("CrFields", static_cast<uint32_t>(state.CrFields))
        .Field("Carry", state.Carry)
        .Done();
}

GuestFlagLivenessContext::GuestFlagLivenessContext(std::shared_ptr<const GuestAbiContractMap> calleeContracts)
    : CalleeContracts(std::move(calleeContracts)) {
    // Tests the member because the parameter has already been moved from. Reads dereferences this
    // pointer without a further check.
    if (!CalleeContracts) throw TranslatorError(ErrorKind::MissingArgument, "Callee contracts are required.", "calleeContracts");
}

// Turns the text of a branch condition into a mask with one bit per field. "GetCRBit(ctx, 6, 2) ||
// GetCRBit(ctx, 0, 1)" gives 0x40 | 0x01 = 0x41.
uint8_t GuestFlagLivenessAnalyzer::BranchConditionFields(const std::string& text) {
    if (text.empty()) return 0;
    constexpr std::string_view kGetCrBit = "GetCRBit";
    bool getCrBit = text.find(kGetCrBit) != std::string::npos;
    bool wholeCr = text.find("ctx->cr") != std::string::npos || text.find("cached_cr") != std::string::npos;
    // With neither form present, the text is taken as a plain register name.
    if (!getCrBit && !wholeCr) return FlagsOf(text).CrFields;
    // Decided before the scan, which looks only at GetCRBit calls and would miss the other fields
    // that a use of the whole register can read.
    if (wholeCr) return 0xFF;
    // Every GetCRBit must be a plain call with a literal field; anything else may read any field.
    uint8_t fields = 0;
    for (size_t at = text.find(kGetCrBit); at != std::string::npos; at = text.find(kGetCrBit, at)) {
        at += kGetCrBit.size();
        std::optional<uint32_t> field = PlainGetCrBitField(text, at);
        if (!field) return 0xFF;
        // Digits keeps the field within 0 to 7, so the shift fits the eight-bit mask.
        fields |= static_cast<uint8_t>(1u << *field);
    }
    return fields;
}

// Condition register fields are killed only by IrSetCrField. Other instructions, calls included,
// leave them live, which can overstate liveness but not hide a read.
GuestFlagState GuestFlagLivenessAnalyzer::Kills(const IrInstruction& instruction) {
    // A phi names the state its predecessors left; no flag changes at it.
    if (instruction.Is<IrPhi>()) return {};
    // The mask keeps the shift within eight bits; an index of 9 would select field 1.
    if (const auto* set = instruction.As<IrSetCrField>())
        return {static_cast<uint8_t>(1u << (static_cast<uint32_t>(set->FieldIndex()) & 7u)), false};
    bool carry = false;
    // Returning false ends the walk at the first XER definition; a later definition of another
    // register would otherwise overwrite the result.
    IrRegisterDataFlow::ForEachDefinition(instruction, [&](std::string_view name) {
        carry = IgnoreCaseEqual{}(RegisterNameUtils::HardwareBase(name), "xer");
        return !carry;
    });
    return {0, carry};
}

GuestFlagState GuestFlagLivenessAnalyzer::Reads(const IrInstruction& instruction, const GuestFlagLivenessContext& context) {
    switch (instruction.KindId()) {
        // Nor does a phi read one: the flags flow through it to the instructions after it,
        // which read them or not.
        case IrKind::Phi:
        case IrKind::SetCrField:
            return {};
        case IrKind::Branch:
            return {BranchConditionFields(instruction.As<IrBranch>()->ConditionRegister()), false};
        case IrKind::IndirectCall:
        case IrKind::IndirectJump:
        case IrKind::Undefined:
            // The code that runs next, or the effect itself, is unknown here, so every flag counts
            // as read.
            return GuestFlagState::All();
        case IrKind::Call: {
            const auto* call = instruction.As<IrCall>();
            uint32_t address = 0;
            if (GuestTargetParser::TryParseAddress(call->Target(), address)) {
                auto it = context.CalleeContracts->find(address);
                // A callee without a contract, or one with a full synchronization fence, is taken
                // to read everything.
                if (it == context.CalleeContracts->end() || it->second.HasFullSynchronizationFence())
                    return GuestFlagState::All();
                // Only flags the callee reads before writing them matter to the caller; those it
                // writes first do not depend on the incoming value.
                return {it->second.CrReadBeforeWriteMask, it->second.ReadsXerBeforeWrite};
            }
            GuestHelperEffect effect = GuestHelperEffectCatalog::Analyze(*call);
            bool carryUpdate = false;
            for (std::string_view name : kCarryUpdates) carryUpdate = carryUpdate || IgnoreCaseEqual{}(call->Target(), name);
            // The exception removes only the catalogue's XER read. Flags named among the call's
            // operands are still added, so an explicit XER operand keeps the carry live.
            return GuestFlagState::Union({effect.CrReadMask, effect.ReadsXer && !carryUpdate}, FlagsOfUses(*call));
        }
        default: return FlagsOfUses(instruction);
    }
}

// `liveAtExit` stands for whatever runs after the function. It applies to blocks without
// successors and to edges that lead to no block here.
GuestFlagLivenessResult GuestFlagLivenessAnalyzer::Analyze(const IrFunction& function, const IrCfg& cfg,
                                                           const GuestFlagLivenessContext& context,
                                                           GuestFlagState liveAtExit) {
    static const std::vector<IrBasicBlock> kNoBlocks;
    const std::vector<IrBasicBlock>& blocks = function.Blocks() ? *function.Blocks() : kNoBlocks;
    const size_t count = blocks.size();

    IgnoreCaseMap<size_t> index;
    for (size_t i = 0; i < count; ++i) index.emplace(blocks[i].Label(), i);
    // Successor block indices; absent for a label that names no block here, which then
    // contributes the live-at-exit state.
    std::vector<std::vector<std::optional<size_t>>> successors(count);
    for (size_t i = 0; i < count; ++i)
        for (const std::string& label : cfg.Successors(blocks[i].Label())) {
            auto it = index.find(label);
            successors[i].push_back(it == index.end() ? std::nullopt : std::optional<size_t>(it->second));
        }

    // Each block's transfer folded once into what it reads before writing (gen) and what it
    // writes (kill): entry = gen | (exit & ~kill). Working it out instruction by instruction
    // on every round walked each instruction's operands again and again.
    std::vector<GuestFlagState> gen(count), kill(count);
    // Walked from last to first, so a write removes only the reads that follow it. Setting field 6
    // and then branching on it gives an empty gen and a kill of 0x40; branching first and setting
    // it afterwards gives 0x40 in both.
    for (size_t i = 0; i < count; ++i)
        if (const auto& instructions = blocks[i].Instructions())
            for (auto it = instructions->rbegin(); it != instructions->rend(); ++it) {
                GuestFlagState killed = Kills(**it);
                gen[i].CrFields = static_cast<uint8_t>(gen[i].CrFields & ~killed.CrFields);
                gen[i].Carry = gen[i].Carry && !killed.Carry;
                // Reads are added after the kill is applied, because an instruction that reads and
                // writes the same flag needs its incoming value.
                gen[i] = GuestFlagState::Union(gen[i], Reads(**it, context));
                kill[i] = GuestFlagState::Union(kill[i], killed);
            }

    std::vector<GuestFlagState> in(count), out(count);
    // The sets start empty and can only grow, and each holds at most eight fields and the carry,
    // so the loop ends, and at the smallest solution.
    for (bool changed = true; changed;) {
        changed = false;
        // Going backwards lets a block use the entry sets of later blocks already updated in this
        // round. The order affects the number of rounds, not the result.
        for (size_t i = count; i-- > 0;) {
            GuestFlagState exit = successors[i].empty() ? liveAtExit : GuestFlagState{};
            for (const auto& s : successors[i]) exit = GuestFlagState::Union(exit, s ? in[*s] : liveAtExit);
            GuestFlagState entry{static_cast<uint8_t>(exit.CrFields & ~kill[i].CrFields), exit.Carry && !kill[i].Carry};
            // Gen goes in after the kill, so a flag in both sets stays live at entry.
            entry = GuestFlagState::Union(entry, gen[i]);
            // Both sets are compared: when only killed flags are added at the exit, the entry
            // stays the same but the exit still has to be stored.
            if (exit != out[i] || entry != in[i]) {
                out[i] = exit;
                in[i] = entry;
                changed = true;
            }
        }
    }

    GuestFlagLivenessResult result;
    for (size_t i = 0; i < count; ++i) {
        result.LiveIn.insert_or_assign(blocks[i].Label(), in[i]);
        result.LiveOut.insert_or_assign(blocks[i].Label(), out[i]);
    }
    return result;
}

}  // namespace recomp
